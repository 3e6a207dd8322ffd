#pragma once

#include "model/mirrorresult.h"

#include <QString>

struct DownloadReport;

// What a run has done so far, and how it ended: the counts and the reason
// of its result. Used on the walk's thread only.
class RunReport
{
public:
    explicit RunReport(bool dryRun = false);

    void countUpToDate() { ++m_result.upToDate; }
    // A download a connection finished, or in a dry run one planned.
    void countDownload(const DownloadReport &report);
    void countPlannedDownload(qint64 listedSize);
    void countDeleted() { ++m_result.deleted; }
    // Files decided on that the run ends without: cut off or never started.
    void countNotDone(int files) { m_result.notDone += files; }
    // An entry that failed; the run goes on. `reason`, when given, becomes
    // the run's reason.
    void countFailure(const QString &reason = QString());
    // The run's reason, for a failure that is not an entry's.
    void setReason(const QString &reason) { m_result.message = reason; }
    void setCause(FailureCause cause) { m_result.cause = cause; }

    int failures() const { return m_result.failed; }
    const MirrorResult &result() const { return m_result; }

    // The result of a run that ended before it walked anything.
    MirrorResult endedEarly(bool stopped) const;
    // The result of a run that walked: `complete` when the walk and the
    // downloads went to the end.
    MirrorResult ended(bool complete, bool stopped) const;
    // "Finished in 1.2 s - 3 downloaded, ..." for the log; a stopped run's
    // line says so and counts the files it left undone.
    QString finishedLine(qint64 runMs, bool stopped = false) const;

private:
    MirrorResult m_result;
};
