/*
 * Rejects a listed name that is empty, a dot entry, or holds a slash or control character (a
 * backslash too on Windows).
 */
#include "ftp/remoteentry.h"

bool isSafeRemoteName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
#ifdef Q_OS_WIN
        if (c == QLatin1Char('\\'))
            return false;
#endif
    }
    return true;
}
