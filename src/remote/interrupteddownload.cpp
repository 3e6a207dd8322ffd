/*
 * Holds at most one cut-off PartFile, together with the remote and local path it was fetched for.
 * keep replaces whatever was held, take hands the file out only when both paths match and the
 * leftover rule still holds, and takeOrCreate falls back to an earlier run's leftover and then to
 * a fresh file. A file dropped here is closed with leave(), which keeps it on disk.
 */
#include "remote/interrupteddownload.h"

#include "remote/leftoverdownloads.h"
#include "remote/partname.h"

#include <QDir>
#include <QFileInfo>

InterruptedDownload::~InterruptedDownload()
{
    // leave() clears the part's path, so PartFile's own destructor, which discards, no longer
    // removes the file.
    release();
}

namespace {

// The rule of LeftoverDownloads, for a file of this session: without a size
// and a time in its name, a changed file could not be told from the one that
// was cut off, and its start would be kept with another's end.
bool goesOn(const PartFile &part, const QString &localPath, qint64 expectedSize, const QDateTime &remoteTime)
{
    return LeftoverDownloads::resumes(PartName(QFileInfo(part.path()).fileName()), part.sizeOnDisk(),
                                      QFileInfo(localPath).fileName(), expectedSize, remoteTime);
}

} // namespace

void InterruptedDownload::keep(std::unique_ptr<PartFile> part, const QString &remotePath,
                               const QString &localPath, qint64 expectedSize, const QDateTime &remoteTime)
{
    // Whatever was held before is left on disk even when the new part is refused.
    release();
    // A refused part is destroyed on return, and its destructor discards its file.
    if (!part || !goesOn(*part, localPath, expectedSize, remoteTime))
        return;
    m_part = std::move(part);
    m_remotePath = remotePath;
    m_localPath = localPath;
}

std::unique_ptr<PartFile> InterruptedDownload::take(const QString &remotePath, const QString &localPath,
                                                    qint64 expectedSize, const QDateTime &remoteTime)
{
    std::unique_ptr<PartFile> part;
    // The paths must match exactly as given; a differently spelled path to the same file does not
    // match.
    if (m_part && remotePath == m_remotePath && localPath == m_localPath
        && goesOn(*m_part, localPath, expectedSize, remoteTime))
        part = std::move(m_part);
    // The held file is released even when it did not match, so it stays on disk for a later run.
    release();
    return part;
}

void InterruptedDownload::release()
{
    if (m_part)
        m_part->leave();
    m_part.reset();
    m_remotePath.clear();
    m_localPath.clear();
}

std::unique_ptr<PartFile> InterruptedDownload::takeOrCreate(const QString &remotePath, const QString &localPath,
                                                            qint64 expectedSize, const QDateTime &remoteTime,
                                                            LeftoverDownloads *leftovers, QString *error)
{
    // Both create and adopt open files inside this folder.
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    std::unique_ptr<PartFile> part = take(remotePath, localPath, expectedSize, remoteTime);
    if (!part && leftovers)
        part = leftovers->adopt(localPath, expectedSize, remoteTime);
    if (part)
        return part;
    part = std::make_unique<PartFile>();
    // On failure the part keeps its error message, which is copied out before the part is
    // destroyed.
    if (part->create(localPath, expectedSize, remoteTime))
        return part;
    *error = part->errorString();
    return nullptr;
}
