#include "remote/leftoverdownloads.h"

#include "remote/partfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

// One spelling of a path for the walk and the downloads alike.
QString keyOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The listed file a leftover goes on with, among those the run downloads;
// null when there is none.
const RemoteEntry *targetOf(const PartName &leftover, qint64 sizeOnDisk, const QList<RemoteEntry> &listed,
                            const std::function<bool(const RemoteEntry &)> &downloaded)
{
    for (const RemoteEntry &entry : listed) {
        if (LeftoverDownloads::resumes(leftover, sizeOnDisk, entry.name, entry.size, entry.modified)
            && downloaded(entry))
            return &entry;
    }
    return nullptr;
}

} // namespace

bool LeftoverDownloads::resumes(const PartName &leftover, qint64 sizeOnDisk, const QString &targetName,
                                qint64 listedSize, const QDateTime &listedTime)
{
    // The name last: the numbers tell most leftovers from most files at once.
    return leftover.carriesListing() && leftover.size() == listedSize && leftover.time() == listedTime
           && sizeOnDisk > 0 && sizeOnDisk <= listedSize && leftover.belongsTo(targetName);
}

LeftoverDownloads::Sorting LeftoverDownloads::sort(const QString &localFolder, const QList<RemoteEntry> &listed,
                                                   const std::function<bool(const RemoteEntry &)> &downloaded)
{
    QSet<QString> serverNames;
    for (const RemoteEntry &entry : listed)
        serverNames.insert(entry.name);
    const QFileInfoList found = QDir(localFolder).entryInfoList(
        {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    Sorting sorting;
    QHash<QString, QFileInfo> largest; // by the name of the file each goes on with
    for (const QFileInfo &info : found) {
        const PartName name(info.fileName());
        if (!name.isOurs() || serverNames.contains(info.fileName()))
            continue;
        const bool regular = info.isFile() && !info.isSymLink();
        const RemoteEntry *target = regular ? targetOf(name, info.size(), listed, downloaded) : nullptr;
        if (!target) {
            sorting.stale.append(info.absoluteFilePath());
            continue;
        }
        const auto other = largest.find(target->name);
        if (other == largest.end()) {
            largest.insert(target->name, info);
        } else if (info.size() > other->size()) {
            sorting.stale.append(other->absoluteFilePath());
            *other = info;
        } else {
            sorting.stale.append(info.absoluteFilePath());
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = largest.cbegin(); it != largest.cend(); ++it) {
        sorting.kept.append(it->absoluteFilePath());
        m_kept.insert(keyOf(QDir(localFolder).filePath(it.key())), it->fileName());
    }
    return sorting;
}

std::unique_ptr<PartFile> LeftoverDownloads::adopt(const QString &localPath, qint64 listedSize,
                                                   const QDateTime &listedTime)
{
    QString leftoverName;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        leftoverName = m_kept.take(keyOf(localPath));
    }
    if (leftoverName.isEmpty())
        return nullptr;
    auto part = std::make_unique<PartFile>();
    if (!part->adopt(localPath, leftoverName))
        return nullptr;
    // Judged again as the file is now, open: it may have changed since the
    // walk saw it.
    if (!resumes(PartName(leftoverName), part->sizeOnDisk(), QFileInfo(localPath).fileName(), listedSize,
                 listedTime)) {
        part->leave();
        return nullptr;
    }
    return part;
}

bool LeftoverDownloads::holds(const QString &localPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.contains(localPath);
}
