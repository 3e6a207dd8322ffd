/*
 * Turns a run's outcome into text: sizes in binary units with one decimal, and the one-line
 * summary of its counts and bytes.
 */
#include "mirror/mirrorresult.h"

#include <QCoreApplication>

namespace {
// Results travel from the worker thread in queued signals.
[[maybe_unused]] const int kMirrorResultTypeId = qRegisterMetaType<MirrorResult>("MirrorResult");
}

QString byteSizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * 1024;
    // Whole bytes below 1024; from there on divided with one decimal, so 1536 gives "1.5 KB".
    if (bytes < kKiB)
        return QCoreApplication::translate("MirrorResult", "%1 B").arg(bytes);
    if (bytes < kMiB)
        return QCoreApplication::translate("MirrorResult", "%1 KB").arg(double(bytes) / kKiB, 0, 'f', 1);
    // MB is the largest unit: 5 GiB shows as "5120.0 MB".
    return QCoreApplication::translate("MirrorResult", "%1 MB").arg(double(bytes) / kMiB, 0, 'f', 1);
}

QString runSummary(const MirrorResult &result)
{
    // The order is downloaded, up to date, deleted, failed, then the downloaded bytes.
    return QCoreApplication::translate("MirrorResult", "%1 NEW \u00B7 %2 SAME \u00B7 %3 DEL \u00B7 %4 FAIL \u00B7 %5")
        .arg(QString::number(result.downloaded), QString::number(result.upToDate), QString::number(result.deleted),
             QString::number(result.failed), byteSizeText(result.bytes));
}
