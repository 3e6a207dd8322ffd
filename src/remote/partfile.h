#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

// The temporary file a download is written to, beside its target. It is
// created new and exclusively under a name of our own that no other run
// uses (see PartName), so an existing file or symbolic link of that name is
// never opened, and a second run into the same folder cannot truncate it;
// only a leftover of our own that a run decided to go on with is opened
// again (adopt). The file is either committed, replacing the target with one
// rename, left for a later run, or removed: the destructor removes a file
// that was neither committed nor left.
class PartFile
{
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Creates the temporary file for targetPath in the target's folder. The
    // size and time the server listed for the file, when it gave them, go
    // into the file's name (see PartName): a later run goes on with the file
    // only while the server still lists them.
    bool create(const QString &targetPath, qint64 listedSize = -1, const QDateTime &listedTime = QDateTime());
    // Goes on with leftoverName, a temporary file that an earlier download of
    // targetPath left in the target's folder, writing after what it holds.
    // Only a regular file of ours is taken: a symbolic link in its place is
    // neither taken nor followed, nor is a file that has other names (hard
    // links) or belongs to another user.
    bool adopt(const QString &targetPath, const QString &leftoverName);
    // Writes all of bytes, or fails with the system's reason.
    bool write(const QByteArray &bytes);
    // Empties the file, to write it again from the start.
    bool truncate();
    // What the file on disk holds, which is what the size check must trust.
    qint64 sizeOnDisk() const;
    // Sets the modification time of the file written, not of whatever the
    // path may point at by then.
    bool setModificationTime(const QDateTime &time);
    // Closes the file and renames it over the target. Only the target is
    // replaced: a link there is replaced as a link, never followed.
    bool commit();
    // Ends a download of remotePath that has arrived whole: checks the size
    // on disk against what the listing said (when expectedSize is 0 or
    // more), gives the file remoteTime when valid and commits it. A time the
    // file system will not keep goes to timeWarning only: the content is
    // right, and the next run judges the file by the time it has.
    bool finishDownload(const QString &remotePath, qint64 expectedSize, const QDateTime &remoteTime,
                        QString &timeWarning);
    // Closes and removes the file, if one was created and not committed.
    void discard();
    // Closes the file and leaves it where it is, for a later run to go on with.
    void leave();

    QString path() const { return m_path; }
    // The reason of the last failure, in the system's words where it gave one.
    QString errorString() const { return m_error; }

private:
    QFile m_file;
    QString m_path;
    QString m_targetPath;
    QString m_error;
};
