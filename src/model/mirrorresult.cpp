/*
 * Turns a MirrorResult into the texts that views, the log and the history show. runSummary builds
 * the count line. resultLine puts "FAILED · " and a short reason before it for failed runs, and
 * lastResultLine adds "STOPPED · " for stopped ones. Registering the type when the file loads lets
 * results cross threads in queued signals.
 */
#include "model/mirrorresult.h"

#include <QCoreApplication>

namespace {
// Results travel from the worker thread in queued signals.
[[maybe_unused]] const int kMirrorResultTypeId = qRegisterMetaType<MirrorResult>("MirrorResult");
}

// Binary steps with one decimal: 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
QString byteSizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes < kKiB)
        return QCoreApplication::translate("MirrorResult", "%1 B").arg(bytes);
    if (bytes < kMiB)
        return QCoreApplication::translate("MirrorResult", "%1 KB").arg(double(bytes) / kKiB, 0, 'f', 1);
    return QCoreApplication::translate("MirrorResult", "%1 MB").arg(double(bytes) / kMiB, 0, 'f', 1);
}

QString runSummary(const MirrorResult &result)
{
    const QString downloaded = QString::number(result.downloaded);
    const QString upToDate = QString::number(result.upToDate);
    const QString deleted = QString::number(result.deleted);
    const QString failed = QString::number(result.failed);
    // Only a run that left files undone says so: every other line stays as
    // it always read.
    if (result.notDone > 0)
        return QCoreApplication::translate(
                   "MirrorResult", "%1 NEW \u00B7 %2 SAME \u00B7 %3 LEFT \u00B7 %4 DEL \u00B7 %5 FAIL \u00B7 %6")
            .arg(downloaded, upToDate, QString::number(result.notDone), deleted, failed, byteSizeText(result.bytes));
    return QCoreApplication::translate("MirrorResult", "%1 NEW \u00B7 %2 SAME \u00B7 %3 DEL \u00B7 %4 FAIL \u00B7 %5")
        .arg(downloaded, upToDate, deleted, failed, byteSizeText(result.bytes));
}

QString notDoneClause(int notDone)
{
    // Zero or a negative count adds nothing to the log line.
    if (notDone <= 0)
        return QString();
    return QCoreApplication::translate("MirrorResult", ", %1 not done").arg(notDone);
}

QString waitingForAnswerText()
{
    return QCoreApplication::translate("MirrorResult", "Waiting for your answer");
}

namespace {
constexpr int kShortReasonLength = 60;
}

bool runFailed(const MirrorResult &result)
{
    // Only Failed counts, so a stopped run is not a failure.
    return result.outcome == RunOutcome::Failed;
}

QString shortReason(const QString &reason)
{
    const QString firstLine = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (firstLine.size() <= kShortReasonLength)
        return firstLine;
    // The first 59 characters, trimmed, plus "…", so the result never passes 60. A line of exactly
    // 60 stays whole.
    return firstLine.left(kShortReasonLength - 1).trimmed() + QChar(0x2026);
}

namespace {
QString failurePrefix()
{
    return QCoreApplication::translate("MirrorResult", "FAILED \u00B7 ");
}
} // namespace

QString resultLine(const MirrorResult &result)
{
    if (!runFailed(result))
        return runSummary(result);
    // A walk that ended with failed files has no single reason: the counts say it.
    const QString reason = result.message.isEmpty() ? runSummary(result) : shortReason(result.message);
    return failurePrefix() + reason;
}

QString lastResultLine(const MirrorResult &result)
{
    // Tested before resultLine, which would show a stopped run's summary bare, since a stopped run
    // is not a failure.
    if (result.stopped())
        return QCoreApplication::translate("MirrorResult", "STOPPED \u00B7 ") + runSummary(result);
    return resultLine(result);
}

QString outcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Succeeded:
        return QStringLiteral("ok");
    case RunOutcome::Stopped:
        return QStringLiteral("stopped");
    case RunOutcome::Failed:
        // Failed leaves the switch, so its word also covers any value the cases do not list.
        break;
    }
    return QStringLiteral("failed");
}
