#pragma once

#include "model/mirrorresult.h"

#include <QDateTime>
#include <QString>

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
    int notDone = 0;  // decided on and not finished (see MirrorResult)
    qint64 bytes = 0; // listed sizes of the downloaded files
    QString message;  // why the run did not succeed; empty after a clean run
    // Only for a result taken from the settings file of an earlier version
    // (see StoredResult), whose counts are not known: the line that version
    // showed. Never in the history.
    QString storedLine;
};
