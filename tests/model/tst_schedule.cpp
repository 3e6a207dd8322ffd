/*
 * Tests the schedule computations and texts in model/schedule.h: ruleNextRun for one rule,
 * nextRunTime and upcomingRuns for a whole MirrorJob, runsPerWeek, and the short and long summary
 * strings. Each test has a data function that builds rules with makeRule and jobs with the two
 * helpers below, and a test function that fetches one row and compares one call. The m_zone member
 * fixes a zone with daylight saving for the whole object. ruleNextRun rows can switch to another
 * zone for their own duration.
 */
#include "model/schedule.h"

#include "scopedtimezone.h"
#include "jobfixture.h"

#include <QtTest>

namespace {

// A job in set-times mode holding the given rules. The interval is left at its default.
MirrorJob setTimesJob(const QList<ScheduleRule> &rules)
{
    MirrorJob job;
    job.scheduleMode = ScheduleMode::AtSetTimes;
    job.rules = rules;
    return job;
}

// A job in interval mode. The rules are left at their default.
MirrorJob intervalJob(int minutes)
{
    MirrorJob job;
    job.scheduleMode = ScheduleMode::Interval;
    job.intervalMins = minutes;
    return job;
}

// Day masks: Monday is bit 0 and Sunday bit 6, so 0x7F is every day, 0x1F Monday to Friday and
// 0x60 Saturday and Sunday.
const int kMonday = 0x01;
const int kSunday = 0x40;
const int kEveryDay = 0x7F;

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void ruleNextRun_data();
    void ruleNextRun();
    void nextRunTime_data();
    void nextRunTime();
    void upcomingRuns_data();
    void upcomingRuns();
    void runsPerWeek_data();
    void runsPerWeek();
    void ruleSummary_data();
    void ruleSummary();
    void scheduleSummary_data();
    void scheduleSummary();
    void scheduleDescription_data();
    void scheduleDescription();

private:
    // Every local date-time of this test, data rows included, is read in a
    // zone with daylight saving; rows that need another zone set their own.
    const ScopedTimeZone m_zone{"Europe/Berlin"};
};

// Reference times are wall-clock times in the row's zone; expectations are
// instants in UTC so that the two occurrences of a repeated hour differ.
void TestSchedule::ruleNextRun_data()
{
    // An empty expectedUtc means no next run at all: the result must be an invalid QDateTime.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expectedUtc");

    const QByteArray berlin("Europe/Berlin");
    const QByteArray newYork("America/New_York");
    const ScheduleRule daily10 = makeRule(kEveryDay, hourBits({10}), {0});

    // These four rows fix a 30-second margin. At 09:59:20, 40 s remain, so today's 10:00 CEST
    // (08:00Z) is taken. At 09:59:30 exactly 30 s remain, and that is already too close, so the
    // run moves to tomorrow.
    QTest::newRow("40 s before the slot: today") << berlin << daily10 << "2026-06-10T09:59:20"
                                                 << "2026-06-10T08:00:00Z";
    QTest::newRow("exactly 30 s before: tomorrow") << berlin << daily10 << "2026-06-10T09:59:30"
                                                   << "2026-06-11T08:00:00Z";
    QTest::newRow("15 s before: tomorrow") << berlin << daily10 << "2026-06-10T09:59:45"
                                           << "2026-06-11T08:00:00Z";
    QTest::newRow("5 s after: tomorrow") << berlin << daily10 << "2026-06-10T10:00:05" << "2026-06-11T08:00:00Z";

    const ScheduleRule sunday2359 = makeRule(kSunday, hourBits({23}), {59});
    // 2026-06-08 is a Monday. The next Sunday is 06-14, and 23:59 CEST is 21:59Z.
    QTest::newRow("Sunday rule from Monday morning") << berlin << sunday2359 << "2026-06-08T08:00:00"
                                                     << "2026-06-14T21:59:00Z";
    // 40 s after the slot has started, the same slot is gone, so the next run is a week later.
    QTest::newRow("Sunday rule from its own slot: a week later")
        << berlin << sunday2359 << "2026-06-14T23:59:40" << "2026-06-21T21:59:00Z";

    // The minutes are given as {45, 15}, but order does not matter. From 10:20, 10:15 has passed,
    // so 10:45 CEST (08:45Z) is next.
    QTest::newRow("minutes out of order") << berlin << makeRule(kEveryDay, hourBits({10, 11}), {45, 15})
                                          << "2026-06-10T10:20:00" << "2026-06-10T08:45:00Z";
    // From 10:50 both minutes of hour 10 have passed, so the run is 11:15 CEST (09:15Z).
    QTest::newRow("next hour when the minutes passed") << berlin
                                                       << makeRule(kEveryDay, hourBits({10, 11}), {45, 15})
                                                       << "2026-06-10T10:50:00" << "2026-06-10T09:15:00Z";
    // A rule with no day, no hour or no minute never fires.
    QTest::newRow("no days") << berlin << makeRule(0, hourBits({10}), {0}) << "2026-06-10T09:00:00" << "";
    QTest::newRow("no hours") << berlin << makeRule(kEveryDay, 0, {0}) << "2026-06-10T09:00:00" << "";
    QTest::newRow("no minutes") << berlin << makeRule(kEveryDay, hourBits({10}), {}) << "2026-06-10T09:00:00"
                                << "";

    // Daylight-saving changes: a skipped slot lands one gap later, a repeated
    // slot runs at its first occurrence only.
    const ScheduleRule daily0230 = makeRule(kEveryDay, hourBits({2}), {30});
    // On 2026-03-29 Berlin clocks go from 02:00 CET to 03:00 CEST, so 02:30 does not exist. The
    // slot runs one hour later at 03:30 CEST, which is 01:30Z.
    QTest::newRow("Berlin spring forward: 02:30 at 03:30 CEST")
        << berlin << daily0230 << "2026-03-28T12:00:00" << "2026-03-29T01:30:00Z";
    // The moved slot itself is the reference, so the next run is the following day's 02:30 CEST
    // (00:30Z).
    QTest::newRow("Berlin after the moved slot: next day") << berlin << daily0230 << "2026-03-29T03:30:00"
                                                           << "2026-03-30T00:30:00Z";
    // On 2026-10-25, 02:30 occurs twice. The first occurrence is CEST, which is 00:30Z.
    QTest::newRow("Berlin fall back: first 02:30 (CEST)") << berlin << daily0230 << "2026-10-24T12:00:00"
                                                         << "2026-10-25T00:30:00Z";
    // Whichever occurrence the ambiguous reference reads as, the repeated slot does not run again.
    // The next run is 02:30 CET on the 26th, which is 01:30Z.
    QTest::newRow("Berlin fall back: second 02:30 skipped")
        << berlin << daily0230 << "2026-10-25T02:30:00" << "2026-10-26T01:30:00Z";
    // On 2026-03-08 New York skips 02:00–03:00. 03:30 EDT (UTC−4) is 07:30Z.
    QTest::newRow("New York spring forward: 02:30 at 03:30 EDT")
        << newYork << daily0230 << "2026-03-07T12:00:00" << "2026-03-08T07:30:00Z";
    const ScheduleRule daily0130 = makeRule(kEveryDay, hourBits({1}), {30});
    // On 2026-11-01, 01:30 repeats. The first occurrence is EDT, so 05:30Z. The second-occurrence
    // row then expects 01:30 EST on the 2nd, which is 06:30Z.
    QTest::newRow("New York fall back: first 01:30 (EDT)") << newYork << daily0130 << "2026-10-31T12:00:00"
                                                           << "2026-11-01T05:30:00Z";
    QTest::newRow("New York fall back: second 01:30 skipped")
        << newYork << daily0130 << "2026-11-01T01:30:00" << "2026-11-02T06:30:00Z";
}

void TestSchedule::ruleNextRun()
{
    QFETCH(QByteArray, zone);
    QFETCH(ScheduleRule, rule);
    QFETCH(QString, reference);
    QFETCH(QString, expectedUtc);

    // Set before the reference is parsed, because fromString reads an ISO text without an offset
    // as local time in the current zone.
    const ScopedTimeZone timeZone(zone);
    const QDateTime from = QDateTime::fromString(reference, Qt::ISODate);
    QVERIFY(from.isValid());
    const QDateTime next = ::ruleNextRun(rule, from);
    if (expectedUtc.isEmpty()) {
        QVERIFY(!next.isValid());
        return;
    }
    // The comparison is in UTC so that the two occurrences of a repeated hour are told apart. A
    // run also always falls on a whole minute, even when the reference had seconds.
    QCOMPARE(next.toUTC(), QDateTime::fromString(expectedUtc, Qt::ISODate));
    QCOMPARE(next.time().second(), 0);
}

void TestSchedule::nextRunTime_data()
{
    QTest::addColumn<MirrorJob>("job");
    QTest::addColumn<QDateTime>("lastRun");
    QTest::addColumn<QDateTime>("reference");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime now = localDateTime("2026-06-10T12:00:00");

    // In interval mode the run is due at lastRun plus the interval, but never before the
    // reference. With no lastRun it is due at the reference. For example, 10:30 + 60 = 11:30 is
    // before 12:00, so the run is due now, while 11:00 + 90 gives 12:30.
    QTest::newRow("interval, never run: due now") << intervalJob(60) << QDateTime() << now << now;
    QTest::newRow("interval, overdue: due now")
        << intervalJob(60) << localDateTime("2026-06-10T10:30:00") << now << now;
    QTest::newRow("interval, due exactly now")
        << intervalJob(60) << localDateTime("2026-06-10T11:00:00") << now << now;
    QTest::newRow("interval, due later") << intervalJob(90) << localDateTime("2026-06-10T11:00:00") << now
                                         << localDateTime("2026-06-10T12:30:00");
    // The rule at 12:05 would come earlier, but interval mode uses 11:30 + 60 = 12:30 only.
    QTest::newRow("interval ignores the rules") <<
        [] {
            MirrorJob job = intervalJob(60);
            job.rules = {makeRule(kEveryDay, hourBits({12}), {5})};
            return job;
        }() << localDateTime("2026-06-10T11:30:00")
                                                << now << localDateTime("2026-06-10T12:30:00");
    // intmax minutes times 60 does not fit in an int, so the expectation is computed in qint64.
    // The call must reach the same instant.
    QTest::newRow("interval, huge value does not overflow")
        << intervalJob(std::numeric_limits<int>::max()) << now << now
        << now.addSecs(qint64(std::numeric_limits<int>::max()) * 60);

    const ScheduleRule at1300 = makeRule(kEveryDay, hourBits({13}), {0});
    const ScheduleRule at1230 = makeRule(kEveryDay, hourBits({12}), {30});
    const ScheduleRule unusable = makeRule(0, hourBits({12}), {15});
    // Across rules the earliest next slot wins, whatever the order of the rules: 12:30 is before
    // 13:00.
    QTest::newRow("earlier of two slots wins")
        << setTimesJob({at1300, at1230}) << QDateTime() << now << localDateTime("2026-06-10T12:30:00");
    QTest::newRow("coinciding slots")
        << setTimesJob({at1230, at1230}) << QDateTime() << now << localDateTime("2026-06-10T12:30:00");
    // A rule with no days is skipped, and the remaining rule decides.
    QTest::newRow("unusable rule ignored")
        << setTimesJob({unusable, at1300}) << QDateTime() << now << localDateTime("2026-06-10T13:00:00");
    QTest::newRow("no usable rule: never") << setTimesJob({unusable}) << QDateTime() << now << QDateTime();
    QTest::newRow("no rules: never") << setTimesJob({}) << QDateTime() << now << QDateTime();
    // In set-times mode lastRun and intervalMins play no part. Interval mode would give 12:01
    // here.
    QTest::newRow("set times ignore lastRun") << [&] {
        MirrorJob job = setTimesJob({at1300});
        job.intervalMins = 1;
        return job;
    }() << now << now << localDateTime("2026-06-10T13:00:00");
}

void TestSchedule::nextRunTime()
{
    QFETCH(MirrorJob, job);
    QFETCH(QDateTime, lastRun);
    QFETCH(QDateTime, reference);
    QFETCH(QDateTime, expected);

    const QDateTime next = ::nextRunTime(job, lastRun, reference);
    // Invalid results are compared only by validity.
    QCOMPARE(next.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(next, expected);
}

void TestSchedule::upcomingRuns_data()
{
    QTest::addColumn<MirrorJob>("job");
    QTest::addColumn<QDateTime>("lastRun");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QDateTime>>("expected");

    // Reference: Saturday 2026-06-13 12:00.
    QTest::newRow("Sunday and Monday across the week boundary")
        << setTimesJob({makeRule(kSunday | kMonday, hourBits({9}), {0})}) << QDateTime() << 4
        << QList<QDateTime>{localDateTime("2026-06-14T09:00:00"), localDateTime("2026-06-15T09:00:00"),
                            localDateTime("2026-06-21T09:00:00"), localDateTime("2026-06-22T09:00:00")};
    // With the reference at exactly 12:00, no time is left before the 12:00 slot, so it falls
    // inside the 30-second margin and the list starts at 12:30. Each later entry is strictly after
    // the one before.
    QTest::newRow("four strictly increasing slots of one day")
        << setTimesJob({makeRule(kEveryDay, hourRange(6, 18), {0, 30})}) << QDateTime() << 4
        << QList<QDateTime>{localDateTime("2026-06-13T12:30:00"), localDateTime("2026-06-13T13:00:00"),
                            localDateTime("2026-06-13T13:30:00"), localDateTime("2026-06-13T14:00:00")};
    // For an interval job the list holds the same due time count times: 11:30 + 60 = 12:30.
    QTest::newRow("interval job repeats its first run")
        << intervalJob(60) << localDateTime("2026-06-13T11:30:00") << 3
        << QList<QDateTime>(3, localDateTime("2026-06-13T12:30:00"));
    // A count of zero or below gives an empty list even for the default rule, which fires every
    // hour.
    QTest::newRow("count 0") << setTimesJob({ScheduleRule()}) << QDateTime() << 0 << QList<QDateTime>{};
    QTest::newRow("negative count") << setTimesJob({ScheduleRule()}) << QDateTime() << -2
                                    << QList<QDateTime>{};
    // No days, so no runs, even though four were asked for.
    QTest::newRow("never") << setTimesJob({makeRule(0, 1, {0})}) << QDateTime() << 4 << QList<QDateTime>{};
}

void TestSchedule::upcomingRuns()
{
    QFETCH(MirrorJob, job);
    QFETCH(QDateTime, lastRun);
    QFETCH(int, count);
    QFETCH(QList<QDateTime>, expected);

    // The reference is fixed at Saturday 2026-06-13 12:00 local time.
    QCOMPARE(::upcomingRuns(job, lastRun, localDateTime("2026-06-13T12:00:00"), count), expected);
}

void TestSchedule::runsPerWeek_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<int>("runs");

    // The result is days times hours times minutes. In the next row that is 5 weekdays × 13 hours
    // (6 to 18 inclusive) × 2 minutes = 130.
    QTest::newRow("daily at 09:30") << makeRule(kEveryDay, hourBits({9}), {30}) << 7;
    QTest::newRow("weekdays 06-18 at :00 and :30") << makeRule(0x1F, hourRange(6, 18), {0, 30}) << 130;
    QTest::newRow("default rule") << ScheduleRule() << 7 * 24;
    // Without minutes the rule is unusable and counts zero.
    QTest::newRow("unusable") << makeRule(kEveryDay, hourRange(6, 18), {}) << 0;
}

void TestSchedule::runsPerWeek()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(int, runs);
    QCOMPARE(::runsPerWeek(rule), runs);
}

void TestSchedule::ruleSummary_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QString>("summary");

    QTest::newRow("daily") << makeRule(kEveryDay, hourBits({9}), {30}) << "Daily at 09:30";
    QTest::newRow("weekdays") << makeRule(0x1F, hourBits({9}), {30}) << "Weekdays 09:30";
    QTest::newRow("weekends, two slots") << makeRule(0x60, hourBits({8, 20}), {0}) << "Weekends 08:00, 20:00";
    // 0xFFFFFF selects all 24 hours, which reads as every hour. The minutes are printed sorted.
    QTest::newRow("every hour") << makeRule(kEveryDay, 0xFFFFFF, {30, 0}) << "Every hour at :00, :30";
    QTest::newRow("named days, every hour") << makeRule(0x05, 0xFFFFFF, {15}) << "Mon, Wed every hour at :15";
    // The count is per day: 13 hours × 2 minutes = 26 slots, so after three are shown, 23 more
    // remain.
    QTest::newRow("first three slots and more") << makeRule(kEveryDay, hourRange(6, 18), {0, 30})
                                                << "06:00, 06:30, 07:00 +23 more";
    // Four slots show three and one more. The next row shows that exactly three slots get no tail.
    QTest::newRow("four slots: one more") << makeRule(0x02, hourBits({6}), {0, 15, 30, 45})
                                          << "Tue 06:00, 06:15, 06:30 +1 more";
    QTest::newRow("exactly three slots") << makeRule(0x40, hourBits({7}), {5, 10, 20}) << "Sun 07:05, 07:10, 07:20";
    QTest::newRow("single slot on named days") << makeRule(0x41, hourBits({0}), {5}) << "Mon, Sun 00:05";
    QTest::newRow("unusable") << makeRule(0, hourBits({9}), {30}) << "Never (nothing selected)";
}

void TestSchedule::ruleSummary()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(QString, summary);
    QCOMPARE(::ruleSummary(rule), summary);
}

void TestSchedule::scheduleSummary_data()
{
    QTest::addColumn<MirrorJob>("job");
    QTest::addColumn<QString>("summary");

    // An interval is written in days when it is whole days, in hours when it is whole hours, and
    // in minutes otherwise. So 1500 gives 25 hours, 1450 stays in minutes, and 1440 and 60 get
    // their own words.
    QTest::newRow("90 minutes") << intervalJob(90) << "Every 90 min";
    QTest::newRow("120 minutes") << intervalJob(120) << "Every 2 hours";
    QTest::newRow("2880 minutes") << intervalJob(2880) << "Every 2 days";
    QTest::newRow("1500 minutes") << intervalJob(1500) << "Every 25 hours";
    QTest::newRow("1450 minutes") << intervalJob(1450) << "Every 1450 min";
    QTest::newRow("1440 minutes") << intervalJob(1440) << "Every day";
    QTest::newRow("60 minutes") << intervalJob(60) << "Every hour";
    QTest::newRow("30 minutes") << intervalJob(30) << "Every 30 min";

    const ScheduleRule daily = makeRule(kEveryDay, hourBits({9}), {30});
    const ScheduleRule weekdays = makeRule(0x1F, hourBits({18}), {0});
    const ScheduleRule unusable = makeRule(0, hourBits({9}), {30});
    // Unusable rules are neither summarised nor counted. The first usable rule is summarised and
    // each further usable rule counts once, duplicates included.
    QTest::newRow("one rule") << setTimesJob({unusable, daily}) << "Daily at 09:30";
    QTest::newRow("two rules: singular") << setTimesJob({daily, unusable, weekdays})
                                         << "Daily at 09:30  (+1 more schedule)";
    QTest::newRow("three rules: plural") << setTimesJob({weekdays, daily, daily})
                                         << "Weekdays 18:00  (+2 more schedules)";
    QTest::newRow("no usable rule") << setTimesJob({unusable}) << "Never (nothing selected)";
}

void TestSchedule::scheduleSummary()
{
    QFETCH(MirrorJob, job);
    QFETCH(QString, summary);
    QCOMPARE(::scheduleSummary(job), summary);
}

void TestSchedule::scheduleDescription_data()
{
    QTest::addColumn<MirrorJob>("job");
    QTest::addColumn<QString>("description");

    // The long description always gives the interval in minutes and uses the singular for 1.
    QTest::newRow("interval in minutes, also whole hours")
        << intervalJob(120) << "Runs every 120 minutes, measured from the end of the previous run.";
    QTest::newRow("interval of one minute")
        << intervalJob(1) << "Runs every 1 minute, measured from the end of the previous run.";
    // Only usable rules count: 5 runs on weekdays at 09:30 plus 7 × 2 daily gives 19. The weekday
    // 09:30 shared by both rules is counted twice, which is why the text says at most. The third
    // rule has no days and is not counted.
    QTest::newRow("two rules, shared slots counted per rule")
        << setTimesJob({makeRule(0x1F, hourBits({9}), {30}), makeRule(kEveryDay, hourBits({9}), {0, 30}),
                        makeRule(0, 1, {0})})
        << "2 schedules, 19 runs per week at most.";
    QTest::newRow("one daily rule") << setTimesJob({makeRule(kEveryDay, hourBits({9}), {30})})
                                    << "1 schedule, 7 runs per week at most.";
    QTest::newRow("nothing usable") << setTimesJob({makeRule(kEveryDay, 0, {0})})
                                    << "Nothing selected, so this job will never fire.";
}

void TestSchedule::scheduleDescription()
{
    QFETCH(MirrorJob, job);
    QFETCH(QString, description);
    QCOMPARE(::scheduleDescription(job), description);
}

QTEST_APPLESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
