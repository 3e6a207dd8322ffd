/*
 * Turns a planned change and its download reason into the short texts a dry-run plan shows. Each
 * function reads only the change or reason it is given, and every word is translated under the
 * "TransferReason" context.
 */
#include "model/plannedchange.h"

#include "model/mirrorresult.h"

#include <QCoreApplication>

QString transferReasonText(TransferReason reason)
{
    switch (reason) {
    case TransferReason::New:
        return QCoreApplication::translate("TransferReason", "new");
    case TransferReason::SizeChanged:
        return QCoreApplication::translate("TransferReason", "size changed");
    case TransferReason::NewerOnServer:
        return QCoreApplication::translate("TransferReason", "newer on server");
    case TransferReason::NoSizeOrTime:
        return QCoreApplication::translate("TransferReason", "no size or timestamp available");
    case TransferReason::FullResync:
        return QCoreApplication::translate("TransferReason", "full re-sync");
    }
    // Reached only when `reason` holds a value that none of the cases names; the text is then
    // empty.
    return QString();
}

QString plannedSizeText(const PlannedChange &change)
{
    if (change.kind != PlannedChange::Kind::Download)
        return QString();
    // Only downloads get a size. A listed size of -1 is the unknown mark and shows as "?", while 0
    // goes through byteSizeText as a real size.
    return change.size >= 0 ? byteSizeText(change.size) : QStringLiteral("?");
}

QString plannedPathText(const PlannedChange &change)
{
    return change.kind == PlannedChange::Kind::DeleteFolder ? change.localPath + QLatin1Char('/') : change.localPath;
}
