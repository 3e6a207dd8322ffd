#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

// The local date-time for a wall-clock date and time, resolved the way a
// schedule wants it around daylight-saving changes:
// - a time that does not exist (clocks spring forward) is read with the offset
//   in force before the change, so it lands one gap length later
//   (02:30 in a one-hour gap becomes 03:30);
// - a time that occurs twice (clocks fall back) is its earlier occurrence.
// Invalid when the date or time is invalid.
QDateTime localDateTimeBeforeTransition(const QDate &date, const QTime &time);

// The time in ISO 8601 with its offset from UTC ("2025-03-04T05:06:07+01:00"),
// as scripts read it; "" when invalid.
QString isoTimeWithOffset(const QDateTime &time);
