#pragma once

#include "dialogs/schedulepreview.h"

#include <QDateTime>
#include <QStringList>

// The pieces the schedule previews of both dialogs are checked with.

inline PreviewClock fixedClock(const QDateTime &now)
{
    return [now] { return now; };
}

// The "Next:" line of a preview listing `times`.
inline QString nextLine(const QStringList &times)
{
    return QStringLiteral("<br><span style='color:#555;'>Next: %1</span>")
        .arg(times.join(QStringLiteral(" &nbsp;|&nbsp; ")));
}
