#include "model/localfoldertally.h"

#include "model/countlabel.h"
#include "model/mirrorresult.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("LocalFolderTally", text);
}

} // namespace

LocalFolderTally LocalFolderTally::of(const QString &folder, int limit, int namesKept)
{
    LocalFolderTally tally;
    // Without FollowSymlinks the walk never enters a linked folder.
    QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    const QDir base(folder);
    while (entries.hasNext()) {
        if (tally.files >= limit) {
            tally.complete = false;
            break;
        }
        const QFileInfo entry(entries.next());
        // A folder is walked into, not counted; a link to one is an entry.
        if (entry.isDir() && !entry.isSymLink())
            continue;
        ++tally.files;
        // A link is deleted as a link: its target's size is not the folder's.
        if (!entry.isSymLink())
            tally.bytes += entry.size();
        if (tally.names.size() < namesKept)
            tally.names.append(base.relativeFilePath(entry.filePath()));
    }
    return tally;
}

QString LocalFolderTally::text() const
{
    const QString files = countLabel(this->files, tr("file"), tr("files"));
    if (complete)
        return tr("%1, %2").arg(files, byteSizeText(bytes));
    return tr("more than %1, %2 so far").arg(files, byteSizeText(bytes));
}
