/*
 * Checks how localDateTimeBeforeTransition turns a date and a wall-clock time into a local
 * QDateTime while a given IANA zone is in force. Each data row names a zone, a date, a time, the
 * expected instant in UTC and the expected offset. The test slot holds a ScopedTimeZone for that
 * zone across the call and compares the result as a UTC instant, so the check does not depend on
 * how the result is displayed. Rows cover times inside a spring gap, inside an autumn fold, just
 * before and after each, and ordinary times on the same days. A separate slot checks that an
 * invalid date or time gives an invalid result.
 */
#include "model/localtime.h"

#include "scopedtimezone.h"

#include <QtTest>

// Wall-clock resolution around daylight-saving changes, checked in two zones
// whose changes fall on different dates and at different local times.
class TestLocalTime : public QObject
{
    Q_OBJECT

private slots:
    void resolvesAroundTransitions_data();
    void resolvesAroundTransitions();
    void invalidInputGivesInvalid();
};

void TestLocalTime::resolvesAroundTransitions_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("wallTime");
    QTest::addColumn<QString>("expectedUtc");
    QTest::addColumn<int>("expectedOffset");

    // Berlin: 2026-03-29 02:00 CET -> 03:00 CEST; 2026-10-25 03:00 CEST -> 02:00 CET.
    QTest::newRow("Berlin winter") << QByteArray("Europe/Berlin") << QDate(2026, 1, 15) << QTime(10, 0)
                                   << "2026-01-15T09:00:00Z" << 3600;
    // 02:30 does not exist on this day; the expected 01:30Z at +7200 is 03:30 CEST, so a time
    // inside the gap moves forward by the gap's hour.
    QTest::newRow("Berlin gap 02:30 -> 03:30") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29)
                                               << QTime(2, 30) << "2026-03-29T01:30:00Z" << 7200;
    // The first minute of the gap moves too: 02:00 becomes 03:00 CEST, which is 01:00Z.
    QTest::newRow("Berlin gap start 02:00 -> 03:00") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29)
                                                     << QTime(2, 0) << "2026-03-29T01:00:00Z" << 7200;
    // One minute before the gap still resolves in CET: 01:59 at +3600 is 00:59Z.
    QTest::newRow("Berlin just before gap") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29)
                                            << QTime(1, 59) << "2026-03-29T00:59:00Z" << 3600;
    QTest::newRow("Berlin after gap, same day") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29)
                                                << QTime(10, 0) << "2026-03-29T08:00:00Z" << 7200;
    // 02:30 occurs twice on this day; 00:30Z at +7200 is the first pass, in CEST, before the
    // clocks go back.
    QTest::newRow("Berlin fold 02:30 earlier occurrence") << QByteArray("Europe/Berlin") << QDate(2026, 10, 25)
                                                          << QTime(2, 30) << "2026-10-25T00:30:00Z" << 7200;
    QTest::newRow("Berlin after fold, same day") << QByteArray("Europe/Berlin") << QDate(2026, 10, 25)
                                                 << QTime(10, 0) << "2026-10-25T09:00:00Z" << 3600;
    // A day later 02:30 occurs only once and is in CET, so it is 01:30Z.
    QTest::newRow("Berlin day after fold") << QByteArray("Europe/Berlin") << QDate(2026, 10, 26)
                                           << QTime(2, 30) << "2026-10-26T01:30:00Z" << 3600;

    // New York: 2026-03-08 02:00 EST -> 03:00 EDT; 2026-11-01 02:00 EDT -> 01:00 EST.
    QTest::newRow("New York gap 02:30 -> 03:30") << QByteArray("America/New_York") << QDate(2026, 3, 8)
                                                 << QTime(2, 30) << "2026-03-08T07:30:00Z" << -4 * 3600;
    // 03:00 EDT is 07:00Z, while the gap's 02:30 in the row above resolved half an hour later, to
    // 03:30 EDT.
    QTest::newRow("New York after gap") << QByteArray("America/New_York") << QDate(2026, 3, 8)
                                        << QTime(3, 0) << "2026-03-08T07:00:00Z" << -4 * 3600;
    // 01:30 occurs twice in New York on this day; 05:30Z at −4 h is the earlier occurrence, in
    // EDT.
    QTest::newRow("New York fold 01:30 earlier occurrence") << QByteArray("America/New_York")
                                                            << QDate(2026, 11, 1) << QTime(1, 30)
                                                            << "2026-11-01T05:30:00Z" << -4 * 3600;
    // 02:00 comes after the fold and exists only in EST: 07:00Z at −5 h.
    QTest::newRow("New York after fold") << QByteArray("America/New_York") << QDate(2026, 11, 1)
                                         << QTime(2, 0) << "2026-11-01T07:00:00Z" << -5 * 3600;
    // Midnight lies before the change, so the summer offset of −4 h still applies.
    QTest::newRow("New York midnight before fold") << QByteArray("America/New_York") << QDate(2026, 11, 1)
                                                   << QTime(0, 0) << "2026-11-01T04:00:00Z" << -4 * 3600;
}

void TestLocalTime::resolvesAroundTransitions()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, wallTime);
    QFETCH(QString, expectedUtc);
    QFETCH(int, expectedOffset);

    // The zone object lives until the end of the slot, so the call and every comparison below run
    // while it exists.
    const ScopedTimeZone timeZone(zone);
    const QDateTime resolved = localDateTimeBeforeTransition(date, wallTime);
    QVERIFY(resolved.isValid());
    // The result must carry Qt::LocalTime rather than a fixed offset or UTC.
    QCOMPARE(resolved.timeSpec(), Qt::LocalTime);
    // Comparing in UTC checks the instant itself, whatever local form the result was given.
    QCOMPARE(resolved.toUTC(), QDateTime::fromString(expectedUtc, Qt::ISODate));
    QCOMPARE(resolved.offsetFromUtc(), expectedOffset);
}

void TestLocalTime::invalidInputGivesInvalid()
{
    QVERIFY(!localDateTimeBeforeTransition(QDate(), QTime(1, 0)).isValid());
    // 75 minutes is outside QTime's range, so the time is invalid even though the date is fine.
    QVERIFY(!localDateTimeBeforeTransition(QDate(2026, 1, 1), QTime(1, 75)).isValid());
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestLocalTime)
#include "tst_localtime.moc"
