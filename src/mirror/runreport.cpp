/*
 * Tallies what a run did in one MirrorResult and turns it into the run's final result and its
 * closing log line. The count methods change m_result as the walk goes. ended and endedEarly copy
 * it and set only the outcome and message, so a report can be asked for its result more than once.
 * A reason recorded by countFailure or setReason survives to the result unless a stop replaces it.
 */
#include "mirror/runreport.h"

#include "mirror/downloadqueue.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Uses the same "MirrorWorker" context as sessionrecovery.cpp, so these strings are translated
// under one context.
QString tr(const char *text)
{
    return QCoreApplication::translate("MirrorWorker", text);
}

} // namespace

RunReport::RunReport(bool dryRun)
{
    m_result.dryRun = dryRun;
}

void RunReport::countDownload(const DownloadReport &report)
{
    if (report.done) {
        ++m_result.downloaded;
        m_result.bytes += report.bytes;
    } else {
        ++m_result.failed;
    }
}

void RunReport::countPlannedDownload(qint64 listedSize)
{
    ++m_result.downloaded;
    // A negative listed size, meaning unknown, adds no bytes: -1 leaves the byte count as it was,
    // though the file is still counted.
    m_result.bytes += std::max<qint64>(listedSize, 0);
}

void RunReport::countFailure(const QString &reason)
{
    ++m_result.failed;
    // An empty reason keeps the earlier message, so the last non-empty reason given wins.
    if (!reason.isEmpty())
        m_result.message = reason;
}

MirrorResult RunReport::endedEarly(bool stopped) const
{
    MirrorResult result = m_result;
    // A run that ended early without a stop is Failed and keeps whatever reason was set, which may
    // be empty.
    result.outcome = stopped ? RunOutcome::Stopped : RunOutcome::Failed;
    if (stopped)
        result.message = tr("Stopped at your request.");
    return result;
}

MirrorResult RunReport::ended(bool complete, bool stopped) const
{
    MirrorResult result = m_result;
    // A stop wins over completion and failures, and its message replaces any recorded reason.
    if (stopped) {
        result.outcome = RunOutcome::Stopped;
        result.message = tr("Stopped at your request.");
    } else if (complete && result.failed == 0) {
        result.outcome = RunOutcome::Succeeded;
    } else {
        result.outcome = RunOutcome::Failed;
        if (result.message.isEmpty())
            result.message = tr("The mirror did not complete.");
    }
    return result;
}

QString RunReport::finishedLine(qint64 runMs, bool stopped) const
{
    QString format;
    if (m_result.dryRun)
        format = stopped ? tr("Dry run stopped after %1 s - %2 to download, %3 up to date, %4 to delete, %5 failed "
                              "(%6 KB).")
                         : tr("Dry run finished in %1 s - %2 to download, %3 up to date, %4 to delete, %5 failed "
                              "(%6 KB).");
    else if (stopped)
        format = tr("Stopped after %1 s - %2 downloaded, %3 up to date, %7 not done, %4 deleted, %5 failed (%6 KB).");
    else
        format = tr("Finished in %1 s - %2 downloaded, %3 up to date, %4 deleted, %5 failed (%6 KB).");
    // %1 is seconds with one decimal: 1234 ms gives "1.2". %6 is whole KB by integer division:
    // 3000 bytes gives 2. The six-argument arg fills %1 to %6 and leaves %7 in place.
    QString line = format.arg(QString::number(runMs / 1000.0, 'f', 1), QString::number(m_result.downloaded),
                              QString::number(m_result.upToDate), QString::number(m_result.deleted),
                              QString::number(m_result.failed), QString::number(m_result.bytes / 1024));
    // This call replaces the one marker still left, %7, with the not-done count. Only the non-dry
    // stopped format contains %7.
    if (stopped && !m_result.dryRun)
        line = line.arg(m_result.notDone);
    return line;
}
