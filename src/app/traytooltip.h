#pragma once

#include <QDateTime>
#include <QString>

// What the tray's tool tip tells about the runs.
struct TrayToolTipState
{
    QString runningJob; // name of the job being mirrored; empty when none runs
    bool autoOn = false;
    QString nextJob;   // the job AUTO runs next; empty when none is armed
    QDateTime nextDue; // when it runs
};

// "Skerrypull — idle", "Skerrypull — mirroring 'Photos'" or
// "Skerrypull — AUTO, next: 'Photos' at 14:30". A next run on another day
// than `now`'s names the day ("Tue 14:30"); one a week or more ahead, the
// date ("12 Jan 14:30").
QString trayToolTip(const TrayToolTipState &state, const QDateTime &now);
