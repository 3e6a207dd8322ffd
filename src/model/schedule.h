#pragma once

#include "model/mirrorjob.h"
#include "model/schedulerule.h"

#include <QDateTime>
#include <QList>
#include <QString>

// When schedules fire. Everything here is a pure function of its arguments;
// all times are local date-times.

// The first slot of the rule more than 30 seconds after `reference`, or an
// invalid date-time when the rule is not usable.
QDateTime ruleNextRun(const ScheduleRule &rule, const QDateTime &reference);

// The job's next run after `reference`; invalid means never. An interval
// counts from `lastRun`, when the job's last run finished (invalid: never run).
QDateTime nextRunTime(const MirrorJob &job, const QDateTime &lastRun, const QDateTime &reference);

// Up to `count` successive next runs, starting from `reference`.
QList<QDateTime> upcomingRuns(const MirrorJob &job, const QDateTime &lastRun, const QDateTime &reference,
                              int count);

// Slots of the rule in one week (0 for an unusable rule).
int runsPerWeek(const ScheduleRule &rule);

// One-line description of a rule, such as "Weekdays 09:30".
QString ruleSummary(const ScheduleRule &rule);

// The short schedule text of the job table and the job dialog.
QString scheduleSummary(const MirrorJob &job);

// The longer sentence under the job dialog's schedule list.
QString scheduleDescription(const MirrorJob &job);
