#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// What the tray's tool tip tells about the runs.
struct TrayToolTipState
{
    QString runningJob; // name of the job being mirrored; empty when none runs
    int percent = -1;          // of the run, once its total is known; -1: not known
    qint64 secondsLeft = -1;   // of the run; -1: not known
    bool autoOn = false;
    QString nextJob;   // the job AUTO runs next; empty when none is armed
    QDateTime nextDue; // when it runs

    // The runs that failed while the tray shows its error badge, one per job.
    struct Failure
    {
        QString job;
        QString reason; // short
    };
    QList<Failure> failures;
    QString stoppedJob; // the last run ended because it was stopped
};

// "Skerrypull — idle", "Skerrypull — mirroring 'Photos': 19%, 2 min left" or
// "Skerrypull — AUTO on, next: 'Photos' at 14:30". A next run on another day
// than `now`'s names the day ("Tue 14:30"); one a week or more ahead, the
// date ("12 Jan 14:30"). Runs that failed ("last run of 'Docs' failed: …",
// "2 jobs failed: 'Docs', 'Web'") and a last run that was stopped are told
// too, so that the badge never comes with a tool tip saying all is well.
QString trayToolTip(const TrayToolTipState &state, const QDateTime &now);
