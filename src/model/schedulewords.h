#pragma once

#include "model/mirrorjob.h"
#include "model/schedulerule.h"

#include <QList>
#include <QString>


// Whether schedule words could be read.
enum class ScheduleWordsOutcome {
    Ok,
    Invalid, // reason names the word that could not be read
};

// A job's schedule written in words, as the command line takes it.
//
// An interval, measured from the end of the previous run:
//   "every 15m", "every 15 min", "every 90 minutes", "every 2h", "every 2 hours",
//   "every 1d", "every day", "every hour", "hourly" (60 minutes), "daily" alone
//   (1440 minutes); from kMinIntervalMins to kMaxIntervalMins.
// Set times, as one or more rules separated by ';':
//   [DAYS] TIMES [every STEP]
//   DAYS   "daily" (also the meaning when left out), "weekdays", "weekends", or a
//          comma list of days and ranges: "mon-fri", "sat,sun", "mon,wed-fri".
//          Names are read ignoring case, short (mon) or whole (monday). A range
//          may wrap past Sunday: "fri-mon" is Friday to Monday.
//   TIMES  a comma list of H:MM or HH:MM, and ranges "08:00-18:00" that need
//          "every STEP" (such as 30m or 2h) and fire from the first time to the
//          last one at most, within the day.
// A stored rule fires at every one of its hours at every one of its minutes,
// so "08:00,12:30" takes two rules (08:00 and 12:30, never 08:30 or 12:00):
// the times of a day are grouped by minute, and minutes firing at the same
// hours share one rule. Exactly the times written fire.
// A word that is a stored rule text "days:hours:minutes" (such as 31:256:0) is
// taken as that rule: words() writes it for a rule these words cannot say.
struct ScheduleWords
{
    ScheduleWordsOutcome outcome = ScheduleWordsOutcome::Invalid;
    QString reason; // empty when Ok

    ScheduleMode mode = ScheduleMode::Interval;
    int intervalMins = 60;              // meaningful for Interval
    QList<ScheduleRule> rules;          // meaningful for AtSetTimes

    bool isOk() const { return outcome == ScheduleWordsOutcome::Ok; }

    static ScheduleWords parse(const QString &text);

    // Sets the job's mode and either its interval or its rules; the other of
    // the two stays, as the job dialog keeps it.
    void applyTo(MirrorJob &job) const;

    // The words for the job's schedule, such as "every 15m" or
    // "mon-fri 08:00; sat,sun 10:30" (one piece per rule), that parse() reads
    // back to the same mode, interval and rules.
    static QString words(const MirrorJob &job);
};
