#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a local folder holds, counted before a run would delete it: the
// files in it and under it, their total size and the first of their names.
// Links are counted as the entries they are, never followed, so a link to a
// large tree elsewhere adds nothing; the count stops after `limit` entries,
// so a huge tree cannot hold up the caller.
struct LocalFolderTally
{
    int files = 0;
    qint64 bytes = 0;
    // Relative to the folder, in the order found, at most `namesKept`.
    QStringList names;
    // False when the count stopped at the limit: there is more.
    bool complete = true;

    static LocalFolderTally of(const QString &folder, int limit = 10000, int namesKept = 20);

    // "12 files, 3.4 MB"; "more than 10000 files, 3.4 MB so far" when cut short.
    QString text() const;
};
