#include "model/localfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace {

// The nearest part of the path that exists (a dangling link counts: it is
// there, and it is not a folder).
QString nearestExisting(const QString &path, QStringList *missing = nullptr)
{
    QString existing = QDir::cleanPath(path);
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink() && existing != QDir::rootPath()) {
        if (missing)
            missing->prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    return existing;
}

} // namespace

QString LocalFolder::resolved(const QString &folder)
{
    QStringList missing;
    const QString existing = nearestExisting(folder, &missing);
    QString resolved = QFileInfo(existing).canonicalFilePath();
    // A dangling link leads where its target would be.
    if (resolved.isEmpty() && QFileInfo(existing).isSymLink())
        resolved = QFileInfo(existing).symLinkTarget();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : std::as_const(missing))
        resolved += QLatin1Char('/') + part;
    return QDir::cleanPath(resolved);
}

bool LocalFolder::isInside(const QString &folder, const QString &outer)
{
    if (outer == QDir::rootPath())
        return folder != outer;
    return folder.startsWith(outer + QLatin1Char('/'));
}

QString LocalFolder::systemArea(const QString &folder)
{
    // The pseudo file systems of the kernel: they look like folders but hold
    // the system's live state, and as root even their permissions do not
    // stop a write from being attempted.
    for (const char *area : {"/proc", "/sys", "/dev"}) {
        const QString root = QString::fromLatin1(area);
        if (folder == root || isInside(folder, root))
            return root;
    }
    return QString();
}

LocalFolder::Check LocalFolder::check(const QString &folder)
{
    if (QDir::isRelativePath(folder))
        return {Problem::NotFullPath, folder};
    const QString real = resolved(folder);
    QString area = systemArea(QDir::cleanPath(folder));
    if (area.isEmpty())
        area = systemArea(real);
    if (!area.isEmpty())
        return {Problem::SystemArea, area};

    const QString existing = nearestExisting(real);
    if (!QFileInfo(existing).isDir())
        return {Problem::FileInTheWay, existing};
    // access() asks the kernel, so a read-only file system counts as well as
    // the permissions.
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0)
        return {existing == real ? Problem::NotWritable : Problem::CannotBeCreated, existing};
    return {};
}

QString LocalFolder::withHomeExpanded(const QString &typed)
{
    if (typed == QLatin1String("~"))
        return QDir::homePath();
    if (typed.startsWith(QLatin1String("~/")))
        return QDir::homePath() + typed.mid(1);
    return typed;
}
