/*
 * Gives a planned change's shown size and path: a size only for downloads ('?' when unknown), a
 * trailing slash for deleted folders.
 */
#include "mirror/plannedchange.h"

#include "mirror/mirrorresult.h"

QString plannedSizeText(const PlannedChange &change)
{
    if (change.kind != PlannedChange::Kind::Download)
        return QString();
    return change.size >= 0 ? byteSizeText(change.size) : QStringLiteral("?");
}

QString plannedPathText(const PlannedChange &change)
{
    return change.kind == PlannedChange::Kind::DeleteFolder ? change.localPath + QLatin1Char('/') : change.localPath;
}
