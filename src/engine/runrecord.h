#pragma once

#include <QDateTime>
#include <QString>

// How a finished run ended.
enum class RunOutcome {
    Succeeded, // the whole tree was walked, nothing failed
    Stopped,   // Stop was pressed, or the program was closing
    Failed,    // the run could not finish or some entries failed
};

// One finished run of a job, as the run history keeps it.
struct RunRecord
{
    QString jobId;
    QDateTime started;
    QDateTime finished;
    RunOutcome outcome = RunOutcome::Failed;
    int downloaded = 0;
    int upToDate = 0;
    int deleted = 0;
    int failed = 0;
    qint64 bytes = 0; // listed sizes of the downloaded files
    QString message;  // why the run did not succeed; empty after a clean run
};
