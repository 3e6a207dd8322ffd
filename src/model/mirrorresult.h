#pragma once

#include <QMetaType>
#include <QString>

// How a run ended.
enum class RunOutcome {
    Succeeded, // the whole tree was walked, nothing failed
    Stopped,   // Stop was pressed, or the program was closing
    Failed,    // the run could not finish or some entries failed
};

// What kept a failed run from starting, where the user can do something
// about it other than run again.
enum class FailureCause {
    None,
    // The local folder leads somewhere else than at the job's last run (it
    // became a link, or its link was changed): nothing was written. Accepting
    // the new place lets the next run go on.
    LocalFolderMoved,
};

// Outcome of one mirror run.
struct MirrorResult
{
    RunOutcome outcome = RunOutcome::Failed;
    // A dry run: the counts and bytes are of what a run would download and
    // delete; nothing was changed.
    bool dryRun = false;
    int downloaded = 0;
    int upToDate = 0;
    int deleted = 0;
    int failed = 0;
    // Files the run had decided to download and did not finish: cut off by a
    // stop or a lost connection, or still waiting their turn. Never also
    // counted in `failed`.
    int notDone = 0;
    qint64 bytes = 0; // listed sizes of the downloaded files
    QString message;  // why the run did not succeed; empty after a clean run
    FailureCause cause = FailureCause::None;

    bool ok() const { return outcome == RunOutcome::Succeeded; }
    bool stopped() const { return outcome == RunOutcome::Stopped; }
};

Q_DECLARE_METATYPE(MirrorResult)

// "1023 B", "1.5 KB", "1.0 MB".
QString byteSizeText(qint64 bytes);

// The one-line result a job keeps: "3 NEW · 10 SAME · 0 DEL · 0 FAIL · 1.5 KB";
// with files left undone, "· 2 LEFT" after SAME.
QString runSummary(const MirrorResult &result);

// "ok", "stopped" or "failed": how the history, the command line's JSON and
// the hook after runs name an outcome.
QString outcomeName(RunOutcome outcome);

// Whether the run failed: it neither succeeded nor was stopped.
bool runFailed(const MirrorResult &result);

// The summary, or for a failed run "FAILED · " and the reason in short (the
// whole reason is the message).
QString resultLine(const MirrorResult &result);

// What a view shows as a job's last result: resultLine(), and for a stopped
// run "STOPPED · " and the summary, so that it never reads as a good run.
// Only for showing: whoever decides asks the outcome.
QString lastResultLine(const MirrorResult &result);

// "N not done" for the log's lines of a stopped run: ", 1 not done" or empty
// when every decided file was finished.
QString notDoneClause(int notDone);

// What a job shows while its run waits for the user to decide about the
// server's certificate or host key: the table, the panel and the log say it
// with these words.
QString waitingForAnswerText();

// The first line of a reason, cut to a length that fits a table cell or a
// balloon, with "…" where it was cut.
QString shortReason(const QString &reason);
