#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One weekly rule: fires at hh:mm:00 local time on every day whose bit is set
// in `days` (bit 0 Monday ... bit 6 Sunday), every hour whose bit is set in
// `hours` (bit h = hour h), at each minute of `minutes`.
struct ScheduleRule
{
    static constexpr quint8 kAllDays = 0x7F;
    static constexpr quint32 kAllHours = 0xFFFFFF;

    quint8 days = kAllDays;
    quint32 hours = kAllHours;
    QList<int> minutes = {0};

    // A rule without a day, an hour or a minute never fires.
    bool isUsable() const { return days != 0 && hours != 0 && !minutes.isEmpty(); }

    bool operator==(const ScheduleRule &other) const
    {
        return days == other.days && hours == other.hours && minutes == other.minutes;
    }
    bool operator!=(const ScheduleRule &other) const { return !(*this == other); }
};

// The stored rule text "days:hours:m1+m2+...", for example 127:524224:0+30.
QString ruleToString(const ScheduleRule &rule);

// Reads a rule text; anything unreadable falls back to the defaults.
ScheduleRule ruleFromString(const QString &text);

// Minutes from texts: each trimmed piece that is a whole number 0..59 is kept
// once, sorted; empty when nothing was kept.
QList<int> validMinutes(const QStringList &pieces);

// As validMinutes, but [0] when nothing was kept, as stored rules need.
QList<int> minutesFromTexts(const QStringList &pieces);
