#include "model/localtime.h"

namespace {

int localOffsetAt(qint64 secsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secsSinceEpoch).offsetFromUtc();
}

QDateTime localAt(qint64 secsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secsSinceEpoch);
}

} // namespace

QDateTime localDateTimeBeforeTransition(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();

    // The wall-clock reading counted as if it were UTC; subtracting an offset
    // gives the instant at which the local clock shows it under that offset.
    const qint64 wallSecs = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    const auto showsWallTime = [&](const QDateTime &instant) {
        return instant.date() == date && instant.time() == time;
    };

    // The offset a day earlier is the one in force before any change that
    // could affect this wall time. Under the earlier offset a repeated time
    // is its first occurrence, and a skipped time lands one gap later.
    const int offsetBefore = localOffsetAt(wallSecs - 86400);
    const QDateTime underOffsetBefore = localAt(wallSecs - offsetBefore);
    if (showsWallTime(underOffsetBefore))
        return underOffsetBefore;

    // The offset changed earlier than this wall time; read it with the offset
    // now in force.
    const int offsetNow = localOffsetAt(wallSecs - offsetBefore);
    const QDateTime underOffsetNow = localAt(wallSecs - offsetNow);
    if (showsWallTime(underOffsetNow))
        return underOffsetNow;

    // Neither offset shows this wall time: it falls in a gap.
    return underOffsetBefore;
}

QString isoTimeWithOffset(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}
