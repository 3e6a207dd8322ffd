#include "remote/interrupteddownload.h"

#include "remote/leftoverdownloads.h"
#include "remote/partname.h"

#include <QDir>
#include <QFileInfo>

InterruptedDownload::~InterruptedDownload()
{
    release();
}

void InterruptedDownload::keep(std::unique_ptr<PartFile> part, const QString &remotePath,
                               const QString &localPath, qint64 expectedSize, const QDateTime &remoteTime)
{
    release();
    // Without a size and a time, a changed file could not be told from the
    // one that was cut off, and its start would be kept with another's end.
    if (!part || part->sizeOnDisk() <= 0 || !PartName::canCarry(expectedSize, remoteTime))
        return;
    m_part = std::move(part);
    m_remotePath = remotePath;
    m_localPath = localPath;
    m_size = expectedSize;
    m_time = remoteTime;
}

std::unique_ptr<PartFile> InterruptedDownload::take(const QString &remotePath, const QString &localPath,
                                                    qint64 expectedSize, const QDateTime &remoteTime)
{
    std::unique_ptr<PartFile> part;
    if (m_part && remotePath == m_remotePath && localPath == m_localPath && expectedSize == m_size
        && remoteTime == m_time)
        part = std::move(m_part);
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
    m_size = -1;
    m_time = QDateTime();
}

std::unique_ptr<PartFile> InterruptedDownload::takeOrCreate(const QString &remotePath, const QString &localPath,
                                                            qint64 expectedSize, const QDateTime &remoteTime,
                                                            LeftoverDownloads *leftovers, QString *error)
{
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    std::unique_ptr<PartFile> part = take(remotePath, localPath, expectedSize, remoteTime);
    if (!part && leftovers)
        part = leftovers->adopt(localPath, expectedSize, remoteTime);
    if (part)
        return part;
    part = std::make_unique<PartFile>();
    if (part->create(localPath, expectedSize, remoteTime))
        return part;
    *error = part->errorString();
    return nullptr;
}
