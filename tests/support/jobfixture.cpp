/*
 * Helpers that build schedule rules and hour masks, turn wall-clock text into a QDateTime, and
 * compare two MirrorJob objects field by field with QCOMPARE, so a mismatch is reported with the
 * field's name.
 */
#include "jobfixture.h"

#include <QtTest>

ScheduleRule makeRule(int days, quint32 hours, const QList<int> &minutes)
{
    ScheduleRule rule;
    rule.days = quint8(days);
    rule.hours = hours;
    rule.minutes = minutes;
    return rule;
}

quint32 hourBit(int hour)
{
    // Bit n stands for hour n, so the shift is defined only for hours 0 to 31. For example, hour 3
    // gives 0x8.
    return 1u << hour;
}

quint32 hourBits(std::initializer_list<int> hours)
{
    quint32 bits = 0;
    // hourBits({1, 3}) ORs 0x2 and 0x8 into 0xA; an empty list gives 0.
    for (int hour : hours)
        bits |= hourBit(hour);
    return bits;
}

quint32 hourRange(int first, int last)
{
    quint32 bits = 0;
    // Both ends are included: hourRange(9, 11) sets bits 9, 10 and 11, which is 0xE00. When first
    // is greater than last, the result is 0.
    for (int hour = first; hour <= last; ++hour)
        bits |= hourBit(hour);
    return bits;
}

QDateTime localDateTime(const char *isoWallTime)
{
    // Text with no offset parses as local time; text that cannot be parsed gives an invalid
    // QDateTime.
    return QDateTime::fromString(QString::fromLatin1(isoWallTime), Qt::ISODate);
}

void compareStoredJobFields(const MirrorJob &actual, const MirrorJob &expected)
{
    // On a mismatch QCOMPARE records the failure and returns from this helper, so the later fields
    // go unchecked. The calling test keeps running unless it checks QTest::currentTestFailed().
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.enabled, expected.enabled);
    QCOMPARE(actual.config.host, expected.config.host);
    QCOMPARE(actual.config.port, expected.config.port);
    QCOMPARE(actual.config.user, expected.config.user);
    QCOMPARE(actual.config.password, expected.config.password);
    QCOMPARE(actual.passwordFile, expected.passwordFile);
    QCOMPARE(actual.passwordCommand, expected.passwordCommand);
    QCOMPARE(actual.config.protocol, expected.config.protocol);
    QCOMPARE(actual.config.certificateTrust.pinnedSha256, expected.config.certificateTrust.pinnedSha256);
    QCOMPARE(actual.config.timeoutMs, expected.config.timeoutMs);
    QCOMPARE(actual.config.remoteDir, expected.config.remoteDir);
    QCOMPARE(actual.config.localDir, expected.config.localDir);
    QCOMPARE(actual.config.syncMode, expected.config.syncMode);
    QCOMPARE(actual.config.compareBy, expected.config.compareBy);
    QCOMPARE(actual.config.deleteExtraneous, expected.config.deleteExtraneous);
    QCOMPARE(actual.config.limitKBps, expected.config.limitKBps);
    QCOMPARE(actual.config.parallelDownloads, expected.config.parallelDownloads);
    QCOMPARE(actual.config.recursive, expected.config.recursive);
    QCOMPARE(actual.config.excludes, expected.config.excludes);
    QCOMPARE(actual.scheduleMode, expected.scheduleMode);
    QCOMPARE(actual.intervalMins, expected.intervalMins);
    QCOMPARE(actual.rules, expected.rules);
    QCOMPARE(actual.storedResult.finished, expected.storedResult.finished);
    QCOMPARE(actual.storedResult.line, expected.storedResult.line);
    QCOMPARE(actual.storedResult.ok, expected.storedResult.ok);
    QCOMPARE(actual.storedResult.message, expected.storedResult.message);
}
