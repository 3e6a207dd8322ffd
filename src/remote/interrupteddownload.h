#pragma once

#include "remote/partfile.h"

#include <QDateTime>
#include <QString>

#include <memory>

class LeftoverDownloads;

// The temporary file of a download cut off with its session or stopped,
// kept so that the next fetch of the same file, on this session or a new
// one, goes on from where it stopped instead of from the start. Whoever
// fetches decides what qualifies; a refusal or a local failure does not. A
// kept file that this session does not go on with stays on disk when the
// session ends or moves on: its name tells a later run what it was started
// from (see LeftoverDownloads).
class InterruptedDownload
{
public:
    InterruptedDownload() = default;
    ~InterruptedDownload();
    InterruptedDownload(const InterruptedDownload &) = delete;
    InterruptedDownload &operator=(const InterruptedDownload &) = delete;

    // Keeps part when the next fetch of this very listing could go on with
    // it (see LeftoverDownloads::resumes: it holds something, and its name
    // carries the size and time it was started from); otherwise part is
    // removed.
    void keep(std::unique_ptr<PartFile> part, const QString &remotePath, const QString &localPath,
              qint64 expectedSize, const QDateTime &remoteTime);
    // The kept file, when it belongs to this very download and the rule still
    // holds for it with the size and time the server lists now; nothing
    // otherwise.
    std::unique_ptr<PartFile> take(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                                   const QDateTime &remoteTime);
    // What a fetch writes into: take()'s file, else the leftover of an
    // earlier run that the walk kept for localPath (when leftovers is given),
    // else a new temporary file beside localPath (its folder made first),
    // named after expectedSize and remoteTime; null with *error when none
    // can be made.
    std::unique_ptr<PartFile> takeOrCreate(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                                           const QDateTime &remoteTime, LeftoverDownloads *leftovers, QString *error);
    // Whether a cut-off download is kept.
    bool holdsFile() const { return m_part != nullptr; }

private:
    // Closes a kept file and leaves it on disk.
    void release();

    std::unique_ptr<PartFile> m_part;
    QString m_remotePath;
    QString m_localPath;
};
