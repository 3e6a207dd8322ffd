/*
 * Tests ScheduleWords, which turns schedule words such as "mon-fri 08:00" or "every 2h" into an
 * interval or a list of ScheduleRule, and words(job) for the reverse. Parsed set times are checked
 * twice: against the stored rule texts, and against the slots the job really fires in one week by
 * upcomingRuns, so a rule that fires more than was written is caught. Refusals compare the exact
 * reason text. The read-back rows require that words(job) parses back to the same schedule, and a
 * last test checks that applyTo changes only the schedule of the parsed mode.
 */
#include "model/schedule.h"
#include "model/schedulewords.h"

#include <QtTest>

using Slots = QSet<QString>;

// Lets MirrorJob be a QTest data column.
Q_DECLARE_METATYPE(MirrorJob)

class TestScheduleWords : public QObject
{
    Q_OBJECT

private slots:
    void intervals_data();
    void intervals();
    void setTimesFireExactlyAsWritten_data();
    void setTimesFireExactlyAsWritten();
    void refusals_data();
    void refusals();
    void wordsReadBack_data();
    void wordsReadBack();
    void applyKeepsTheOtherSchedule();
};

namespace {

// Indexed by QDate::dayOfWeek() minus one, Monday first.
const char *const kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// "mon 08:00" for every day of `days` (1 Monday .. 7 Sunday) and every time.
Slots slotsAt(const QList<int> &days, const QStringList &times)
{
    Slots result;
    for (int day : days) {
        for (const QString &time : times)
            result.insert(QLatin1String(kDays[day - 1]) + QLatin1Char(' ') + time);
    }
    return result;
}

// Minute-of-day values from first to last inclusive, written as HH:mm. For example, 480 to 1080 by
// 30 gives 08:00 through 18:00, 21 times.
QStringList everyMinutes(int firstMinute, int lastMinute, int step)
{
    QStringList times;
    for (int m = firstMinute; m <= lastMinute; m += step)
        times.append(QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0')));
    return times;
}

const QList<int> kWeek = {1, 2, 3, 4, 5, 6, 7};
const QList<int> kWorkdays = {1, 2, 3, 4, 5};

// When the job fires in a week without a change of clocks, by the program's
// own schedule computation.
Slots firesInAWeek(const MirrorJob &job)
{
    // 2025-01-06 is a Monday, so the slots cover exactly one Monday-to-Sunday week.
    const QDateTime monday(QDate(2025, 1, 6), QTime(0, 0));
    const QDateTime nextMonday = monday.addDays(7);
    Slots result;
    // Starting two minutes before midnight keeps a Monday 00:00 slot outside the 30-second margin,
    // so it is counted. 5000 runs is well above what any row fires in a week. The runs come in
    // increasing order, so the first one at or past next Monday ends the loop.
    for (const QDateTime &run : upcomingRuns(job, QDateTime(), monday.addSecs(-120), 5000)) {
        if (run >= nextMonday)
            break;
        result.insert(QLatin1String(kDays[run.date().dayOfWeek() - 1]) + QLatin1Char(' ')
                      + run.time().toString(QStringLiteral("HH:mm")));
    }
    return result;
}

QStringList ruleTexts(const QList<ScheduleRule> &rules)
{
    QStringList texts;
    for (const ScheduleRule &rule : rules)
        texts.append(ruleToString(rule));
    return texts;
}

} // namespace

void TestScheduleWords::intervals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minutes");

    // Units may be m, min or minutes, h or hours, and d. Every hour, hourly, every day and daily
    // need no number, and case and surrounding blanks do not matter. The last two rows pin the
    // bounds: 1 minute gives kMinIntervalMins and 10080 minutes gives kMaxIntervalMins.
    QTest::newRow("minutes, short") << "every 15m" << 15;
    QTest::newRow("min") << "every 15 min" << 15;
    QTest::newRow("minutes") << "every 90 minutes" << 90;
    QTest::newRow("hours, short") << "every 2h" << 120;
    QTest::newRow("hours") << "every 2 hours" << 120;
    QTest::newRow("one hour") << "every hour" << 60;
    QTest::newRow("hourly") << "hourly" << 60;
    QTest::newRow("every day") << "every day" << 1440;
    QTest::newRow("daily alone") << "daily" << 1440;
    QTest::newRow("days") << "every 7d" << 7 * 1440;
    QTest::newRow("capitals and blanks") << "  Every 30 MIN " << 30;
    QTest::newRow("lowest") << "every 1m" << kMinIntervalMins;
    QTest::newRow("highest") << "every 10080 minutes" << kMaxIntervalMins;
}

void TestScheduleWords::intervals()
{
    QFETCH(QString, text);
    QFETCH(int, minutes);
    const ScheduleWords words = ScheduleWords::parse(text);
    QVERIFY2(words.isOk(), qPrintable(words.reason));
    QCOMPARE(words.mode, ScheduleMode::Interval);
    QCOMPARE(words.intervalMins, minutes);
}

void TestScheduleWords::setTimesFireExactlyAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rules"); // stored rule texts
    QTest::addColumn<Slots>("fires");

    // Days left out mean every day. Hour 3 is bit 3, hence the hour mask 8.
    QTest::newRow("daily") << "daily 03:00" << QStringList{"127:8:0"} << slotsAt(kWeek, {"03:00"});
    QTest::newRow("days left out") << "03:00" << QStringList{"127:8:0"} << slotsAt(kWeek, {"03:00"});
    // One rule would also fire at 08:30 and 12:00.
    QTest::newRow("two times, two rules") << "mon-fri 08:00,12:30" << QStringList{"31:256:0", "31:4096:30"}
                                          << slotsAt(kWorkdays, {"08:00", "12:30"});
    // 08:00 and 12:00 share minute 0 and join one rule with hours 8 and 12 (256 + 4096 = 4352).
    // 12:30 needs a rule of its own.
    QTest::newRow("times sharing a minute share a rule")
        << "daily 08:00,12:00,12:30" << QStringList{"127:4352:0", "127:4096:30"}
        << slotsAt(kWeek, {"08:00", "12:00", "12:30"});
    // Hours 8 and 17 have the same minutes {15, 45}, so one rule with hours 256 + 131072 covers
    // all four times.
    QTest::newRow("minutes at the same hours share a rule")
        << "daily 08:15,08:45,17:15,17:45" << QStringList{"127:131328:15+45"}
        << slotsAt(kWeek, {"08:15", "08:45", "17:15", "17:45"});
    QTest::newRow("weekend") << "sat,sun 10:30" << QStringList{"96:1024:30"} << slotsAt({6, 7}, {"10:30"});
    // 29 is Monday + Wednesday + Thursday + Friday (1 + 4 + 8 + 16). A one-digit hour is accepted.
    QTest::newRow("list and range of days, short hour") << "mon,wed-fri 8:05" << QStringList{"29:256:5"}
                                                        << slotsAt({1, 3, 4, 5}, {"08:05"});
    QTest::newRow("whole names, any case, blanks") << "Monday , WEDNESDAY - friday 08:05"
                                                   << QStringList{"29:256:5"} << slotsAt({1, 3, 4, 5}, {"08:05"});
    // fri-mon runs through Sunday: 16 + 32 + 64 + 1 = 113. Hour 23 is bit 23.
    QTest::newRow("range wrapping past Sunday") << "fri-mon 23:59" << QStringList{"113:8388608:59"}
                                                << slotsAt({5, 6, 7, 1}, {"23:59"});
    QTest::newRow("weekdays and weekends") << "weekdays 07:00; weekends 09:00"
                                           << QStringList{"31:128:0", "96:512:0"}
                                           << (slotsAt(kWorkdays, {"07:00"}) + slotsAt({6, 7}, {"09:00"}));
    QTest::newRow("several rules") << "mon-fri 08:00; sat,sun 10:30;" << QStringList{"31:256:0", "96:1024:30"}
                                   << (slotsAt(kWorkdays, {"08:00"}) + slotsAt({6, 7}, {"10:30"}));
    // :00 falls at hours 8 to 18 (bits 8–18, 524032). :30 falls only at 8 to 17 (261888), because
    // 18:30 is past the end.
    QTest::newRow("range every 30m") << "daily 08:00-18:00 every 30m" << QStringList{"127:524032:0", "127:261888:30"}
                                     << slotsAt(kWeek, everyMinutes(8 * 60, 18 * 60, 30));
    // Every hour from 8 to 17 has all four quarter hours, so one rule covers the range.
    QTest::newRow("range every 15m, one rule") << "mon-fri 08:00-17:45 every 15 min"
                                               << QStringList{"31:261888:0+15+30+45"}
                                               << slotsAt(kWorkdays, everyMinutes(8 * 60, 17 * 60 + 45, 15));
    // Steps of 40 minutes give 09:10, 09:50 and 10:30, and 11:10 is past the end. Hour 9 gets {10,
    // 50} and hour 10 gets {30}.
    QTest::newRow("range ends between steps") << "daily 09:10-11:00 every 40m" << QStringList{"127:512:10+50", "127:1024:30"}
                                              << slotsAt(kWeek, {"09:10", "09:50", "10:30"});
    // Even hours 0 to 22 form 0x555555, which is 5592405. The separate 23:30 is its own rule.
    QTest::newRow("range every 2h and a time") << "sun 23:30,00:00-23:00 every 2h"
                                               << QStringList{"64:5592405:0", "64:8388608:30"}
                                               << slotsAt({7}, everyMinutes(0, 22 * 60, 120) << "23:30");
    // Text in the stored rule form is taken as that rule.
    QTest::newRow("stored rule text") << "31:256:0+30" << QStringList{"31:256:0+30"}
                                      << slotsAt(kWorkdays, {"08:00", "08:30"});
}

void TestScheduleWords::setTimesFireExactlyAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rules);
    QFETCH(Slots, fires);
    const ScheduleWords words = ScheduleWords::parse(text);
    QVERIFY2(words.isOk(), qPrintable(words.reason));
    QCOMPARE(words.mode, ScheduleMode::AtSetTimes);
    QCOMPARE(ruleTexts(words.rules), rules);

    MirrorJob job;
    words.applyTo(job);
    const Slots fired = firesInAWeek(job);
    // Both set differences must be empty, so the job fires at exactly the written slots. As lists
    // they show any extra or missing slot when the test fails.
    QCOMPARE(QStringList((fired - fires).values()), QStringList());
    QCOMPARE(QStringList((fires - fired).values()), QStringList());
}

void TestScheduleWords::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    // Reasons are compared word for word, so any change of wording must change these rows.
    QTest::newRow("nothing") << " ; " << "No schedule given: write, for example, every 15m or mon-fri 08:00.";
    QTest::newRow("every alone") << "every" << "'every' needs a length of time, such as every 15m or every 2h.";
    QTest::newRow("unknown unit") << "every 15 fortnights" << "'15 fortnights' is not a length of time such as 15m, 2h or 1d.";
    QTest::newRow("no unit") << "every 15" << "'15' is not a length of time such as 15m, 2h or 1d.";
    QTest::newRow("zero") << "every 0m" << "'every 0m' is not from 1 minute to 7 days.";
    QTest::newRow("longer than a week") << "every 8d" << "'every 8d' is not from 1 minute to 7 days.";
    QTest::newRow("interval with set times") << "every 2h; mon 08:00"
                                             << "'every 2h' is an interval: it is written alone, never with set times.";
    QTest::newRow("unknown word") << "tomorrow 08:00"
                                  << "'tomorrow' is not a day (mon to sun), a range of days (mon-fri), daily, weekdays "
                                     "or weekends.";
    QTest::newRow("misspelt day in a list") << "mon,fry 08:00"
                                            << "'fry' is not a day (mon to sun), a range of days (mon-fri), daily, "
                                               "weekdays or weekends.";
    QTest::newRow("open range of days") << "sat-,sun 08:00"
                                        << "'sat-' is not a day (mon to sun), a range of days (mon-fri), daily, "
                                           "weekdays or weekends.";
    QTest::newRow("days without time") << "mon-fri" << "'mon-fri' needs a time, such as mon-fri 08:00.";
    QTest::newRow("hour out of range") << "daily 24:00"
                                       << "'24:00' is not a time of day (00:00 to 23:59) or a range of times "
                                          "(08:00-18:00).";
    QTest::newRow("minute out of range") << "daily 08:60"
                                         << "'08:60' is not a time of day (00:00 to 23:59) or a range of times "
                                            "(08:00-18:00).";
    // A one-digit minute is refused, though a one-digit hour is accepted.
    QTest::newRow("one-digit minute") << "daily 8:5"
                                      << "'8:5' is not a time of day (00:00 to 23:59) or a range of times "
                                         "(08:00-18:00).";
    QTest::newRow("bad time in a list") << "mon 08:00,noon"
                                        << "'noon' is not a time of day (00:00 to 23:59) or a range of times "
                                           "(08:00-18:00).";
    QTest::newRow("range backwards") << "daily 18:00-08:00 every 1h"
                                     << "'18:00-08:00' ends before it starts: a range of times stays within one day.";
    QTest::newRow("range without step") << "daily 08:00-18:00" << "'08:00-18:00' needs a step, such as 08:00-18:00 every 30m.";
    QTest::newRow("step without range") << "daily 08:00 every 30m"
                                        << "'every' after '08:00' needs a range of times, such as 08:00-18:00 every 30m.";
    QTest::newRow("bad step") << "daily 08:00-18:00 every often" << "'often' is not a step within a day, such as 30m or 2h.";
    QTest::newRow("step of a day") << "daily 08:00-18:00 every 1d" << "'1d' is not a step within a day, such as 30m or 2h.";
    QTest::newRow("trailing word") << "mon 08:00 sharp" << "'sharp' is not understood after 'mon 08:00'.";
    // Later rules are checked too, and the reason names only the faulty part.
    QTest::newRow("second rule bad") << "mon 08:00; sat 25:00"
                                     << "'25:00' is not a time of day (00:00 to 23:59) or a range of times "
                                        "(08:00-18:00).";
}

void TestScheduleWords::refusals()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const ScheduleWords words = ScheduleWords::parse(text);
    QCOMPARE(words.outcome, ScheduleWordsOutcome::Invalid);
    QCOMPARE(words.reason, reason);
}

namespace {
// A job in interval mode. The rules are left at their default.
MirrorJob intervalJob(int minutes)
{
    MirrorJob job;
    job.scheduleMode = ScheduleMode::Interval;
    job.intervalMins = minutes;
    return job;
}

// The rules are cleared first, so the job holds exactly the given rule texts, whatever a default
// MirrorJob carries.
MirrorJob rulesJob(const QStringList &ruleTexts)
{
    MirrorJob job;
    job.scheduleMode = ScheduleMode::AtSetTimes;
    job.rules.clear();
    for (const QString &text : ruleTexts)
        job.rules.append(ruleFromString(text));
    return job;
}
} // namespace

void TestScheduleWords::wordsReadBack_data()
{
    QTest::addColumn<MirrorJob>("job");
    QTest::addColumn<QString>("words");

    // Intervals read back in m unless they are whole hours or whole days: 90 stays 90m, 120
    // becomes 2h, and the maximum becomes 7d.
    QTest::newRow("minutes") << intervalJob(15) << "every 15m";
    QTest::newRow("odd minutes") << intervalJob(90) << "every 90m";
    QTest::newRow("hours") << intervalJob(120) << "every 2h";
    QTest::newRow("days") << intervalJob(kMaxIntervalMins) << "every 7d";
    QTest::newRow("two times on workdays") << rulesJob({"31:256:0", "31:4096:30"}) << "mon-fri 08:00,12:30";
    // One part would read back as one rule: two it stays.
    QTest::newRow("same days, rules one part cannot make") << rulesJob({"31:256:0", "31:256:30"})
                                                         << "mon-fri 08:00; mon-fri 08:30";
    QTest::newRow("same days apart") << rulesJob({"31:256:0", "96:256:0", "31:4096:30"})
                                     << "mon-fri 08:00; sat,sun 08:00; mon-fri 12:30";
    // One rule with hours 8 and 12 and minutes 0 and 30 lists all four times.
    QTest::newRow("one rule, several times") << rulesJob({"31:4352:0+30"}) << "mon-fri 08:00,08:30,12:00,12:30";
    QTest::newRow("all days") << rulesJob({"127:8:0"}) << "daily 03:00";
    QTest::newRow("two days listed, three a range") << rulesJob({"96:1024:30", "29:256:5"})
                                                    << "sat,sun 10:30; mon,wed-fri 08:05";
    // 113 reads as Monday plus a range from Friday to Sunday, not as a range wrapping past Sunday.
    QTest::newRow("days around the week's end") << rulesJob({"113:1:0"}) << "mon,fri-sun 00:00";
    // Times spaced evenly within a day read back as a range with a step.
    QTest::newRow("evenly spaced times") << rulesJob({"31:261888:0+15+30+45"}) << "mon-fri 08:00-17:45 every 15m";
    QTest::newRow("every hour of a day") << rulesJob({"64:16777215:0"}) << "sun 00:00-23:00 every 1h";
    QTest::newRow("every other hour") << rulesJob({"1:5592405:0"}) << "mon 00:00-22:00 every 2h";
    // A rule with no days keeps its stored text, so it survives being read back.
    QTest::newRow("unusable rule as stored text") << rulesJob({"0:256:0", "127:256:0"}) << "0:256:0; daily 08:00";
}

void TestScheduleWords::wordsReadBack()
{
    QFETCH(MirrorJob, job);
    QFETCH(QString, words);
    QCOMPARE(ScheduleWords::words(job), words);

    // The words must parse back without a reason.
    const ScheduleWords read = ScheduleWords::parse(words);
    QVERIFY2(read.isOk(), qPrintable(read.reason));
    // Starts from the other mode with the other schedule's value changed, so
    // only what the words set can make the two alike.
    MirrorJob back = job;
    // The mode is switched and the other schedule's value changed, so the comparisons below pass
    // only through what applyTo sets.
    if (job.scheduleMode == ScheduleMode::Interval) {
        back.scheduleMode = ScheduleMode::AtSetTimes;
        back.intervalMins = 1;
    } else {
        back.scheduleMode = ScheduleMode::Interval;
        back.rules.clear();
    }
    read.applyTo(back);
    QCOMPARE(back.scheduleMode, job.scheduleMode);
    QCOMPARE(back.intervalMins, job.intervalMins);
    QCOMPARE(ruleTexts(back.rules), ruleTexts(job.rules));
    // sameSchedule must agree with the field comparisons above.
    QVERIFY(sameSchedule(back, job));
}

// applyTo sets the mode and the parsed schedule only. An interval leaves the rules alone, and set
// times replace the rules but keep intervalMins. "sat 10:00" gives days 32 and hour bit 10 (1024).
void TestScheduleWords::applyKeepsTheOtherSchedule()
{
    MirrorJob job = rulesJob({"31:256:0"});
    job.intervalMins = 45;
    ScheduleWords::parse(QStringLiteral("every 2h")).applyTo(job);
    QCOMPARE(job.scheduleMode, ScheduleMode::Interval);
    QCOMPARE(job.intervalMins, 120);
    QCOMPARE(ruleTexts(job.rules), QStringList{"31:256:0"});

    ScheduleWords::parse(QStringLiteral("sat 10:00")).applyTo(job);
    QCOMPARE(job.scheduleMode, ScheduleMode::AtSetTimes);
    QCOMPARE(job.intervalMins, 120);
    QCOMPARE(ruleTexts(job.rules), QStringList{"32:1024:0"});
}

QTEST_GUILESS_MAIN(TestScheduleWords)
#include "tst_schedulewords.moc"
