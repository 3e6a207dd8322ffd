/*
 * Tests the text form of ScheduleRule. ruleToString writes the day mask, the hour mask and the
 * minutes joined by '+', as three decimal fields separated by ':'. ruleFromString reads that form
 * back and cleans each field on its own. The roundTrip test checks that writing and reading gives
 * back an equal rule.
 */
#include "model/schedulerule.h"

#include <QtTest>

class TestScheduleRule : public QObject
{
    Q_OBJECT

private slots:
    void toString_data();
    void toString();
    void fromString_data();
    void fromString();
    void roundTrip();
};

void TestScheduleRule::toString_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<uint>("hours");
    QTest::addColumn<QList<int>>("minutes");
    QTest::addColumn<QString>("expected");

    // Hours are a mask with bit n for hour n. 0x7FFC0 sets bits 6 to 18, which is 524224 in
    // decimal.
    QTest::newRow("every day 06-18 at :00 and :30") << 0x7F << 0x7FFC0u << QList<int>{0, 30} << "127:524224:0+30";
    QTest::newRow("default rule") << 0x7F << 0xFFFFFFu << QList<int>{0} << "127:16777215:0";
    // A rule with no minutes still writes all three fields, the last one empty.
    QTest::newRow("unusable rule is written too") << 0 << 0u << QList<int>{} << "0:0:";
}

void TestScheduleRule::toString()
{
    QFETCH(int, days);
    QFETCH(uint, hours);
    QFETCH(QList<int>, minutes);
    QFETCH(QString, expected);

    ScheduleRule rule;
    rule.days = quint8(days);
    rule.hours = hours;
    rule.minutes = minutes;
    QCOMPARE(ruleToString(rule), expected);
}

void TestScheduleRule::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("days");
    QTest::addColumn<uint>("hours");
    QTest::addColumn<QList<int>>("minutes");

    // Days 7 is Monday to Wednesday. Hours 2 is bit 1, that is 01:00.
    QTest::newRow("Mon-Wed at 01:05") << "7:2:5" << 7 << 2u << QList<int>{5};
    QTest::newRow("Mon-Wed at 00:05") << "7:1:5" << 7 << 1u << QList<int>{5};
    // A bad field only empties that field. Fewer than three fields, or empty text, give the
    // default rule instead.
    QTest::newRow("days not a number: no days") << "abc:1:5" << 0 << 1u << QList<int>{5};
    QTest::newRow("two fields: default rule") << "7:2" << 0x7F << 0xFFFFFFu << QList<int>{0};
    QTest::newRow("empty text: default rule") << "" << 0x7F << 0xFFFFFFu << QList<int>{0};
    // Parts that are not minutes from 0 to 59 are dropped (75, x and the empty part). When none
    // remain, the minutes become [0].
    QTest::newRow("no valid minute: [0]") << "1:1:75+x+" << 1 << 1u << QList<int>{0};
    QTest::newRow("minutes sorted, unique") << "1:1:30+5+30" << 1 << 1u << QList<int>{5, 30};
    QTest::newRow("minutes trimmed, negative dropped") << "1:1: 7 +-1+59" << 1 << 1u << QList<int>{7, 59};
    // Days keep only 7 bits and hours only 24. A days value that does not fit in 32 bits counts as
    // not a number and becomes 0.
    QTest::newRow("masks cut to their bits") << "255:4294967295:0" << 0x7F << 0xFFFFFFu << QList<int>{0};
    QTest::newRow("days beyond 32 bits: no days") << "4294967296:1:0" << 0 << 1u << QList<int>{0};
    QTest::newRow("fields after the third ignored") << "3:4:10:junk" << 3 << 4u << QList<int>{10};
    // Three empty fields are not the default rule: no days, no hours, minutes [0].
    QTest::newRow("empty fields") << "::" << 0 << 0u << QList<int>{0};
}

void TestScheduleRule::fromString()
{
    QFETCH(QString, text);
    QFETCH(int, days);
    QFETCH(uint, hours);
    QFETCH(QList<int>, minutes);

    const ScheduleRule rule = ruleFromString(text);
    QCOMPARE(int(rule.days), days);
    QCOMPARE(rule.hours, hours);
    QCOMPARE(rule.minutes, minutes);
}

void TestScheduleRule::roundTrip()
{
    ScheduleRule rule;
    rule.days = 0x55;
    rule.hours = 0x800001;
    rule.minutes = {0, 15, 59};
    // Uses ScheduleRule's equality, so every field must survive the text form.
    QCOMPARE(ruleFromString(ruleToString(rule)), rule);
}

QTEST_APPLESS_MAIN(TestScheduleRule)
#include "tst_schedulerule.moc"
