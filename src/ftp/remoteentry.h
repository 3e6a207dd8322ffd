#pragma once

#include <QDateTime>
#include <QString>

// One entry of a remote directory listing.
struct RemoteEntry
{
    QString name; // inside its directory, never a path
    bool isDir = false;
    bool isLink = false; // symbolic link; the mirror skips these
    qint64 size = -1;    // bytes; -1 when the listing does not say
    QDateTime modified;  // UTC; invalid when unknown
};
