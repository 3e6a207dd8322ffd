/*
 * Stores a ScheduleRule as "days:hours:minutes" text and reads it back. Reading masks the days and
 * hours to their valid bits and cleans the minutes through validMinutes, so a rule read back holds
 * only distinct, sorted minutes in 0..59 and at least one of them.
 */
#include "model/schedulerule.h"

#include <algorithm>

QString ruleToString(const ScheduleRule &rule)
{
    QStringList minuteTexts;
    minuteTexts.reserve(rule.minutes.size());
    for (int minute : rule.minutes)
        minuteTexts.append(QString::number(minute));
    // For example, days 31 (Monday to Friday), hours 512 (bit 9) and minutes {0, 30} give
    // "31:512:0+30".
    return QStringLiteral("%1:%2:%3")
        .arg(QString::number(rule.days), QString::number(rule.hours),
             minuteTexts.join(QLatin1Char('+')));
}

QList<int> validMinutes(const QStringList &pieces)
{
    QList<int> minutes;
    for (const QString &piece : pieces) {
        bool ok = false;
        // Base 10 is forced, so "08" reads as 8 and a leading zero is not taken as octal.
        const int minute = piece.trimmed().toInt(&ok, 10);
        if (ok && minute >= 0 && minute <= 59 && !minutes.contains(minute))
            minutes.append(minute);
    }
    std::sort(minutes.begin(), minutes.end());
    return minutes;
}

QList<int> minutesFromTexts(const QStringList &pieces)
{
    QList<int> minutes = validMinutes(pieces);
    // Falls back to minute 0 so that the days and hours of a read rule still fire.
    if (minutes.isEmpty())
        minutes.append(0);
    return minutes;
}

namespace {
quint32 unsignedOrZero(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // An unreadable or negative text gives 0: an empty day or hour set, which isUsable rejects.
    return ok ? value : 0;
}
} // namespace

ScheduleRule ruleFromString(const QString &text)
{
    ScheduleRule rule;
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    // A text with fewer than three fields keeps every default: all days, all hours, minute 0.
    if (parts.size() < 3)
        return rule;
    // Masks drop the bits beyond Sunday and beyond hour 23; for example, 255 becomes 127.
    rule.days = quint8(unsignedOrZero(parts.at(0)) & ScheduleRule::kAllDays);
    rule.hours = unsignedOrZero(parts.at(1)) & ScheduleRule::kAllHours;
    rule.minutes = minutesFromTexts(parts.at(2).split(QLatin1Char('+'), Qt::SkipEmptyParts));
    return rule;
}
