/*
 * Builds trees on disk and checks them in tests. writeFile creates parent folders, writes the
 * bytes, closes the file and then stamps its time through setModified. differences and
 * temporaryFiles both walk trees through listTree, which gives sorted paths relative to the root.
 * differences makes two passes: source to mirror for missing folders or files, bytes and times,
 * then mirror to source for links and extra paths.
 */
#include "treefixture.h"

#include "remote/partname.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace TreeFixture {

QDateTime fixedTime(int seed)
{
    // Each seed step moves the time by 3671 seconds, so seed 0 gives the base time and seed 2 a
    // time 7342 seconds later; negative seeds go earlier.
    return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC).addSecs(qint64(seed) * 3671);
}

bool setModified(const QString &path, const QDateTime &modified)
{
    QFile file(path);
    // Setting a file time needs an open file, so the file is opened first; a failed open
    // short-circuits to false.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

bool writeFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closing before the time is set keeps the final flush from moving the modification time
    // again.
    file.close();
    return setModified(path, modified);
}

QStringList listTree(const QString &root)
{
    QStringList paths;
    // Hidden and system entries are included so that a stray dot-file or link in the mirror is
    // still listed and reported.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext())
        paths.append(base.relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

namespace {
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

QStringList differences(const QString &source, const QString &mirror)
{
    QStringList problems;
    for (const QString &relative : listTree(source)) {
        const QFileInfo from(source + QLatin1Char('/') + relative);
        const QFileInfo to(mirror + QLatin1Char('/') + relative);
        if (from.isSymLink())
            continue;
        if (from.isDir()) {
            if (!to.isDir() || to.isSymLink())
                problems.append(QStringLiteral("missing folder %1").arg(relative));
            continue;
        }
        if (!to.isFile() || to.isSymLink()) {
            problems.append(QStringLiteral("missing file %1").arg(relative));
            continue;
        }
        // Sizes are compared first, so files of different lengths are never read.
        if (from.size() != to.size() || contents(from.filePath()) != contents(to.filePath()))
            problems.append(QStringLiteral("different bytes in %1").arg(relative));
        // Times are compared in whole seconds, so any sub-second part on either side is ignored.
        const qint64 fromSecs = from.lastModified().toSecsSinceEpoch();
        const qint64 toSecs = to.lastModified().toSecsSinceEpoch();
        if (fromSecs != toSecs)
            problems.append(QStringLiteral("time of %1: %2 != %3").arg(relative).arg(toSecs).arg(fromSecs));
    }
    for (const QString &relative : listTree(mirror)) {
        const QFileInfo to(mirror + QLatin1Char('/') + relative);
        // A link is checked before existence, so it is reported even where the source has the same
        // path, and never also as extra.
        if (to.isSymLink())
            problems.append(QStringLiteral("link in mirror %1").arg(relative));
        else if (!QFileInfo::exists(source + QLatin1Char('/') + relative))
            problems.append(QStringLiteral("extra %1").arg(relative));
    }
    return problems;
}

QStringList temporaryFiles(const QString &root)
{
    QStringList found;
    for (const QString &path : listTree(root)) {
        // listTree returns folders too, so a folder whose name PartName accepts is included as
        // well.
        if (PartName(QFileInfo(path).fileName()).isOurs())
            found.append(path);
    }
    return found;
}

} // namespace TreeFixture
