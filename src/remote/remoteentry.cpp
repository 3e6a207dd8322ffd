#include "remote/remoteentry.h"

bool isSafeRemoteName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    bool blank = true;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
#ifdef Q_OS_WIN
        if (c == QLatin1Char('\\'))
            return false;
#endif
        blank = blank && c.isSpace();
    }
    // Spaces around a name belong to it, but a name of nothing else cannot be
    // told from no name in a log, and Windows drops trailing spaces, which
    // would make it the folder itself.
    return !blank;
}

QString remoteChildPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}
