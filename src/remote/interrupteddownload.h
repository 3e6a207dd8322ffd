#pragma once

#include "remote/partfile.h"

#include <QDateTime>
#include <QString>

#include <memory>

// The temporary file of a download cut off with its session, kept so that
// the next fetch of the same file, on this session or a new one, goes on
// from where it stopped instead of from the start. Whoever fetches decides
// what qualifies as cut off; a stop, a refusal or a local failure does not.
class InterruptedDownload
{
public:
    // Keeps part when it holds something and the listing gave the file a
    // size and a time to recognise it by; otherwise part is removed.
    void keep(std::unique_ptr<PartFile> part, const QString &remotePath, const QString &localPath,
              qint64 expectedSize, const QDateTime &remoteTime);
    // The kept file, when it belongs to this very download and the server
    // still describes the file the same way; nothing otherwise, and a kept
    // file of another download is removed.
    std::unique_ptr<PartFile> take(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                                   const QDateTime &remoteTime);
    // What a fetch writes into: take()'s file, else a new temporary file
    // beside localPath (its folder made first); null with *error when none
    // can be made.
    std::unique_ptr<PartFile> takeOrCreate(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                                           const QDateTime &remoteTime, QString *error);
    // Removes a kept file.
    void clear();
    // Whether a cut-off download is kept.
    bool holdsFile() const { return m_part != nullptr; }

private:
    std::unique_ptr<PartFile> m_part;
    QString m_remotePath;
    QString m_localPath;
    qint64 m_size = -1;
    QDateTime m_time;
};
