/*
 * Parses a typed schedule such as "every 15m" or "mon-fri 08:00-18:00 every 30m; sat 10:00" into
 * either an interval or a list of ScheduleRule, and writes a job's schedule back in the same
 * words. parse splits the text on ';' and tidies each part with wordsOf. It checks every part for
 * an interval first, since an interval must stand alone, and only then reads each part as days,
 * times and an optional step. A part's times are gathered as minutes since midnight and grouped by
 * rulesFiringAt into as few rules as possible. words() runs the reverse through daysWords and
 * timesWords, merging rules only when rulesFiringAt would give back exactly those rules.
 */
#include "model/schedulewords.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace {

constexpr int kMinutesPerHour = 60;
constexpr int kMinutesPerDay = 24 * kMinutesPerHour;
// Bits 0-4 are Monday to Friday; 0x60 is bits 5 and 6, Saturday and Sunday.
constexpr quint8 kWeekdays = 0x1F;
constexpr quint8 kWeekends = 0x60;

const char *const kDayNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const char *const kWholeDayNames[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

QString tr(const char *text)
{
    return QCoreApplication::translate("ScheduleWords", text);
}

// Builds the failure result; every field but the outcome and the reason keeps its default.
ScheduleWords invalid(const QString &reason)
{
    ScheduleWords words;
    words.outcome = ScheduleWordsOutcome::Invalid;
    words.reason = reason;
    return words;
}

// "15m", "15min", "90minutes", "2h", "2hours", "1d", "day": minutes, or -1.
// Blanks between number and unit are gone by now.
int durationMinutes(const QString &text)
{
    // Capping the number at six digits keeps the arithmetic inside int: 999999 days is
    // 1,439,998,560 minutes. A missing number means one, so "day" or "h" alone is one unit.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{0,6})(m|min|mins|minute|minutes|h|hr|hrs|hour|hours|d|day|days)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return -1;
    const int count = match.captured(1).isEmpty() ? 1 : match.captured(1).toInt();
    // Only the unit's first letter decides: "m..." is minutes, "h..." hours and "d..." days. For
    // example, "2hrs" gives 120.
    const QChar unit = match.captured(2).at(0).toLower();
    if (unit == QLatin1Char('d'))
        return count * kMinutesPerDay;
    return unit == QLatin1Char('h') ? count * kMinutesPerHour : count;
}

QString durationWords(int minutes)
{
    // Picks the largest unit that divides evenly: 2880 gives "2d", 120 gives "2h" and 90 gives
    // "90m".
    if (minutes % kMinutesPerDay == 0)
        return QStringLiteral("%1d").arg(minutes / kMinutesPerDay);
    if (minutes % kMinutesPerHour == 0)
        return QStringLiteral("%1h").arg(minutes / kMinutesPerHour);
    return QStringLiteral("%1m").arg(minutes);
}

QStringList wordsOf(const QString &segment)
{
    // "mon, wed - fri" is read as "mon,wed-fri".
    static const QRegularExpression blanksAroundJoiners(QStringLiteral("\\s*([,-])\\s*"));
    QString joined = segment.trimmed();
    // For example, "mon, wed - fri 08:00" becomes "mon,wed-fri 08:00" and then splits into
    // ["mon,wed-fri", "08:00"].
    joined.replace(blanksAroundJoiners, QStringLiteral("\\1"));
    return joined.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

bool startsWithWord(const QStringList &words, const char *word)
{
    return !words.isEmpty() && words.first().compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The minutes of an interval written in these words; 0 when the words are
// set times instead, -1 when they are an interval that cannot be read.
int intervalMinutes(const QStringList &words, QString *reason)
{
    // "hourly" and "daily" are intervals only when alone. "daily 08:00" has two words, so it falls
    // through to set times, where readDays takes "daily" as every day.
    if (words.size() == 1 && startsWithWord(words, "hourly"))
        return kMinutesPerHour;
    if (words.size() == 1 && startsWithWord(words, "daily"))
        return kMinutesPerDay;
    if (!startsWithWord(words, "every"))
        return 0;
    const QStringList length = words.mid(1);
    // The words after "every" are joined without blanks, so "every 2 h" reads "2h".
    const int minutes = durationMinutes(length.join(QString()));
    if (length.isEmpty())
        *reason = tr("'every' needs a length of time, such as every 15m or every 2h.");
    else if (minutes < 0)
        *reason = tr("'%1' is not a length of time such as 15m, 2h or 1d.").arg(length.join(QLatin1Char(' ')));
    else if (minutes < kMinIntervalMins || minutes > kMaxIntervalMins)
        *reason = tr("'%1' is not from %2 minute to %3 days.")
                      .arg(words.join(QLatin1Char(' ')), QString::number(kMinIntervalMins),
                           QString::number(kMaxIntervalMins / kMinutesPerDay));
    // Expects `reason` to be empty on entry, as parse's loop leaves it; otherwise a readable
    // interval would come back as -1.
    return reason->isEmpty() ? minutes : -1;
}

int dayIndex(const QString &name)
{
    for (int day = 0; day < 7; ++day) {
        // Accepts the short or the whole name in any case, e.g. "Tue" or "TUESDAY".
        if (name.compare(QLatin1String(kDayNames[day]), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String(kWholeDayNames[day]), Qt::CaseInsensitive) == 0)
            return day;
    }
    return -1;
}

// A day word: daily, weekdays, weekends, or a comma list of days and ranges
// (a range may wrap past Sunday). 0 with `reason` set when it is none.
quint8 readDays(const QString &word, QString *reason)
{
    const QString lower = word.toLower();
    if (lower == QLatin1String("daily"))
        return ScheduleRule::kAllDays;
    if (lower == QLatin1String("weekdays"))
        return kWeekdays;
    if (lower == QLatin1String("weekends"))
        return kWeekends;

    quint8 days = 0;
    for (const QString &item : word.split(QLatin1Char(','))) {
        const QStringList ends = item.split(QLatin1Char('-'));
        const int first = dayIndex(ends.first());
        // A single day has the same first and last end, so "wed" reads as the range wed-wed.
        const int last = dayIndex(ends.last());
        // More than two ends rejects "mon-wed-fri". An empty item, as in "mon,,tue", finds no day
        // and is rejected too.
        if (ends.size() > 2 || first < 0 || last < 0) {
            *reason = tr("'%1' is not a day (mon to sun), a range of days (mon-fri), daily, weekdays or weekends.")
                          .arg(item);
            return 0;
        }
        // A range wraps past Sunday: "fri-mon" sets Friday, Saturday, Sunday and Monday (bits 4,
        // 5, 6 and 0). The loop always reaches `last`, because `day` cycles through all seven
        // days.
        for (int day = first;; day = (day + 1) % 7) {
            days |= quint8(1u << day);
            if (day == last)
                break;
        }
    }
    return days;
}

// "H:MM" or "HH:MM" as minutes of the day, or -1.
int clockMinutes(const QString &text)
{
    // The hour takes one or two digits and the minute exactly two: "8:05" matches but "8:5" does
    // not. "24:00" matches the pattern and is rejected below.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d\\d)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return -1;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    return hour < 24 && minute < kMinutesPerHour ? hour * kMinutesPerHour + minute : -1;
}

// The times of a day a comma list of times and ranges names; `step` is the
// minutes between the times of a range, 0 when none was given.
bool readTimes(const QString &word, int step, std::set<int> *times, QString *reason)
{
    bool rangeSeen = false;
    for (const QString &item : word.split(QLatin1Char(','))) {
        const QStringList ends = item.split(QLatin1Char('-'));
        const int first = clockMinutes(ends.first());
        const int last = clockMinutes(ends.last());
        // The same shape check as readDays: one time, or two ends that both read as times.
        if (ends.size() > 2 || first < 0 || last < 0) {
            *reason = tr("'%1' is not a time of day (00:00 to 23:59) or a range of times (08:00-18:00).").arg(item);
            return false;
        }
        // For example, "18:00-08:00" is rejected; a range cannot run past midnight.
        if (last < first) {
            *reason = tr("'%1' ends before it starts: a range of times stays within one day.").arg(item);
            return false;
        }
        rangeSeen = rangeSeen || ends.size() == 2;
        // A range must come with a step; without one it is an error rather than a guess.
        if (ends.size() == 2 && step <= 0) {
            *reason = tr("'%1' needs a step, such as %1 every 30m.").arg(item);
            return false;
        }
        // qMax keeps a single time, where the step is 0 and first equals last, to one insertion.
        // For example, 08:00-09:00 every 30m inserts 480, 510 and 540; the last end is included
        // only when the step lands on it.
        for (int time = first; time <= last; time += qMax(step, 1))
            times->insert(time);
    }
    // A step given with single times only, such as "08:00 every 30m", is an error.
    if (step > 0 && !rangeSeen) {
        *reason = tr("'every' after '%1' needs a range of times, such as 08:00-18:00 every 30m.").arg(word);
        return false;
    }
    return true;
}

// The fewest rules of this form that fire at exactly these times: the
// minutes firing at the same hours share a rule.
QList<ScheduleRule> rulesFiringAt(quint8 days, const std::set<int> &times)
{
    QMap<quint32, QList<int>> minutesByHours;
    QList<quint32> order;
    // For each minute 0..59, collects the hours at which it fires; minutes with the same set of
    // hours share a rule. For example, 08:00-10:00 every 30m gives minute 0 at hours 8, 9 and 10
    // and minute 30 at hours 8 and 9, so two rules.
    for (int minute = 0; minute < kMinutesPerHour; ++minute) {
        quint32 hours = 0;
        for (int hour = 0; hour < 24; ++hour) {
            if (times.count(hour * kMinutesPerHour + minute))
                hours |= 1u << hour;
        }
        if (hours == 0)
            continue;
        // `order` keeps the groups in the order of their first minute, since QMap alone would
        // order them by hour mask.
        if (!minutesByHours.contains(hours))
            order.append(hours);
        minutesByHours[hours].append(minute);
    }
    QList<ScheduleRule> rules;
    for (quint32 hours : order) {
        ScheduleRule rule;
        rule.days = days;
        rule.hours = hours;
        rule.minutes = minutesByHours.value(hours);
        rules.append(rule);
    }
    return rules;
}

bool isStoredRuleText(const QString &word)
{
    // Matches the text ruleToString writes, which words() uses for a rule it cannot put in words,
    // so such a part parses back into the same rule.
    static const QRegularExpression pattern(QStringLiteral("^\\d+:\\d+:\\d+(\\+\\d+)*$"));
    return pattern.match(word).hasMatch();
}

// One ';'-separated piece of set times: [DAYS] TIMES [every STEP].
bool readRulePart(const QStringList &words, QList<ScheduleRule> *rules, QString *reason)
{
    // A stored rule text is accepted only when it is the whole part.
    if (words.size() == 1 && isStoredRuleText(words.first())) {
        rules->append(ruleFromString(words.first()));
        return true;
    }
    qsizetype next = 0;
    quint8 days = ScheduleRule::kAllDays;
    // A first word without ':' is read as days. Otherwise the days default to all seven, so
    // "08:00" alone fires daily.
    if (!words.first().contains(QLatin1Char(':'))) {
        if ((days = readDays(words.first(), reason)) == 0)
            return false;
        next = 1;
    }
    // For example, "mon" alone needs a time after it.
    if (next >= words.size()) {
        *reason = tr("'%1' needs a time, such as %1 08:00.").arg(words.first());
        return false;
    }
    const QString timesWord = words.at(next++);
    int step = 0;
    if (next < words.size() && words.at(next).compare(QLatin1String("every"), Qt::CaseInsensitive) == 0) {
        // Everything after "every" is joined without blanks, so "every 2 h" reads "2h".
        const QString stepText = words.mid(next + 1).join(QString());
        step = durationMinutes(stepText);
        // Rejects an unreadable step (-1), a zero step such as "0m", and a step of a whole day or
        // more.
        if (step <= 0 || step >= kMinutesPerDay) {
            *reason = tr("'%1' is not a step within a day, such as 30m or 2h.").arg(words.mid(next + 1).join(QLatin1Char(' ')));
            return false;
        }
        // The step takes the rest of the words, so nothing is left over as trailing text.
        next = words.size();
    }
    // For example, "mon 08:00 09:00" is reported as "'09:00' is not understood after 'mon 08:00'".
    if (next < words.size()) {
        *reason = tr("'%1' is not understood after '%2'.").arg(words.at(next), words.mid(0, next).join(QLatin1Char(' ')));
        return false;
    }
    std::set<int> times;
    if (!readTimes(timesWord, step, &times, reason))
        return false;
    // The rules of every part are appended in part order.
    rules->append(rulesFiringAt(days, times));
    return true;
}

} // namespace

ScheduleWords ScheduleWords::parse(const QString &text)
{
    QList<QStringList> parts;
    // Empty segments, as from "a;;b" or a trailing ';', are dropped.
    for (const QString &segment : text.split(QLatin1Char(';'))) {
        const QStringList words = wordsOf(segment);
        if (!words.isEmpty())
            parts.append(words);
    }
    if (parts.isEmpty())
        return invalid(tr("No schedule given: write, for example, every 15m or mon-fri 08:00."));

    ScheduleWords result;
    // Every part is checked for an interval before any set time is read. An interval alongside
    // other parts is therefore rejected, whatever its position.
    for (const QStringList &words : parts) {
        const int minutes = intervalMinutes(words, &result.reason);
        if (minutes < 0)
            return invalid(result.reason);
        if (minutes == 0)
            continue;
        if (parts.size() > 1)
            return invalid(tr("'%1' is an interval: it is written alone, never with set times.")
                               .arg(words.join(QLatin1Char(' '))));
        result.outcome = ScheduleWordsOutcome::Ok;
        result.mode = ScheduleMode::Interval;
        result.intervalMins = minutes;
        return result;
    }
    // Reached only when no part is an interval.
    for (const QStringList &words : parts) {
        if (!readRulePart(words, &result.rules, &result.reason))
            return invalid(result.reason);
    }
    result.outcome = ScheduleWordsOutcome::Ok;
    result.mode = ScheduleMode::AtSetTimes;
    return result;
}

void ScheduleWords::applyTo(MirrorJob &job) const
{
    job.scheduleMode = mode;
    // Only the field of the chosen mode is written; the other mode's field keeps its old value.
    if (mode == ScheduleMode::Interval)
        job.intervalMins = intervalMins;
    else
        job.rules = rules;
}

namespace {

QString daysWords(quint8 days)
{
    if (days == ScheduleRule::kAllDays)
        return QStringLiteral("daily");
    QStringList items;
    for (int day = 0; day < 7; ++day) {
        if (!(days & (1u << day)))
            continue;
        int last = day;
        // Finds the run of consecutive days that starts here. Unlike readDays there is no wrap
        // past Sunday, so Saturday, Sunday and Monday are written "mon,sat,sun".
        while (last < 6 && (days & (1u << (last + 1))))
            ++last;
        // Three or more consecutive days become a range, such as "mon-fri"; two stay a list, such
        // as "mon,tue".
        if (last - day >= 2) {
            items.append(QLatin1String(kDayNames[day]) + QLatin1Char('-') + QLatin1String(kDayNames[last]));
            day = last;
        } else {
            items.append(QLatin1String(kDayNames[day]));
        }
    }
    return items.join(QLatin1Char(','));
}

QString clockWords(int minutes)
{
    // For example, 510 minutes gives "08:30".
    return QStringLiteral("%1:%2")
        .arg(minutes / kMinutesPerHour, 2, 10, QLatin1Char('0'))
        .arg(minutes % kMinutesPerHour, 2, 10, QLatin1Char('0'));
}

// The times of a day at which the rule fires, as minutes since midnight.
std::set<int> firingTimes(const ScheduleRule &rule)
{
    std::set<int> times;
    for (int hour = 0; hour < 24; ++hour) {
        if (!(rule.hours & (1u << hour)))
            continue;
        for (int minute : rule.minutes)
            times.insert(hour * kMinutesPerHour + minute);
    }
    return times;
}

// The times as a range with a step when they are evenly spaced (three or
// more), else as a list.
QString timesWords(const std::set<int> &firing)
{
    const QList<int> times(firing.cbegin(), firing.cend());
    // Needs three or more times spaced evenly. For example, {480, 510, 540} gives "08:00-09:00
    // every 30m", while two times are always written as a list.
    const int step = times.size() >= 3 ? times.at(1) - times.at(0) : 0;
    bool evenlySpaced = step > 0;
    for (qsizetype i = 2; evenlySpaced && i < times.size(); ++i)
        evenlySpaced = times.at(i) - times.at(i - 1) == step;
    if (evenlySpaced)
        return QStringLiteral("%1-%2 every %3").arg(clockWords(times.first()), clockWords(times.last()), durationWords(step));
    QStringList items;
    for (int time : times)
        items.append(clockWords(time));
    return items.join(QLatin1Char(','));
}

bool fitsWords(const ScheduleRule &rule)
{
    // An unusable rule, bits outside the week or the day, or a minute outside 0..59 cannot be put
    // in words, so words() writes the stored rule text instead.
    if (!rule.isUsable() || (rule.hours & ~ScheduleRule::kAllHours) || (rule.days & ~ScheduleRule::kAllDays))
        return false;
    return std::all_of(rule.minutes.cbegin(), rule.minutes.cend(),
                       [](int minute) { return minute >= 0 && minute < kMinutesPerHour; });
}

} // namespace

// Rules on the same days that parse() would make of one part ("mon-fri
// 08:00,12:30" is two rules) are written as that one part.
QString ScheduleWords::words(const MirrorJob &job)
{
    if (job.scheduleMode == ScheduleMode::Interval)
        return QStringLiteral("every ") + durationWords(job.intervalMins);
    QStringList parts;
    const QList<ScheduleRule> &rules = job.rules;
    // `first` jumps to `end`, past every rule merged into the current part.
    for (qsizetype first = 0; first < rules.size();) {
        const ScheduleRule &rule = rules.at(first);
        if (!fitsWords(rule)) {
            parts.append(ruleToString(rule));
            ++first;
            continue;
        }
        std::set<int> times = firingTimes(rule);
        std::set<int> partTimes = times;
        qsizetype end = first + 1;
        for (qsizetype next = first + 1; next < rules.size(); ++next) {
            // Only consecutive rules on the same days can merge.
            if (!fitsWords(rules.at(next)) || rules.at(next).days != rule.days)
                break;
            const std::set<int> more = firingTimes(rules.at(next));
            times.insert(more.cbegin(), more.cend());
            // A merge is kept only when parsing the merged times would give back exactly these
            // rules, in this order, so the rule list survives a round trip. `times` keeps growing
            // after a miss, so a later rule can still complete a match; for example, the two rules
            // of "08:00-10:00 every 30m" merge back into that one part.
            if (rulesFiringAt(rule.days, times) == rules.mid(first, next - first + 1)) {
                partTimes = times;
                end = next + 1;
            }
        }
        parts.append(daysWords(rule.days) + QLatin1Char(' ') + timesWords(partTimes));
        first = end;
    }
    // parse trims each part, so the blank after ';' reads back unchanged.
    return parts.join(QStringLiteral("; "));
}
