#pragma once

#include <QDateTime>
#include <QString>

// One entry of a remote directory listing.
struct RemoteEntry
{
    QString name; // inside its directory, never a path
    bool isDir = false;
    bool isLink = false; // symbolic link; the mirror skips these
    // The date and time a Unix LIST line shows ("Mar 14 2023", "Mar 14 09:30"),
    // kept losslessly in a number so that two listings can be compared; 0 when
    // unknown. Fits in what would otherwise be padding.
    quint32 listedStamp = 0;
    qint64 size = -1;    // bytes; -1 when the listing does not say
    QDateTime modified;  // UTC; invalid when unknown
};

// Whether a listed name can safely become a local path or a command argument:
// not empty, not "." or "..", not only white space, no "/" (nor "\\" on
// Windows), no NUL or other control character. A server could otherwise make
// us write or delete outside the folder being mirrored, or smuggle a line
// break into a command. Spaces around other characters are part of the name.
bool isSafeRemoteName(const QString &name);

// The path of an entry named `name` in the remote folder `folder`.
QString remoteChildPath(const QString &folder, const QString &name);
