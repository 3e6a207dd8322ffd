/*
 * Remembers where a job's local path led, in a file of four lines: header, path, real folder, and
 * "link" or "folder". check() compares the path's place now with that record. remember() rewrites
 * the file atomically and updates the kept copy only after the write succeeds.
 */
#include "mirror/localfolderanchor.h"

#include "model/localfolder.h"
#include "model/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

const char *const kHeader = "skerrypull-local-folder 1";

} // namespace

LocalFolderAnchor::Place LocalFolderAnchor::placeOf(const QString &localDir)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(localDir).absoluteFilePath());
    Place place;
    place.realPath = LocalFolder::resolved(cleaned);
    // A real path that differs from the cleaned absolute path means some link was followed.
    place.throughLink = place.realPath != cleaned;
    return place;
}

LocalFolderAnchor::LocalFolderAnchor(const QString &memoryFile)
    : m_file(memoryFile)
{
    if (m_file.isEmpty())
        return;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    if (in.readLine() != QLatin1String(kHeader))
        return;
    m_localDir = in.readLine();
    m_remembered.realPath = in.readLine();
    m_remembered.throughLink = in.readLine() == QLatin1String("link");
    // Without a real path the record is unusable; clearing the path makes check() return Unknown.
    if (m_remembered.realPath.isEmpty())
        m_localDir.clear();
}

LocalFolderAnchor::Verdict LocalFolderAnchor::check(const QString &localDir) const
{
    // A different path, such as one from an edited job, counts as Unknown, not Moved.
    if (m_localDir.isEmpty() || m_localDir != localDir)
        return Verdict::Unknown;
    const Place now = placeOf(localDir);
    // Both fields must match, so a folder that became a link to the same real folder still counts
    // as Moved.
    return now.realPath == m_remembered.realPath && now.throughLink == m_remembered.throughLink ? Verdict::Same
                                                                                                : Verdict::Moved;
}

bool LocalFolderAnchor::remember(const QString &localDir)
{
    if (m_file.isEmpty())
        return true;
    const Place now = placeOf(localDir);
    QByteArray contents;
    QTextStream out(&contents);
    out << kHeader << '\n' << localDir << '\n' << now.realPath << '\n' << (now.throughLink ? "link" : "folder") << '\n';
    out.flush();
    // On failure the kept copy is left as it was, so it still matches the file.
    if (!writePrivateFileAtomically(m_file, contents))
        return false;
    m_localDir = localDir;
    m_remembered = now;
    return true;
}

bool LocalFolderAnchor::forget(const QString &memoryFile)
{
    // Nothing to remove counts as success.
    return memoryFile.isEmpty() || !QFileInfo::exists(memoryFile) || QFile::remove(memoryFile);
}

QString LocalFolderAnchor::memoryFileBeside(const QString &listingMemoryFile)
{
    if (listingMemoryFile.isEmpty())
        return QString();
    const QFileInfo info(listingMemoryFile);
    // For example, "/x/job.a.memory" gives "/x/job.a.folder", because completeBaseName drops only
    // the last suffix.
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".folder");
}
