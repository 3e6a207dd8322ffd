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

// Whether a listed name can safely become a local path or a command argument:
// not empty, not "." or "..", not only white space, no "/" (nor "\\" on
// Windows), no NUL or other control character. A server could otherwise make
// us write or delete outside the folder being mirrored, or smuggle a line
// break into a command. Spaces around other characters are part of the name.
bool isSafeRemoteName(const QString &name);
