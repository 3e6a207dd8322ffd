/*
 * Works out when a job's schedule fires next and words the schedule for display. ruleNextRun scans
 * one rule's slots day by day, and nextRunTime takes the earliest of these over all rules or
 * counts an interval from the last run. upcomingRuns chains nextRunTime by feeding each result
 * back in as the reference. The summary and description functions read the same rule fields: day
 * bits 0..6 from Monday, hour bits 0..23, and the minutes, which are sorted before use.
 */
#include "model/schedule.h"

#include "model/countlabel.h"
#include "model/localtime.h"

#include <QCoreApplication>

#include <algorithm>
#include <bitset>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Schedule", text);
}

// A schedule slot no more than this far ahead is treated as already passed,
// so arming a job a moment before a slot does not fire it at once.
constexpr qint64 kSlotLeadSecs = 30;
// Offsets 0 to 8 reach past the same weekday a week later (offset 7). So a rule that fires on one
// weekday only, whose slot today has already passed, still finds next week's slot.
constexpr int kDaysSearched = 9;

bool dayBitSet(quint8 days, const QDate &date)
{
    // dayOfWeek is 1 for Monday through 7 for Sunday, so Monday tests bit 0 and Sunday bit 6. For
    // example, a Wednesday tests 1u << 2.
    return days & (1u << (date.dayOfWeek() - 1));
}

bool hourBitSet(quint32 hours, int hour)
{
    return hours & (1u << hour);
}

int bitCount(quint32 mask)
{
    // Counts set bits; runsPerWeek masks the days and hours first, so stray high bits are not
    // counted.
    return int(std::bitset<32>(mask).count());
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString clockText(int hour, int minute)
{
    return QStringLiteral("%1:%2").arg(twoDigits(hour), twoDigits(minute));
}

QList<int> sortedMinutes(const ScheduleRule &rule)
{
    QList<int> minutes = rule.minutes;
    std::sort(minutes.begin(), minutes.end());
    return minutes;
}

QList<int> setHours(quint32 hours)
{
    QList<int> result;
    for (int hour = 0; hour < 24; ++hour) {
        if (hourBitSet(hours, hour))
            result.append(hour);
    }
    return result;
}

QString dayText(quint8 days)
{
    // 0x7F is every day and gives no day text, so the summary starts with the times. 0x1F is bits
    // 0-4 (Monday to Friday) and 0x60 is bits 5 and 6 (Saturday and Sunday).
    if (days == 0x7F)
        return QString();
    if (days == 0x1F)
        return tr("Weekdays");
    if (days == 0x60)
        return tr("Weekends");

    static const char *const names[] = {
        QT_TRANSLATE_NOOP("Schedule", "Mon"), QT_TRANSLATE_NOOP("Schedule", "Tue"),
        QT_TRANSLATE_NOOP("Schedule", "Wed"), QT_TRANSLATE_NOOP("Schedule", "Thu"),
        QT_TRANSLATE_NOOP("Schedule", "Fri"), QT_TRANSLATE_NOOP("Schedule", "Sat"),
        QT_TRANSLATE_NOOP("Schedule", "Sun"),
    };
    QStringList parts;
    for (int day = 0; day < 7; ++day) {
        // Days are listed in bit order, Monday first, whatever order they were chosen in.
        if (days & (1u << day))
            parts.append(tr(names[day]));
    }
    return parts.join(QStringLiteral(", "));
}

QString upperFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

QDateTime ruleNextRun(const ScheduleRule &rule, const QDateTime &reference)
{
    if (!rule.isUsable())
        return QDateTime();

    // For example, a reference of 09:29:45 gives a threshold of 09:30:15. The 09:30 slot therefore
    // counts as passed, and the next slot is chosen.
    const QDateTime threshold = reference.addSecs(kSlotLeadSecs);
    const QList<int> minutes = sortedMinutes(rule);
    const QList<int> hours = setHours(rule.hours);
    // The search starts on the local calendar day of the reference, even when the reference is
    // given in another time zone.
    const QDate firstDay = reference.toLocalTime().date();

    for (int offset = 0; offset < kDaysSearched; ++offset) {
        const QDate day = firstDay.addDays(offset);
        if (!dayBitSet(rule.days, day))
            continue;
        // Days ascend, hours come from setHours in ascending order, and minutes are sorted. The
        // first candidate past the threshold is therefore the earliest slot.
        for (int hour : hours) {
            for (int minute : minutes) {
                const QDateTime candidate = localDateTimeBeforeTransition(day, QTime(hour, minute));
                // A candidate that comes back invalid is skipped, and the search goes on to the
                // next slot.
                if (candidate.isValid() && candidate > threshold)
                    return candidate;
            }
        }
    }
    // Reached when no slot in the nine days lies past the threshold.
    return QDateTime();
}

QDateTime nextRunTime(const MirrorJob &job, const QDateTime &lastRun, const QDateTime &reference)
{
    // Any mode other than Interval is read as set times.
    if (job.scheduleMode != ScheduleMode::Interval) {
        QDateTime earliest;
        for (const ScheduleRule &rule : job.rules) {
            const QDateTime next = ruleNextRun(rule, reference);
            // Unusable rules give invalid times, which are ignored. With no usable rule, or no
            // rules at all, the result stays invalid, meaning never.
            if (next.isValid() && (!earliest.isValid() || next < earliest))
                earliest = next;
        }
        return earliest;
    }

    if (!lastRun.isValid())
        return reference;
    // The qint64 cast keeps the multiplication from overflowing int. For example, a last run at
    // 10:00 with a 90-minute interval is due at 11:30; when the reference is already 12:00 the job
    // is overdue and the reference is returned.
    const QDateTime due = lastRun.addSecs(qint64(job.intervalMins) * 60);
    return due > reference ? due : reference;
}

QList<QDateTime> upcomingRuns(const MirrorJob &job, const QDateTime &lastRun, const QDateTime &reference,
                              int count)
{
    QList<QDateTime> runs;
    QDateTime from = reference;
    for (int i = 0; i < count; ++i) {
        const QDateTime next = nextRunTime(job, lastRun, from);
        if (!next.isValid())
            break;
        runs.append(next);
        // For set times, passing the last result back in moves past it, because a slot must lie
        // more than 30 seconds after its reference.
        from = next;
    }
    return runs;
}

int runsPerWeek(const ScheduleRule &rule)
{
    if (!rule.isUsable())
        return 0;
    // The masks drop bits beyond Sunday and hour 23. For example, weekdays (5 days) with 2 hours
    // and 2 minutes each give 5 * 2 * 2 = 20 runs.
    return bitCount(rule.days & ScheduleRule::kAllDays) * bitCount(rule.hours & ScheduleRule::kAllHours)
        * int(rule.minutes.size());
}

QString ruleSummary(const ScheduleRule &rule)
{
    if (!rule.isUsable())
        return tr("Never (nothing selected)");

    const QString days = dayText(rule.days);
    const QList<int> minutes = sortedMinutes(rule);
    const QList<int> hours = setHours(rule.hours);

    QString times;
    // When every hour is set, only the minutes are shown, e.g. "every hour at :00, :30".
    if (hours.size() == 24) {
        QStringList parts;
        for (int minute : minutes)
            parts.append(QLatin1Char(':') + twoDigits(minute));
        times = tr("every hour at %1").arg(parts.join(QStringLiteral(", ")));
    } else if (hours.size() == 1 && minutes.size() == 1) {
        times = clockText(hours.first(), minutes.first());
        // The "Daily at" wording is used only for a single slot on all seven days; other single
        // slots get a day prefix below.
        if (rule.days == 0x7F)
            return tr("Daily at %1").arg(times);
    } else {
        constexpr int kSlotsShown = 3;
        QStringList parts;
        for (int hour : hours) {
            for (int minute : minutes) {
                // Slots are taken in hour order, then minute order. For example, hours 8, 12 and
                // 16 with minutes 0 and 30 make 6 slots and show "08:00, 08:30, 12:00 +3 more".
                if (parts.size() < kSlotsShown)
                    parts.append(clockText(hour, minute));
            }
        }
        times = parts.join(QStringLiteral(", "));
        const int slotsPerDay = int(hours.size() * minutes.size());
        if (slotsPerDay > parts.size())
            times += tr(" +%1 more").arg(slotsPerDay - parts.size());
    }

    if (days.isEmpty())
        return upperFirst(times);
    return tr("%1 %2").arg(days, times);
}

QString scheduleSummary(const MirrorJob &job)
{
    if (job.scheduleMode != ScheduleMode::Interval) {
        QStringList summaries;
        for (const ScheduleRule &rule : job.rules) {
            if (rule.isUsable())
                summaries.append(ruleSummary(rule));
        }
        if (summaries.isEmpty())
            return tr("Never (nothing selected)");
        if (summaries.size() == 1)
            return summaries.first();
        const int more = int(summaries.size()) - 1;
        // For example, three usable rules show the first rule's summary followed by "(+2 more
        // schedules)".
        return tr("%1  (+%2 more %3)")
            .arg(summaries.first(), QString::number(more),
                 more == 1 ? tr("schedule") : tr("schedules"));
    }

    const int minutes = job.intervalMins;
    // The largest whole unit is chosen: 2880 gives "Every 2 days", 120 gives "Every 2 hours" and
    // 90 gives "Every 90 min".
    if (minutes == 1440)
        return tr("Every day");
    if (minutes > 1440 && minutes % 1440 == 0)
        return tr("Every %1 days").arg(minutes / 1440);
    if (minutes == 60)
        return tr("Every hour");
    if (minutes > 60 && minutes % 60 == 0)
        return tr("Every %1 hours").arg(minutes / 60);
    return tr("Every %1 min").arg(minutes);
}

QString scheduleDescription(const MirrorJob &job)
{
    if (job.scheduleMode == ScheduleMode::Interval) {
        return tr("Runs every %1, measured from the end of the previous run.")
            .arg(countLabel(job.intervalMins, tr("minute"), tr("minutes")));
    }

    int usable = 0;
    int runs = 0;
    // The runs of each rule are summed, so a slot that two rules share counts twice; hence the
    // wording "at most".
    for (const ScheduleRule &rule : job.rules) {
        if (rule.isUsable()) {
            ++usable;
            runs += runsPerWeek(rule);
        }
    }
    if (usable == 0)
        return tr("Nothing selected, so this job will never fire.");
    return tr("%1, %2 per week at most.")
        .arg(countLabel(usable, tr("schedule"), tr("schedules")), countLabel(runs, tr("run"), tr("runs")));
}
