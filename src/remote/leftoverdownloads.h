#pragma once

#include "remote/partname.h"
#include "remote/remoteentry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class PartFile;

// The temporary files that downloads of earlier runs left behind (stopped,
// killed, or cut off with their session), and which of them this run goes
// on with. One rule decides, for the walk that sorts a folder's leftovers
// and for the download that takes one up: resumes().
//
// Only the walk knows which names in a folder are the server's files, so a
// download takes up only a leftover the walk kept for it: a server file that
// happens to have a name like ours is data, never taken for a leftover. One
// object serves a whole run, its walk and every download connection, from
// any thread.
class LeftoverDownloads
{
public:
    // What becomes of the temporary files of ours in one folder, as full paths.
    struct Sorting
    {
        QStringList kept;  // each for the download of its file to go on with
        QStringList stale; // to be removed
    };

    // Whether the leftover of that name, holding sizeOnDisk bytes, goes
    // on as the download of targetName, which the server lists now with
    // listedSize and listedTime: its name says it was started from that very
    // file listed with that size and time (see PartName), and it holds some
    // of the file and no more than the whole. A leftover of an older version,
    // without a size and time in its name, never goes on.
    static bool resumes(const PartName &leftover, qint64 sizeOnDisk, const QString &targetName,
                        qint64 listedSize, const QDateTime &listedTime);

    // Sorts the temporary files of ours in localFolder, given every entry of
    // the folder's listing and which of the listed files the run downloads:
    // for each of those, its largest resumable leftover (a regular file, not
    // a link) is kept for its download; every other temporary file of ours is
    // stale. A name the server lists is its file and left alone, as is any
    // other file ending in ".part".
    Sorting sort(const QString &localFolder, const QList<RemoteEntry> &listed,
                 const std::function<bool(const RemoteEntry &)> &downloaded);

    // The leftover sort() kept for localPath, opened to go on writing after
    // what it holds, when the rule still holds for it as it is on disk now;
    // null otherwise (a leftover is taken up once).
    std::unique_ptr<PartFile> adopt(const QString &localPath, qint64 listedSize, const QDateTime &listedTime);
    // Whether sort() kept a leftover for localPath that nobody took up yet.
    bool holds(const QString &localPath);

private:
    std::mutex m_mutex;
    QHash<QString, QString> m_kept; // the target's full path -> the name of its leftover
};
