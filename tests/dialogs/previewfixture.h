#pragma once

#include "dialogs/schedulepreview.h"

#include <QDateTime>
#include <QStringList>

// The pieces the schedule previews of both dialogs are checked with.

inline PreviewClock fixedClock(const QDateTime &now)
{
    return [now] { return now; };
}

// A time as the preview writes it: one piece a line never breaks.
inline QString unbroken(QString time)
{
    return time.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
}

// The "Next:" line of a preview listing `times`.
inline QString nextLine(const QStringList &times)
{
    QStringList written;
    for (const QString &time : times)
        written.append(unbroken(time));
    return QStringLiteral("<br><span style='color:#555;'>Next: %1</span>")
        .arg(written.join(QStringLiteral("&nbsp;&nbsp;| ")));
}
