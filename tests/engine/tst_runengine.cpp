/*
 * Drives RunEngine through its public calls and signals: scheduling under AUTO, the one-at-a-time
 * run queue, stops, edits and removals during a run, reloading the settings file, dry runs,
 * connection tests and certificate trust. Each test builds a Rig. The Rig owns the AppSettings the
 * engine works on, swaps the engine's clock for a value the test moves by hand, and records every
 * runStarted, runFinished, runEnded and log signal in order. A test typically moves the clock,
 * calls tick() or runJob(), and then polls the event loop through waitForRunsEnded until the
 * worker's runs are over. Only then does it check run state, results, the history and the saved
 * settings file. init() gives each test function its own settings file and an empty temporary
 * local folder.
 */
#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "model/appsettings.h"
#include "model/schedule.h"

#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "scopedtimezone.h"
#include "scriptedftpserver.h"
#include "silentserver.h"
#include "testcertificate.h"

#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

// Registers FtpTestServer::Kind with the meta-type system so it can serve as a column type in
// changedCertificateOnARealServer_data.
Q_DECLARE_METATYPE(FtpTestServer::Kind)

#include <memory>

namespace {

// Points the job at the loopback address and leaves its id unset; the tests read ids back only
// after the engine has the job. The one-second default timeout makes runs against a refusing port
// end quickly.
MirrorJob makeJob(const QString &name, quint16 port, const QString &localDir, int timeoutMs = 1000)
{
    MirrorJob job;
    job.name = name;
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = port;
    job.config.localDir = localDir;
    job.config.timeoutMs = timeoutMs;
    return job;
}

// A job whose last run, as the settings file of an earlier version tells,
// ended at `finished`.
void setStoredLastRun(MirrorJob &job, const QDateTime &finished)
{
    // AUTO counts the first interval from this finished time, as the due times traced in
    // autoArmsEnabledRunnableJobs show.
    job.storedResult.finished = finished;
    // A non-empty summary line goes with the time; no test here reads its text.
    job.storedResult.line = QStringLiteral("1 NEW");
}

QDateTime utc(const char *text)
{
    // Parses ISO 8601 text and converts it to UTC, so expected due times compare against
    // nextDue.toUTC() in the same time spec.
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toUTC();
}

// The engine under test with the settings it works on, a clock the test
// sets, and a record of what it reported.
struct Rig
{
    // The engine is built on this object. Rig::id reads ids from settings.jobs, so every test
    // relies on the engine having filled them in here.
    AppSettings settings;
    std::unique_ptr<RunEngine> engine;
    // The lambda passed to setClock returns this member, so assigning it moves the engine's notion
    // of now at once, without waiting. It starts at the real current time.
    QDateTime clock = QDateTime::currentDateTime();
    QStringList started;                      // job ids in the order their runs started
    QList<QPair<QString, MirrorResult>> results; // job id and result, in order
    // Counts runEnded signals. These also arrive for runs that give no runFinished, such as a
    // removed job's run or a by-hand run held on a certificate question.
    int runsEnded = 0;
    QStringList logLines;

    // Every lambda captures this, so a Rig must stay where it was built for as long as its engine
    // lives. heldRunLandsOnlyOnTheAnswer keeps one on the heap so it can destroy it mid-test.
    explicit Rig(const QList<MirrorJob> &jobs)
    {
        settings.jobs = jobs;
        engine = std::make_unique<RunEngine>(settings);
        engine->setClock([this] { return clock; });
        QObject::connect(engine.get(), &RunEngine::runStarted, [this](const QString &id) { started.append(id); });
        QObject::connect(engine.get(), &RunEngine::runFinished,
                         [this](const QString &id, const MirrorResult &result) { results.append({id, result}); });
        QObject::connect(engine.get(), &RunEngine::runEnded, [this] { ++runsEnded; });
        QObject::connect(engine.get(), &RunEngine::log,
                         [this](const QString &line, LogLevel) { logLines.append(line); });
    }

    // Looks up by position in settings.jobs. Positions shift once a job is removed, so tests that
    // remove jobs copy the ids into locals first.
    QString id(int index) const { return settings.jobs.at(index).id; }
    // Dereferences the engine's lookup without a check, so jobId must name an existing job.
    const MirrorJob &job(const QString &jobId) const { return *engine->job(jobId); }
    // Polls every 20 ms with QTest::qWait, which runs the event loop so the worker's queued
    // signals arrive. count is the running total of runEnded since the Rig was built, not a number
    // of new ends; that is why some callers pass rig.runsEnded + 1. Returns false if the timeout
    // passes first (default ten seconds).
    bool waitForRunsEnded(int count, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (runsEnded < count && timer.elapsed() < timeoutMs)
            QTest::qWait(20);
        return runsEnded >= count;
    }
    // Returns the message of the first result recorded for the job. If there is none, it returns a
    // marker text so a QVERIFY2 failure shows that no result arrived.
    QString resultMessageOf(const QString &jobId) const
    {
        for (const auto &[id, result] : results) {
            if (id == jobId)
                return result.message;
        }
        return QStringLiteral("(no result)");
    }
};

} // namespace

// Qt Test runs these slots in declaration order. Each *_data slot supplies the rows for the test
// slot of the same name.
class TestRunEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void autoArmsEnabledRunnableJobs();
    void autoNeedsAJob();
    void tickQueuesDueJobsInListOrder();
    void intervalCountsFromTheEndOfTheRun();
    void weeklyRuleAcrossDaylightSaving_data();
    void weeklyRuleAcrossDaylightSaving();
    void queueRunsOneAtATimeInOrder();
    void runAllQueuesEnabledJobs();
    void stop_data();
    void stop();
    void stopAllEmptiesTheQueue();
    void aStoppedRunLeavesLaterTestsAlone();
    void editWhileRunningAndQueued();
    void removeWhileRunningAndQueued();
    void editDisablingAJobDisarmsIt();
    void jobsWithoutIdsGetStableOnes();
    void reloadTakesTheEditedFile();
    void dryRunLeavesNoTrace();
    void resultsComeBackFromTheHistory();
    void lastRunFromTheHistoryOrTheStoredKeys();
    void movedLocalFolderIsAccepted_data();
    void movedLocalFolderIsAccepted();
    void connectionTest();
    void certificateTrustAcrossRuns();
    void certificateQuestionAfterATest();
    void heldRunLandsOnlyOnTheAnswer_data();
    void heldRunLandsOnlyOnTheAnswer();
    void changedCertificateOnARealServer_data();
    void changedCertificateOnARealServer();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> local;
};

// Qt Test calls init before each test function, so each one starts with empty isolated settings
// and an empty local folder.
void TestRunEngine::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    local = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(local->isValid());
}

void TestRunEngine::cleanup()
{
    // Releases the two in the reverse of the order init created them.
    local.reset();
    isolated.reset();
}

void TestRunEngine::autoArmsEnabledRunnableJobs()
{
    // Nothing connects to port 21 here: the test checks only due times and never calls tick().
    MirrorJob hourly = makeJob(QStringLiteral("Hourly"), 21, local->path());
    MirrorJob quarter = makeJob(QStringLiteral("Quarter"), 21, local->path());
    quarter.intervalMins = 15;
    MirrorJob disabled = makeJob(QStringLiteral("Disabled"), 21, local->path());
    disabled.enabled = false;
    MirrorJob hostless = makeJob(QStringLiteral("Hostless"), 21, local->path());
    hostless.config.host.clear();
    // A fixed start date and time keep the due-time checks independent of the real clock.
    const QDateTime start(QDate(2026, 6, 1), QTime(10, 0));
    for (MirrorJob *job : {&hourly, &quarter, &disabled, &hostless})
        setStoredLastRun(*job, start.addSecs(-600));
    Rig rig({hourly, quarter, disabled, hostless});
    rig.clock = start;

    QVERIFY(rig.engine->setAuto(true));
    QVERIFY(rig.engine->isAuto());
    QCOMPARE(rig.logLines.last(), QStringLiteral("AUTO on: 2 jobs scheduled."));
    // Worked: Hourly sets no interval, and its due time of start + 3000 s is its last run at -600
    // s plus 3600 s. Disabled and Hostless are not armed, which is why the log counts two jobs.
    QCOMPARE(rig.engine->runState(rig.id(0)).nextDue, start.addSecs(3000));
    // Quarter's 15 minutes give -600 + 900 = start + 300 s, the earliest due time, so nextDueJobId
    // reports it.
    QCOMPARE(rig.engine->runState(rig.id(1)).nextDue, start.addSecs(300));
    QVERIFY(!rig.engine->runState(rig.id(2)).nextDue.isValid());
    QVERIFY(!rig.engine->runState(rig.id(3)).nextDue.isValid());
    QCOMPARE(rig.engine->nextDueJobId(), rig.id(1));

    // Enabling a job while AUTO is on arms it; disabling disarms it.
    QVERIFY(rig.engine->setJobEnabled(rig.id(2), true));
    // The re-enabled job's due time also comes from its stored last run: -600 + 3600 = start +
    // 3000 s, not counted from the clock.
    QCOMPARE(rig.engine->runState(rig.id(2)).nextDue, start.addSecs(3000));
    QVERIFY(rig.engine->setJobEnabled(rig.id(1), false));
    QVERIFY(!rig.engine->runState(rig.id(1)).nextDue.isValid());
    // With Quarter disarmed, indexes 0 and 2 both fall due at start + 3000 s, and index 0 is the
    // one reported.
    QCOMPARE(rig.engine->nextDueJobId(), rig.id(0));

    // Turning AUTO off clears every job's due time, and no job is left to report.
    QVERIFY(rig.engine->setAuto(false));
    QCOMPARE(rig.logLines.last(), QStringLiteral("AUTO off."));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!rig.engine->runState(rig.id(i)).nextDue.isValid());
    QVERIFY(rig.engine->nextDueJobId().isEmpty());
}

void TestRunEngine::autoNeedsAJob()
{
    Rig rig({});
    // With no jobs at all, AUTO stays off and nothing is logged.
    QVERIFY(!rig.engine->setAuto(true));
    QVERIFY(!rig.engine->isAuto());
    QVERIFY(rig.logLines.isEmpty());
}

void TestRunEngine::tickQueuesDueJobsInListOrder()
{
    // Runs against this port fail with a connection error, as resultsComeBackFromTheHistory
    // checks, so each queued run ends well inside waitForRunsEnded's limit.
    const quint16 refused = refusingPort();
    MirrorJob first = makeJob(QStringLiteral("First"), refused, local->path());
    first.intervalMins = 30;
    MirrorJob second = makeJob(QStringLiteral("Second"), refused, local->path());
    second.intervalMins = 10;
    MirrorJob later = makeJob(QStringLiteral("Later"), refused, local->path());
    later.intervalMins = 120;
    const QDateTime start(QDate(2026, 6, 1), QTime(10, 0));
    for (MirrorJob *job : {&first, &second, &later})
        setStoredLastRun(*job, start);
    Rig rig({first, second, later});
    rig.clock = start;
    QVERIFY(rig.engine->setAuto(true));

    // Just before the first due time nothing starts.
    rig.clock = start.addSecs(599);
    // At +599 s the clock is one second short of Second's +600 s due time, so nothing starts.
    rig.engine->tick();
    QVERIFY(rig.started.isEmpty());
    QVERIFY(!rig.engine->isRunning());

    // Both overdue jobs go in list order; the third waits for its time.
    rig.clock = start.addSecs(45 * 60);
    // At +2700 s, First (+1800 s) and Second (+600 s) are both overdue. First starts because it is
    // earlier in the list, although Second was due sooner. Later (+7200 s) is not yet due.
    rig.engine->tick();
    QCOMPARE(rig.started, QStringList{rig.id(0)});
    QVERIFY(rig.engine->runState(rig.id(1)).queued);
    // These runs were queued by the schedule, not by hand.
    QVERIFY(!rig.engine->runningByHand());
    // A tick while they wait queues nothing twice.
    rig.engine->tick();
    // A job that is already running or queued is not queued again by a further tick.
    QCOMPARE(rig.engine->queuedCount(), 1);

    QVERIFY(rig.waitForRunsEnded(2));
    // Second starts only after First's run ends, and the two runEnded signals cover both runs.
    QCOMPARE(rig.started, (QStringList{rig.id(0), rig.id(1)}));
    QVERIFY(!rig.engine->runState(rig.id(2)).running);
    QVERIFY(!rig.engine->runState(rig.id(2)).queued);
    // Later was left alone: its due time is still its stored last run plus 120 minutes.
    QCOMPARE(rig.engine->runState(rig.id(2)).nextDue, start.addSecs(120 * 60));
}

void TestRunEngine::intervalCountsFromTheEndOfTheRun()
{
    MirrorJob job = makeJob(QStringLiteral("Every ten"), refusingPort(), local->path());
    job.intervalMins = 10;
    const QDateTime start(QDate(2026, 6, 1), QTime(10, 0));
    // The last run was at start, so with a 10-minute interval the job falls due at +600 s.
    setStoredLastRun(job, start);
    Rig rig({job});
    rig.clock = start;
    QVERIFY(rig.engine->setAuto(true));

    rig.clock = start.addSecs(599);
    rig.engine->tick();
    QVERIFY(rig.started.isEmpty());
    rig.clock = start.addSecs(600);
    rig.engine->tick();
    // At exactly +600 s the run starts on this tick.
    QVERIFY(rig.engine->runState(rig.id(0)).running);
    // While it runs it is not armed: it cannot be queued a second time.
    QVERIFY(!rig.engine->runState(rig.id(0)).nextDue.isValid());
    // The run takes three minutes by this clock.
    rig.clock = start.addSecs(780);
    // The clock moves to +780 s before the run ends, so the finished time the engine records is
    // read from the clock at the run's end.
    QVERIFY(rig.waitForRunsEnded(1));

    QCOMPARE(rig.engine->lastRun(rig.id(0))->finished, start.addSecs(780));
    // Worked: the next due time is 780 + 600 = 1380 s after start. It is counted from the finish,
    // not from the +600 s due time.
    QCOMPARE(rig.engine->runState(rig.id(0)).nextDue, start.addSecs(780 + 600));
}

void TestRunEngine::weeklyRuleAcrossDaylightSaving_data()
{
    // Each row gives a zone, the moment AUTO is switched on, and in UTC the first and the
    // following due time. In the first row, 29 March is a Sunday and Berlin has no 02:30 that
    // night. The run moves to 03:30 CEST, which is 01:30 UTC, and the next Sunday's 02:30 CEST is
    // 00:30 UTC.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("armedAt");
    QTest::addColumn<QDateTime>("firstDue");
    QTest::addColumn<QDateTime>("nextDue");

    // Sundays at 02:30 local time.
    QTest::newRow("Berlin spring forward: 02:30 does not exist, runs at 03:30 CEST")
        << QByteArray("Europe/Berlin") << utc("2026-03-28T11:00:00Z") << utc("2026-03-29T01:30:00Z")
        << utc("2026-04-05T00:30:00Z");
    // On 25 October the hour 02:30 occurs twice, first in CEST at 00:30 UTC and then in CET. Only
    // the first counts. A week later, 02:30 CET is 01:30 UTC.
    QTest::newRow("Berlin fall back: the first 02:30 only")
        << QByteArray("Europe/Berlin") << utc("2026-10-24T10:00:00Z") << utc("2026-10-25T00:30:00Z")
        << utc("2026-11-01T01:30:00Z");
    // On 8 March New York skips 02:30, so the run is at 03:30 EDT, 07:30 UTC. On 15 March, 02:30
    // EDT is 06:30 UTC.
    QTest::newRow("New York spring forward")
        << QByteArray("America/New_York") << utc("2026-03-07T17:00:00Z") << utc("2026-03-08T07:30:00Z")
        << utc("2026-03-15T06:30:00Z");
}

void TestRunEngine::weeklyRuleAcrossDaylightSaving()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, armedAt);
    QFETCH(QDateTime, firstDue);
    QFETCH(QDateTime, nextDue);
    const ScopedTimeZone timeZone(zone);

    MirrorJob job = makeJob(QStringLiteral("Sundays"), refusingPort(), local->path());
    job.scheduleMode = ScheduleMode::AtSetTimes;
    ScheduleRule sundays;
    // Going by the rows' comment, this rule means Sundays at 02:30: bit 6 of days, bit 2 of hours,
    // minute 30.
    sundays.days = 1 << 6;
    sundays.hours = 1 << 2;
    sundays.minutes = {30};
    job.rules = {sundays};
    Rig rig({job});
    // The clock is set in local time so the rule's day, hour and minute are read in the row's
    // zone. The job has no stored last run; its first due time follows from the rule and this
    // moment alone.
    rig.clock = armedAt.toLocalTime();
    QVERIFY(rig.engine->setAuto(true));
    QCOMPARE(rig.engine->runState(rig.id(0)).nextDue.toUTC(), firstDue);

    // A second early nothing happens, at the due time the run starts.
    rig.clock = firstDue.addSecs(-1).toLocalTime();
    // One second before the due time, the tick starts nothing.
    rig.engine->tick();
    QVERIFY(rig.started.isEmpty());
    rig.clock = firstDue.toLocalTime();
    rig.engine->tick();
    QCOMPARE(rig.started.size(), 1);
    // The run ends five seconds after its due time. The next due time is the following Sunday's
    // match, found across the clock change.
    rig.clock = firstDue.addSecs(5).toLocalTime();
    QVERIFY(rig.waitForRunsEnded(1));
    QCOMPARE(rig.engine->runState(rig.id(0)).nextDue.toUTC(), nextDue);
}

void TestRunEngine::queueRunsOneAtATimeInOrder()
{
    const quint16 refused = refusingPort();
    Rig rig({makeJob(QStringLiteral("A"), refused, local->path()), makeJob(QStringLiteral("B"), refused, local->path()),
             makeJob(QStringLiteral("C"), refused, local->path())});
    // The highest count of jobs in the running state seen at any runStarted. A value of one shows
    // the queue never lets runs overlap.
    int mostRunning = 0;
    QObject::connect(rig.engine.get(), &RunEngine::runStarted, [&] {
        int running = 0;
        for (const MirrorJob &job : rig.engine->jobs())
            running += rig.engine->runState(job.id).running ? 1 : 0;
        mostRunning = qMax(mostRunning, running);
    });

    // The jobs are requested in the order 2, 0, 1. The check on started below shows that by-hand
    // runs keep request order, not list order.
    QVERIFY(rig.engine->runJob(rig.id(2)));
    QVERIFY(rig.engine->runJob(rig.id(0)));
    QVERIFY(rig.engine->runJob(rig.id(1)));
    // Already running or queued: nothing is added.
    QVERIFY(!rig.engine->runJob(rig.id(2)));
    QVERIFY(!rig.engine->runJob(rig.id(0)));
    // An id that names no job is refused as well.
    QVERIFY(!rig.engine->runJob(QStringLiteral("no-such-job")));
    QVERIFY(rig.engine->runningByHand());
    // The first request runs at once, so two of the three wait.
    QCOMPARE(rig.engine->queuedCount(), 2);

    QVERIFY(rig.waitForRunsEnded(3));
    QCOMPARE(rig.started, (QStringList{rig.id(2), rig.id(0), rig.id(1)}));
    QCOMPARE(mostRunning, 1);
    // Each result is on its own job.
    QCOMPARE(rig.results.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Results arrive in the order the runs started.
        QCOMPARE(rig.results.at(i).first, rig.started.at(i));
        const std::optional<RunRecord> last = rig.engine->lastRun(rig.started.at(i));
        QVERIFY(last);
        // Every run hits the refusing port, so each recorded outcome is Failed.
        QCOMPARE(last->outcome, RunOutcome::Failed);
    }
    QVERIFY(!rig.engine->isRunning());
}

void TestRunEngine::runAllQueuesEnabledJobs()
{
    const quint16 refused = refusingPort();
    MirrorJob off = makeJob(QStringLiteral("Off"), refused, local->path());
    off.enabled = false;
    MirrorJob hostless = makeJob(QStringLiteral("Hostless"), refused, local->path());
    hostless.config.host.clear();
    Rig rig({makeJob(QStringLiteral("One"), refused, local->path()), off, hostless,
             makeJob(QStringLiteral("Two"), refused, local->path())});

    // Off is disabled and Hostless has no host, so only One and Two are queued. Hostless's skip is
    // logged with the reason.
    QCOMPARE(rig.engine->runAll(), 2);
    QVERIFY(rig.logLines.contains(QStringLiteral("'Hostless' has no FTP host set.")));
    QCOMPARE(rig.logLines.last(), QStringLiteral("Queued 2 jobs."));
    QVERIFY(rig.waitForRunsEnded(2));
    QCOMPARE(rig.started, (QStringList{rig.id(0), rig.id(3)}));

    // A rig whose only job is disabled: runAll queues nothing and says why.
    Rig none({off});
    QCOMPARE(none.engine->runAll(), 0);
    QCOMPARE(none.logLines.last(), QStringLiteral("No enabled jobs to run."));
}

// A stop names a job, and holds whether its run is still waiting in the
// queue, has been handed to the worker but not begun, or is under way.
void TestRunEngine::stop_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("queued") << "queued";
    QTest::newRow("starting") << "starting";
    QTest::newRow("running") << "running";
}

void TestRunEngine::stop()
{
    QFETCH(QString, when);
    // The server's accepted connections show up as its QTcpSocket children. The "running" row
    // counts them to know that the run has connected.
    SilentServer silent;
    // Time-outs far longer than the test waits: only the stop can end these runs.
    Rig rig({makeJob(QStringLiteral("First"), silent.serverPort(), local->path(), 60000),
             makeJob(QStringLiteral("Second"), silent.serverPort(), local->path(), 60000)});
    QSignalSpy connecting(rig.engine.get(), &RunEngine::connectionStatus);

    QVERIFY(rig.engine->runJob(rig.id(0)));
    QVERIFY(rig.engine->runJob(rig.id(1)));
    if (when == QLatin1String("queued")) {
        // Stopping a queued job only takes it out of the queue.
        rig.engine->stopJob(rig.id(1));
        QVERIFY(!rig.engine->runState(rig.id(1)).queued);
        QCOMPARE(rig.engine->queuedCount(), 0);
        QVERIFY(rig.engine->runState(rig.id(0)).running);
        // The first run goes on until it is stopped too.
        QTest::qWait(300);
        // After 300 ms no run has ended, which shows the queued job's stop left the running first
        // job alone.
        QCOMPARE(rig.runsEnded, 0);
        rig.engine->stopJob(rig.id(0));
        QVERIFY(rig.waitForRunsEnded(1, 5000));
        // The extra 200 ms give a second run time to show up in started if it had wrongly begun.
        QTest::qWait(200);
        QCOMPARE(rig.started, QStringList{rig.id(0)});
        // The job taken out of the queue never ran, so it has no last run.
        QVERIFY(!rig.engine->lastRun(rig.id(1)));
        return;
    }

    // The "running" row waits until the server holds the run's socket. The "starting" row stops
    // right after runJob, before the worker has connected.
    if (when == QLatin1String("running"))
        QTRY_VERIFY_WITH_TIMEOUT(silent.findChildren<QTcpSocket *>().size() == 1, 5000);
    rig.engine->stopJob(rig.id(0));
    QVERIFY(rig.waitForRunsEnded(1, 5000));
    QCOMPARE(rig.results.first().first, rig.id(0));
    // The stopped result carries the fixed message, and its log line appears exactly once.
    QVERIFY(rig.results.first().second.stopped());
    QCOMPARE(rig.results.first().second.message, QStringLiteral("Stopped at your request."));
    QCOMPARE(rig.logLines.count(QStringLiteral("[First] Stopped - 0 downloaded, 0 up to date.")), 1);
    // The stop belonged to that run only: the queued one starts and waits on.
    QTRY_COMPARE(rig.started, (QStringList{rig.id(0), rig.id(1)}));
    // 300 ms later the second run is still under way, so the first stop was not carried over to
    // it.
    QTest::qWait(300);
    QVERIFY(rig.engine->runState(rig.id(1)).running);
    rig.engine->stopJob(rig.id(1));
    QVERIFY(rig.waitForRunsEnded(2, 5000));
    QVERIFY(rig.results.last().second.stopped());
}

// A stop ends the run it names: a connection test after it, of another job,
// gets its own answer, not "Cancelled.".
void TestRunEngine::aStoppedRunLeavesLaterTestsAlone()
{
    SilentServer silent;
    ScriptedFtpServer healthy;
    healthy.setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n");
    Rig rig({makeJob(QStringLiteral("Stalled"), silent.serverPort(), local->path(), 60000),
             makeJob(QStringLiteral("Healthy"), healthy.port(), local->path())});
    QSignalSpy answers(rig.engine.get(), &RunEngine::testFinished);

    QVERIFY(rig.engine->runJob(rig.id(0)));
    // The stalled run is connected when stopAll ends it.
    QTRY_VERIFY_WITH_TIMEOUT(silent.findChildren<QTcpSocket *>().size() == 1, 5000);
    rig.engine->stopAll();
    QVERIFY(rig.waitForRunsEnded(1, 5000));
    QVERIFY(rig.results.first().second.stopped());

    // Two tests in a row: neither the first nor the later one gets the cancellation meant for the
    // stopped run.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(rig.engine->testJob(rig.id(1)));
        QVERIFY(answers.wait(5000));
        // testFinished carries the job id and then a TestOutcome. An itemCount of 1 matches the
        // single line of the scripted listing.
        const TestOutcome outcome = answers.last().at(1).value<TestOutcome>();
        QCOMPARE(outcome.stage, TestOutcome::Stage::Connected);
        QCOMPARE(outcome.itemCount, 1);
    }
}

void TestRunEngine::stopAllEmptiesTheQueue()
{
    SilentServer silent;
    Rig rig({makeJob(QStringLiteral("First"), silent.serverPort(), local->path(), 60000),
             makeJob(QStringLiteral("Second"), silent.serverPort(), local->path(), 60000)});
    // stopAll with nothing running or queued logs nothing.
    rig.engine->stopAll();
    QVERIFY(rig.logLines.isEmpty());

    rig.engine->runJob(rig.id(0));
    rig.engine->runJob(rig.id(1));
    rig.engine->stopAll();
    // The last log line names only the running job, and the waiting one is gone from the queue.
    QCOMPARE(rig.logLines.last(), QStringLiteral("Stopping 'First'..."));
    QCOMPARE(rig.engine->queuedCount(), 0);
    QVERIFY(rig.waitForRunsEnded(1, 5000));
    QTest::qWait(200);
    // Only the first job ever started; the second was dropped before its turn.
    QCOMPARE(rig.started, QStringList{rig.id(0)});
    QVERIFY(!rig.engine->isRunning());
}

// A running job's new settings are stored at once while its run goes on with
// the old ones; a queued job runs with its new settings. Each result lands on
// its own job.
void TestRunEngine::editWhileRunningAndQueued()
{
    SilentServer silent;
    const quint16 refused = refusingPort();
    // Both jobs use 1.5 s timeouts on a silent server. The running job's run ending by timeout is
    // what shows it kept its old port.
    Rig rig({makeJob(QStringLiteral("Busy"), silent.serverPort(), local->path(), 1500),
             makeJob(QStringLiteral("Waiting"), silent.serverPort(), local->path(), 1500)});
    rig.engine->runJob(rig.id(0));
    rig.engine->runJob(rig.id(1));

    // Copies the job, edits it and hands it back through updateJob, which finds the job by its id.
    MirrorJob busy = rig.job(rig.id(0));
    busy.name = QStringLiteral("Busy renamed");
    busy.config.port = refused;
    QVERIFY(rig.engine->updateJob(busy));
    MirrorJob waiting = rig.job(rig.id(1));
    waiting.name = QStringLiteral("Waiting renamed");
    waiting.config.port = refused;
    QVERIFY(rig.engine->updateJob(waiting));

    QCOMPARE(rig.job(rig.id(0)).name, QStringLiteral("Busy renamed"));
    QCOMPARE(rig.job(rig.id(0)).config.port, refused);
    AppSettings stored;
    // A fresh AppSettings reads the file, showing the edit was written at once, in the middle of
    // the run.
    stored.load();
    QCOMPARE(stored.jobs.at(0).name, QStringLiteral("Busy renamed"));
    QVERIFY(rig.engine->runState(rig.id(0)).running);
    QVERIFY(rig.engine->runState(rig.id(1)).queued);

    QVERIFY(rig.waitForRunsEnded(2));
    // The running job's run kept talking to the silent server until its
    // time-out; the queued one already used the refusing port.
    QVERIFY2(rig.resultMessageOf(rig.id(0)).contains(QLatin1String("Timed out")),
             qPrintable(rig.resultMessageOf(rig.id(0))));
    // The ":port " pattern in the queued job's message shows it connected to the refused port.
    QVERIFY2(rig.resultMessageOf(rig.id(1)).contains(QStringLiteral(":%1 ").arg(refused)),
             qPrintable(rig.resultMessageOf(rig.id(1))));
    // The queued run logs under its new name.
    QVERIFY(rig.logLines.contains(QStringLiteral("[Waiting renamed] Starting sync.")));
    // Each job's last run matches the result reported for that job, not the other's.
    QCOMPARE(rig.engine->lastRun(rig.id(0))->message, rig.resultMessageOf(rig.id(0)));
    QCOMPARE(rig.engine->lastRun(rig.id(1))->message, rig.resultMessageOf(rig.id(1)));
    QCOMPARE(rig.job(rig.id(0)).name, QStringLiteral("Busy renamed"));
}

// Removing a queued job takes it out of the queue; removing the running job
// stops its run and discards the result. The rest of the queue goes on, each
// result on its own job.
void TestRunEngine::removeWhileRunningAndQueued()
{
    SilentServer silent;
    const quint16 refused = refusingPort();
    // Running has a 60 s timeout on the silent server, so only its removal ends that run.
    Rig rig({makeJob(QStringLiteral("Running"), silent.serverPort(), local->path(), 60000),
             makeJob(QStringLiteral("Queued"), refused, local->path()),
             makeJob(QStringLiteral("Last"), refused, local->path())});
    QVERIFY(rig.engine->openHistory(RunHistory::defaultPath()));
    const QString running = rig.id(0);
    const QString queued = rig.id(1);
    const QString last = rig.id(2);
    // Running starts at once; Queued and Last wait.
    for (const QString &id : {running, queued, last})
        rig.engine->runJob(id);
    // What the running job's earlier runs learnt of its server goes with it.
    const QString memoryFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                 + QStringLiteral("/listings/");
    QVERIFY(QDir().mkpath(memoryFolder));
    for (const QString &id : {running, last}) {
        // Creates an empty file named by job id for Running and Last. Only Running's should be
        // deleted when it is removed.
        QFile memory(memoryFolder + id + QStringLiteral(".tsv"));
        QVERIFY(memory.open(QIODevice::WriteOnly));
    }

    QVERIFY(rig.engine->removeJob(queued));
    // Removing the queued job leaves one waiting: Last.
    QCOMPARE(rig.engine->queuedCount(), 1);
    QVERIFY(rig.engine->removeJob(running));
    // The engine reports no running job, though its worker is still busy.
    QVERIFY(rig.engine->runningJobId().isEmpty());
    QVERIFY(rig.engine->isRunning()); // until the worker has let go of it
    // Only Last remains in the engine.
    QCOMPARE(rig.engine->jobs().size(), 1);

    // Two runEnded signals: one for the removed run and one for Last. Only Last gives a
    // runFinished.
    QVERIFY(rig.waitForRunsEnded(2, 5000));
    QCOMPARE(rig.started, (QStringList{running, last}));
    QCOMPARE(rig.results.size(), 1);
    QCOMPARE(rig.results.first().first, last);
    QVERIFY(rig.engine->lastRun(last));
    // The removed job's stop is not logged under its name.
    QVERIFY(rig.logLines.filter(QStringLiteral("[Running] Stopped")).isEmpty());
    QVERIFY(!rig.engine->job(running));
    QVERIFY(!rig.engine->runState(running).running);
    QVERIFY(!QFile::exists(memoryFolder + running + QStringLiteral(".tsv")));
    QVERIFY(QFile::exists(memoryFolder + last + QStringLiteral(".tsv")));

    RunHistory history;
    QVERIFY(history.open(RunHistory::defaultPath()));
    // A separate RunHistory reads the file: the removed job left no run, and Last left one.
    QVERIFY(history.runsOf(running, -1).isEmpty());
    QCOMPARE(history.runsOf(last, -1).size(), 1);
    AppSettings stored;
    stored.load();
    // The saved settings hold only Last.
    QCOMPARE(stored.jobs.size(), 1);
    QCOMPARE(stored.jobs.first().id, last);
}

void TestRunEngine::editDisablingAJobDisarmsIt()
{
    // Nothing connects to port 21 here, since only arming is checked. The stored last run and the
    // clock are both the same real moment.
    MirrorJob job = makeJob(QStringLiteral("Job"), 21, local->path());
    const QDateTime ranAt = QDateTime::currentDateTime();
    setStoredLastRun(job, ranAt);
    Rig rig({job});
    rig.clock = ranAt;
    QVERIFY(rig.engine->setAuto(true));
    QVERIFY(rig.engine->runState(rig.id(0)).nextDue.isValid());

    MirrorJob edited = rig.job(rig.id(0));
    edited.enabled = false;
    QVERIFY(rig.engine->updateJob(edited));
    // Saving the job as disabled disarms it while AUTO stays on.
    QVERIFY(!rig.engine->runState(rig.id(0)).nextDue.isValid());

    edited.enabled = true;
    edited.intervalMins = 5;
    QVERIFY(rig.engine->updateJob(edited));
    // Re-enabled with a 5-minute interval, the job falls due at ranAt + 300 s. Its stored last run
    // equals the clock here.
    QCOMPARE(rig.engine->runState(rig.id(0)).nextDue, rig.clock.addSecs(300));

    edited.id = QStringLiteral("gone");
    // An id that no job has is refused.
    QVERIFY(!rig.engine->updateJob(edited));
}

void TestRunEngine::jobsWithoutIdsGetStableOnes()
{
    {
        QSettings file(isolated->filePath(), QSettings::IniFormat);
        // Writes the file directly with QSettings, giving two jobs with a name and host but no id,
        // as an older file would have.
        file.beginWriteArray(QStringLiteral("jobs"));
        for (int i = 0; i < 2; ++i) {
            file.setArrayIndex(i);
            file.setValue(QStringLiteral("name"), QStringLiteral("Old %1").arg(i));
            file.setValue(QStringLiteral("host"), QStringLiteral("ftp.example.com"));
        }
        file.endArray();
    }
    AppSettings settings;
    settings.load();
    RunEngine engine(settings);
    const QString first = engine.jobs().at(0).id;
    const QString second = engine.jobs().at(1).id;
    // Loading gives each job a non-empty id, and the two differ.
    QVERIFY(!first.isEmpty());
    QVERIFY(first != second);

    // The next change stores them, and they stay from then on.
    const QString added = engine.addJob(makeJob(QStringLiteral("New"), 21, local->path()));
    // A duplicate gets its own id, which makes four jobs in all.
    QVERIFY(engine.duplicateJob(first) != first);
    AppSettings reloaded;
    reloaded.load();
    QCOMPARE(reloaded.jobs.size(), 4);
    // The change saved the ids given to the old jobs, in their places.
    QCOMPARE(reloaded.jobs.at(0).id, first);
    QCOMPARE(reloaded.jobs.at(1).id, second);
    QCOMPARE(reloaded.jobs.at(2).id, added);
    // A second engine on the reloaded settings finds the same ids, and indexOf and job() agree
    // with them.
    RunEngine again(reloaded);
    QCOMPARE(again.jobs().at(0).id, first);
    QCOMPARE(again.indexOf(added), 2);
    QCOMPARE(again.job(second)->name, QStringLiteral("Old 1"));
}

// A run's result is in the history at once; the settings file need not be
// written for it to come back after a restart.
void TestRunEngine::resultsComeBackFromTheHistory()
{
    // Declared outside the block so it outlives the Rig.
    QString jobId;
    {
        Rig rig({makeJob(QStringLiteral("Job"), refusingPort(), local->path())});
        // The settings are saved before the run and not after, so the result found later must come
        // from the history.
        rig.settings.save();
        QVERIFY(rig.engine->openHistory(RunHistory::defaultPath()));
        jobId = rig.id(0);
        QVERIFY(rig.engine->runJob(jobId));
        QVERIFY(rig.waitForRunsEnded(1));
    }
    AppSettings settings;
    settings.load();
    // The file holds no stored result for the job.
    QVERIFY(!settings.jobs.first().storedResult.isValid());
    RunEngine engine(settings);
    QVERIFY(engine.openHistory(RunHistory::defaultPath()));
    const std::optional<RunRecord> last = engine.lastRun(jobId);
    QVERIFY(last);
    QCOMPARE(last->outcome, RunOutcome::Failed);
    // lastResultLine's text starts with the outcome in capitals and a middle dot.
    const QString line = lastResultLine(RunHistory::resultOf(*last));
    QVERIFY2(line.startsWith(QStringLiteral("FAILED · Cannot connect")), qPrintable(line));
    QVERIFY(last->message.startsWith(QLatin1String("Cannot connect")));
    QCOMPARE(engine.runsOf(jobId, 10).size(), 1);
}

// Each job's last result is the history's newest run; what an earlier
// version left in the settings file counts only where the history has
// nothing newer.
void TestRunEngine::lastRunFromTheHistoryOrTheStoredKeys()
{
    // One day back keeps every time in the past. History times are given in UTC and stored results
    // in local time; both are compared as instants.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    QList<MirrorJob> jobs;
    for (const char *name : {"Newer in history", "Newer in file", "Only in file", "Never ran"}) {
        jobs.append(makeJob(QString::fromLatin1(name), 21, local->path()));
        // Ids are set here because no engine has given any yet, and the history records need them
        // first.
        jobs.last().id = newJobId();
    }
    // Going by the checks below, the fields are the finished time, a success flag, the shown line
    // and the message.
    jobs[0].storedResult = {base.addSecs(300).toLocalTime(), true, QStringLiteral("old"), QString()};
    jobs[1].storedResult = {base.addSecs(1200).toLocalTime(), false, QStringLiteral("FAILED \u00B7 Refused"),
                            QStringLiteral("Cannot connect (Connection refused)")};
    jobs[2].storedResult = {base.toLocalTime(), true, QStringLiteral("kept"), QString()};
    {
        RunHistory history;
        QVERIFY(history.open(RunHistory::defaultPath()));
        MirrorResult failed;
        failed.message = QStringLiteral("Login rejected by the server");
        // Both history runs finish at base + 600 s. For job 0 the file's +300 s is older, so the
        // history wins. For job 1 the file's +1200 s is newer, so the file wins.
        QVERIFY(
            history.record(RunHistory::recordOf(jobs[0].id, failed, base.addSecs(590), base.addSecs(600))));
        MirrorResult good;
        good.outcome = RunOutcome::Succeeded;
        QVERIFY(history.record(RunHistory::recordOf(jobs[1].id, good, base.addSecs(590), base.addSecs(600))));
    }
    Rig rig(jobs);
    QVERIFY(rig.engine->openHistory(RunHistory::defaultPath()));

    const std::optional<RunRecord> fromHistory = rig.engine->lastRun(jobs[0].id);
    QVERIFY(fromHistory);
    QCOMPARE(fromHistory->finished, base.addSecs(600));
    QCOMPARE(fromHistory->outcome, RunOutcome::Failed);
    QCOMPARE(fromHistory->message, QStringLiteral("Login rejected by the server"));
    // A run taken from the history has no stored line.
    QVERIFY(fromHistory->storedLine.isEmpty());

    const std::optional<RunRecord> fromFile = rig.engine->lastRun(jobs[1].id);
    QVERIFY(fromFile);
    QCOMPARE(fromFile->finished, base.addSecs(1200));
    // The file's false flag gives Failed, although the older history run of this job succeeded.
    QCOMPARE(fromFile->outcome, RunOutcome::Failed);
    QCOMPARE(fromFile->message, QStringLiteral("Cannot connect (Connection refused)"));
    QCOMPARE(fromFile->storedLine, QStringLiteral("FAILED \u00B7 Refused"));

    const std::optional<RunRecord> onlyInFile = rig.engine->lastRun(jobs[2].id);
    QVERIFY(onlyInFile);
    QCOMPARE(onlyInFile->outcome, RunOutcome::Succeeded);
    QCOMPARE(onlyInFile->storedLine, QStringLiteral("kept"));

    // A job that never ran and an unknown id both give no last run.
    QVERIFY(!rig.engine->lastRun(jobs[3].id));
    QVERIFY(!rig.engine->lastRun(QStringLiteral("no-such-job")));
}

void TestRunEngine::movedLocalFolderIsAccepted_data()
{
    // The new place is accepted either through acceptLocalFolder or by saving the job unchanged.
    QTest::addColumn<bool>("bySaving");
    QTest::newRow("accepted") << false;
    QTest::newRow("job saved") << true;
}

// A local folder that became a link to another folder is not written into
// until the new place is accepted, by the command or by saving the job.
void TestRunEngine::movedLocalFolderIsAccepted()
{
    QFETCH(bool, bySaving);
    QTemporaryDir served;
    QVERIFY(served.isValid());
    {
        // The served folder holds a.txt with five bytes.
        QFile file(served.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alpha");
    }
    FtpTestServer server;
    FtpTestServer::Options options;
    options.rootPath = served.path();
    QVERIFY2(server.start(options), qPrintable(server.errorString()));

    // The mirror folder does not exist yet; the first run creates it.
    const QString folder = local->filePath(QStringLiteral("mirror"));
    const QString elsewhere = local->filePath(QStringLiteral("elsewhere"));
    MirrorJob job = makeJob(QStringLiteral("Moved"), server.port(), folder, 5000);
    job.config.user = QStringLiteral("anonymous");
    Rig rig({job});
    QVERIFY(rig.engine->runJob(rig.id(0)));
    QVERIFY(rig.waitForRunsEnded(1));
    QVERIFY2(rig.results.last().second.ok(), qPrintable(rig.results.last().second.message));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/a.txt")));

    // Replaces the mirror folder with a symbolic link to an empty folder elsewhere.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, folder));
    QVERIFY(rig.engine->runJob(rig.id(0)));
    QVERIFY(rig.waitForRunsEnded(2));
    // The run is refused with its own cause, and nothing is written into the new place.
    const MirrorResult refused = rig.results.last().second;
    QCOMPARE(refused.outcome, RunOutcome::Failed);
    QCOMPARE(refused.cause, FailureCause::LocalFolderMoved);
    QVERIFY(QDir(elsewhere).isEmpty());
    // now is the canonical path of the link's target. remembered is the place learnt by the first
    // run, which differs.
    const RunEngine::FolderPlaces places = rig.engine->localFolderPlaces(rig.id(0));
    QCOMPARE(places.now, QFileInfo(elsewhere).canonicalFilePath());
    QVERIFY(!places.remembered.isEmpty() && places.remembered != places.now);

    if (bySaving)
        QVERIFY(rig.engine->updateJob(rig.job(rig.id(0))));
    else
        QVERIFY(rig.engine->acceptLocalFolder(rig.id(0)));
    // An unknown job id is refused.
    QVERIFY(!rig.engine->acceptLocalFolder(QStringLiteral("no-such-job")));
    QVERIFY(rig.engine->runJob(rig.id(0)));
    QVERIFY(rig.waitForRunsEnded(3));
    QVERIFY2(rig.results.last().second.ok(), qPrintable(rig.results.last().second.message));
    // Once the place is accepted, the file lands in elsewhere through the link.
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/a.txt")));
}

void TestRunEngine::connectionTest()
{
    const quint16 refused = refusingPort();
    MirrorJob hostless = makeJob(QStringLiteral("Hostless"), refused, local->path());
    hostless.config.host.clear();
    Rig rig({makeJob(QStringLiteral("Refused"), refused, local->path()), hostless});
    QSignalSpy answers(rig.engine.get(), &RunEngine::testFinished);

    QString problem;
    // Hostless is refused before anything starts, with the reason in problem.
    QVERIFY(!rig.engine->testJob(rig.id(1), &problem));
    QCOMPARE(problem, QStringLiteral("'Hostless' has no FTP host set."));
    QVERIFY(rig.engine->testJob(rig.id(0), &problem));
    QVERIFY(rig.engine->isTesting());
    // Only one connection test can run at a time.
    QVERIFY(!rig.engine->testJob(rig.id(0), &problem));
    QCOMPARE(problem, QStringLiteral("A connection test is already running."));

    QVERIFY(answers.wait(5000));
    QCOMPARE(answers.first().at(0).toString(), rig.id(0));
    const TestOutcome refusedAnswer = answers.first().at(1).value<TestOutcome>();
    QCOMPARE(refusedAnswer.stage, TestOutcome::Stage::ConnectionFailed);
    QVERIFY(refusedAnswer.message().startsWith(QLatin1String("Cannot connect")));
    // Once the answer arrives the engine is no longer testing.
    QVERIFY(!rig.engine->isTesting());
    // A test leaves no result on the job.
    QVERIFY(!rig.engine->lastRun(rig.id(0)));
}

namespace {

MirrorJob ftpsJob(quint16 port, const QString &localDir)
{
    // An FTPS job with a 5 s timeout.
    MirrorJob job = makeJob(QStringLiteral("Secure"), port, localDir, 5000);
    job.config.protocol = RemoteProtocol::Ftps;
    return job;
}

QString storedCertificate(int index)
{
    AppSettings stored;
    stored.load();
    // Reads the file fresh each time. value() gives a default job for an index out of range, so
    // the fingerprint is then empty.
    return stored.jobs.value(index).config.certificateTrust.pinnedSha256;
}

} // namespace

// By hand an unknown certificate is a question for the user and nothing is
// stored; a scheduled run takes it on first use and the job keeps it; a
// changed certificate then ends runs before the login until the stored one is
// forgotten.
void TestRunEngine::certificateTrustAcrossRuns()
{
    ScriptedFtpServer server;
    server.enableTls();
    // A TLS scripted server with an empty listing. The fingerprint checks below show it presents
    // TestCertificate::instance().
    server.setListing(QByteArray());
    Rig rig({ftpsJob(server.port(), local->path())});
    // Saved so that storedCertificate reads this job from the file.
    rig.settings.save();
    const QString jobId = rig.id(0);
    QSignalSpy questions(rig.engine.get(), &RunEngine::certificateDecisionNeeded);
    const QString first = TestCertificate::instance().sha256();
    const QString second = TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256();

    // The second argument is true: a run by hand.
    QVERIFY(rig.engine->runJob(jobId, true));
    QVERIFY(rig.waitForRunsEnded(1));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().at(0).toString(), jobId);
    QCOMPARE(questions.first().at(1).value<CertificateDetails>().sha256, first);
    // The question's third argument is false for a run; certificateQuestionAfterATest shows it
    // true after a connection test.
    QCOMPARE(questions.first().at(2).toBool(), false);
    // The run waits for the answer: no result, and no second run of it meanwhile.
    QVERIFY(rig.results.isEmpty());
    // The held run still gave a runEnded, but it remains awaiting an answer.
    QVERIFY(rig.engine->runState(jobId).awaitingAnswer);
    // A second run of the job is refused while it awaits the answer.
    QVERIFY(!rig.engine->runJob(jobId, true));
    QVERIFY(rig.engine->refuseAwaitedCertificate(jobId));
    QVERIFY(!rig.engine->runState(jobId).awaitingAnswer);
    // Refusing gives the held run its result, naming the certificate as not trusted.
    QCOMPARE(rig.results.size(), 1);
    QVERIFY(rig.resultMessageOf(jobId).startsWith(QLatin1String("The server's certificate is not trusted (")));
    // A second refusal finds nothing left to refuse, and no pin was stored.
    QVERIFY(!rig.engine->refuseAwaitedCertificate(jobId));
    QVERIFY(rig.job(jobId).config.certificateTrust.pinnedSha256.isEmpty());
    // No USER command reached the server, so the decision came before the login.
    QCOMPARE(server.count(QStringLiteral("USER")), 0);

    // As AUTO runs it: first use, stored with the job and in the file.
    rig.results.clear();
    // The second argument is false, as AUTO runs a job.
    QVERIFY(rig.engine->runJob(jobId, false));
    QVERIFY(rig.waitForRunsEnded(2));
    QVERIFY2(rig.results.last().second.ok(), qPrintable(rig.results.last().second.message));
    QCOMPARE(rig.job(jobId).config.certificateTrust.pinnedSha256, first);
    QCOMPARE(storedCertificate(0), first);
    QVERIFY(rig.logLines.contains(
        QStringLiteral("Trusting the server's certificate on first use: SHA-256 %1").arg(displayedFingerprint(first))));
    // The login count so far, to show that later runs send no USER.
    const int logins = server.count(QStringLiteral("USER"));

    // Another certificate: the run ends before the user name goes out, by
    // hand or scheduled, and no question is asked.
    server.enableTls(TestCertificate::Kind::OtherSelfSigned);
    // Tries both ways, scheduled first.
    for (bool byHand : {false, true}) {
        QVERIFY(rig.engine->runJob(jobId, byHand));
        // Waits for one more ended run than the running total so far.
        QVERIFY(rig.waitForRunsEnded(rig.runsEnded + 1));
        const QString message = rig.results.last().second.message;
        // The message names both the stored fingerprint and the one now offered.
        QVERIFY2(message.contains(displayedFingerprint(first)) && message.contains(displayedFingerprint(second)),
                 qPrintable(message));
    }
    // No further login, no second question, and the pin is unchanged in the file.
    QCOMPARE(server.count(QStringLiteral("USER")), logins);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(storedCertificate(0), first);

    // Forgotten in the job's settings: the next scheduled run takes the new one.
    MirrorJob forgotten = rig.job(jobId);
    // Clears the pin in the job and saves the job through updateJob.
    forgotten.config.certificateTrust.pinnedSha256.clear();
    QVERIFY(rig.engine->updateJob(forgotten));
    QVERIFY(rig.engine->runJob(jobId, false));
    QVERIFY(rig.waitForRunsEnded(rig.runsEnded + 1));
    QVERIFY2(rig.results.last().second.ok(), qPrintable(rig.results.last().second.message));
    QCOMPARE(storedCertificate(0), second);

    // The user's own choice is stored as given.
    QVERIFY(rig.engine->trustCertificate(jobId, first.toUpper()));
    QCOMPARE(storedCertificate(0), first);
    // Text that is not a fingerprint, or a job that does not exist, is refused.
    QVERIFY(!rig.engine->trustCertificate(jobId, QStringLiteral("not a fingerprint")));
    QVERIFY(!rig.engine->trustCertificate(QStringLiteral("gone"), first));
}

void TestRunEngine::heldRunLandsOnlyOnTheAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("recorded"); // outcomes in the history, oldest first
    QTest::addColumn<int>("finished");         // runFinished() signals

    // The recorded column holds outcomeName's names of the outcomes.
    QTest::newRow("trusted") << "trust" << QStringList{"ok"} << 1;
    QTest::newRow("refused") << "refuse" << QStringList{"failed"} << 1;
    // A removed job or a destroyed engine leaves nothing in the history and gives no runFinished.
    QTest::newRow("job removed meanwhile") << "remove" << QStringList() << 0;
    QTest::newRow("engine gone meanwhile") << "destroy" << QStringList() << 0;
}

// A run by hand that met a certificate nobody vouches for is neither a
// failure nor a success until the user answers: nothing reaches the history
// or runFinished() before that, and what lands depends on the answer alone.
void TestRunEngine::heldRunLandsOnlyOnTheAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, recorded);
    QFETCH(int, finished);
    ScriptedFtpServer server;
    server.enableTls();
    server.setListing(QByteArray());
    // A separate history file in the temporary folder, so the final read sees only this test's
    // runs.
    const QString historyPath = local->filePath(QStringLiteral("history.sqlite"));
    // Kept on the heap so the "destroy" row can end the engine while the run is held.
    auto rig = std::make_unique<Rig>(QList<MirrorJob>{ftpsJob(server.port(), local->filePath(QStringLiteral("mirror")))});
    QVERIFY(rig->engine->openHistory(historyPath));
    const QString jobId = rig->id(0);
    QSignalSpy questions(rig->engine.get(), &RunEngine::certificateDecisionNeeded);

    QVERIFY(rig->engine->runJob(jobId, true));
    // The held run counts as ended, but nothing has landed: no result, no history entry, no last
    // run.
    QVERIFY(rig->waitForRunsEnded(1));
    QCOMPARE(questions.size(), 1);
    QVERIFY(rig->engine->runState(jobId).awaitingAnswer);
    QVERIFY(rig->results.isEmpty());
    QVERIFY(rig->engine->runsOf(jobId, 10).isEmpty());
    QVERIFY(!rig->engine->lastRun(jobId));
    QVERIFY2(rig->logLines.contains(
                 QStringLiteral("[Secure] Waiting for your answer: the server's certificate is not trusted yet.")),
             qPrintable(rig->logLines.join(QLatin1Char('\n'))));

    if (answer == QLatin1String("trust")) {
        // After the trust answer comes a second runEnded, and its result is the only runFinished.
        QVERIFY(rig->engine->trustAwaitedCertificate(jobId));
        QVERIFY(rig->waitForRunsEnded(2));
    } else if (answer == QLatin1String("refuse")) {
        // Refusing lands the failed result at once, without a further run.
        QVERIFY(rig->engine->refuseAwaitedCertificate(jobId));
    } else if (answer == QLatin1String("remove")) {
        QVERIFY(rig->engine->removeJob(jobId));
        // Once the job is removed, neither answer is accepted.
        QVERIFY(!rig->engine->refuseAwaitedCertificate(jobId));
        QVERIFY(!rig->engine->trustAwaitedCertificate(jobId));
    } else {
        // Destroys the engine while the run still awaits the answer.
        rig.reset();
    }
    // For the rows where the rig still lives, the question was asked once and nothing awaits any
    // more.
    if (rig) {
        QCOMPARE(rig->results.size(), finished);
        QVERIFY(!rig->engine->runState(jobId).awaitingAnswer);
        QCOMPARE(questions.size(), 1);
        // Every row destroys the engine before the history file is read.
        rig.reset();
    }

    RunHistory history;
    QVERIFY2(history.open(historyPath), qPrintable(history.errorString()));
    QStringList outcomes;
    // Counting from the epoch lists every run in the file, oldest first.
    for (const RunRecord &run : history.runsFinishedSince(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)))
        outcomes.append(outcomeName(run.outcome));
    QCOMPARE(outcomes, recorded);
}

void TestRunEngine::certificateQuestionAfterATest()
{
    ScriptedFtpServer server;
    server.enableTls();
    server.setListing(QByteArray());
    Rig rig({ftpsJob(server.port(), local->path())});
    QSignalSpy questions(rig.engine.get(), &RunEngine::certificateDecisionNeeded);
    QSignalSpy answers(rig.engine.get(), &RunEngine::testFinished);

    // A connection test meets the unknown certificate.
    QVERIFY(rig.engine->testJob(rig.id(0)));
    QVERIFY(answers.wait(10000));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().at(2).toBool(), true);
    QCOMPARE(answers.first().at(1).value<TestOutcome>().stage, TestOutcome::Stage::CertificateUndecided);
    // The test stops short of the login.
    QCOMPARE(server.count(QStringLiteral("USER")), 0);

    // Trusts the fingerprint the question offered directly, without a held run to answer.
    QVERIFY(rig.engine->trustCertificate(rig.id(0), questions.first().at(1).value<CertificateDetails>().sha256));
    QVERIFY(rig.engine->testJob(rig.id(0)));
    QVERIFY(answers.wait(10000));
    const TestOutcome trusted = answers.last().at(1).value<TestOutcome>();
    QVERIFY(trusted.ok());
    // With the certificate trusted, the next test connects, lists the empty root, and asks no new
    // question.
    QCOMPARE(trusted.message(), QStringLiteral("Connected over FTPS. '/' contains 0 items (listed with LIST)."));
    QCOMPARE(questions.size(), 1);
}

void TestRunEngine::changedCertificateOnARealServer_data()
{
    // Runs the same test against each kind of real server.
    QTest::addColumn<FtpTestServer::Kind>("kind");
    QTest::newRow("vsftpd") << FtpTestServer::Kind::Vsftpd;
    QTest::newRow("proftpd") << FtpTestServer::Kind::Proftpd;
}

// A real server with a self-signed certificate: taken on first use by a
// scheduled run; restarted with another certificate, the next run ends before
// the login; once the stored one is forgotten the new one is taken.
void TestRunEngine::changedCertificateOnARealServer()
{
    QFETCH(FtpTestServer::Kind, kind);
    QTemporaryDir served;
    QVERIFY(served.isValid());
    QFile file(served.filePath(QStringLiteral("a.txt")));
    // write returns the count of bytes, six for "served".
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("served") == 6);
    file.close();

    FtpTestServer::Options options;
    options.kind = kind;
    options.rootPath = served.path();
    options.tls = true;
    auto server = std::make_unique<FtpTestServer>();
    QVERIFY2(server->start(options), qPrintable(server->errorString()));
    MirrorJob job = ftpsJob(server->port(), local->path());
    // Anonymous login with a password, as a real server requires.
    job.config.user = QStringLiteral("anonymous");
    job.config.password = QStringLiteral("guest@example.com");
    Rig rig({job});
    const QString jobId = rig.id(0);

    // A scheduled run takes the self-signed certificate on first use and pins it.
    QVERIFY(rig.engine->runJob(jobId, false));
    QVERIFY(rig.waitForRunsEnded(1, 20000));
    QVERIFY2(rig.results.last().second.ok(), qPrintable(rig.results.last().second.message));
    QCOMPARE(rig.job(jobId).config.certificateTrust.pinnedSha256, TestCertificate::instance().sha256());

    // Reuses the port so that the job still points at the server.
    options.port = server->port();
    options.certificate = TestCertificate::Kind::OtherSelfSigned;
    // The old server is destroyed before the new one starts on the same port.
    server.reset();
    server = std::make_unique<FtpTestServer>();
    QVERIFY2(server->start(options), qPrintable(server->errorString()));
    // Marks where this run's log lines begin.
    const int linesBefore = int(rig.logLines.size());
    QVERIFY(rig.engine->runJob(jobId, false));
    QVERIFY(rig.waitForRunsEnded(2, 20000));
    QVERIFY(rig.results.last().second.message.startsWith(
        QLatin1String("The server's certificate does not match the stored one")));
    const QStringList runLines = rig.logLines.mid(linesBefore);
    // Neither the user name nor the password was sent.
    QVERIFY2(runLines.filter(QStringLiteral("> USER")).isEmpty() && runLines.filter(QStringLiteral("> PASS")).isEmpty(),
             qPrintable(runLines.join(QLatin1Char('\n'))));
    // The pin is still the first certificate.
    QCOMPARE(rig.job(jobId).config.certificateTrust.pinnedSha256, TestCertificate::instance().sha256());

    MirrorJob forgotten = rig.job(jobId);
    forgotten.config.certificateTrust.pinnedSha256.clear();
    // Clearing the pin lets the next scheduled run take the new certificate.
    QVERIFY(rig.engine->updateJob(forgotten));
    QVERIFY(rig.engine->runJob(jobId, false));
    QVERIFY(rig.waitForRunsEnded(3, 20000));
    QVERIFY2(rig.results.last().second.ok(), qPrintable(rig.results.last().second.message));
    QCOMPARE(rig.job(jobId).config.certificateTrust.pinnedSha256,
             TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256());
}

void TestRunEngine::reloadTakesTheEditedFile()
{
    SilentServer silent;
    // One minute ago. With the default interval traced in autoArmsEnabledRunnableJobs, no job is
    // due yet.
    const QDateTime lastRun = QDateTime::currentDateTime().addSecs(-60);
    QList<MirrorJob> jobs;
    for (const char *name : {"Kept", "Faster", "Removed", "RemovedWhileRunning"}) {
        MirrorJob job = makeJob(QString::fromLatin1(name), silent.serverPort(), local->path(), 60000);
        setStoredLastRun(job, lastRun); // not due yet
        jobs.append(job);
    }
    Rig rig(jobs);
    rig.settings.save();
    QVERIFY(rig.engine->setAuto(true));
    const QString kept = rig.id(0);
    const QString faster = rig.id(1);
    const QString removed = rig.id(2);
    const QString removedWhileRunning = rig.id(3);
    const QDateTime keptDue = rig.engine->runState(kept).nextDue;
    QVERIFY(keptDue.isValid());
    // This run starts at once, and the next waits in the queue behind it.
    QVERIFY(rig.engine->runJob(removedWhileRunning));
    QVERIFY(rig.engine->runJob(removed)); // queued behind it

    // Another program edits the file: one schedule changed, two jobs
    // removed, one added.
    AppSettings other;
    other.load();
    QCOMPARE(other.jobs.size(), 4);
    other.jobs[1].intervalMins = 5;
    // Index 3 goes before index 2 so that index 2 still names "Removed".
    other.jobs.removeAt(3);
    other.jobs.removeAt(2);
    MirrorJob added = makeJob(QStringLiteral("Added"), silent.serverPort(), local->path());
    setStoredLastRun(added, lastRun);
    other.jobs.append(added);
    other.save();
    // The clock moves 90 s on before the reload.
    rig.clock = rig.clock.addSecs(90);
    QVERIFY(rig.engine->reloadSettings());

    QStringList names;
    for (const MirrorJob &job : rig.engine->jobs())
        names.append(job.name);
    QCOMPARE(names, (QStringList{"Kept", "Faster", "Added"}));
    // Kept's due time is unchanged: the reload did not re-arm an unchanged job.
    QCOMPARE(rig.engine->runState(kept).nextDue, keptDue);
    // Faster is re-armed by nextRunTime from its stored last run and its new 5-minute interval.
    QCOMPARE(rig.engine->runState(faster).nextDue, nextRunTime(*rig.engine->job(faster), lastRun, rig.clock));
    const QString addedId = rig.engine->jobs().at(2).id;
    // The added job is armed under AUTO.
    QVERIFY(rig.engine->runState(addedId).nextDue.isValid());
    // The removed jobs left the queue and the schedule; the run of one was
    // stopped and its result goes nowhere.
    QCOMPARE(rig.engine->queuedCount(), 0);
    QVERIFY(!rig.engine->runState(removed).nextDue.isValid());
    QVERIFY(rig.waitForRunsEnded(1, 5000));
    // One run ended, the stopped one, but it gave no result.
    QVERIFY(rig.results.isEmpty());
    QVERIFY(!rig.engine->isRunning());
    // The queued "Removed" never started.
    QCOMPARE(rig.started, QStringList{removedWhileRunning});

    // A job written into the file by hand, without an id, keeps the one it
    // gets: it is the same job at the next reload.
    {
        QSettings file(isolated->filePath(), QSettings::IniFormat);
        // QSettings array keys are 1-based, so "jobs/3" is the third job, "Added", at index 2.
        file.remove(QStringLiteral("jobs/3/id"));
    }
    QVERIFY(rig.engine->reloadSettings());
    const QString givenId = rig.engine->jobs().at(2).id;
    // The job has no id in the file any more, so it gets a new one.
    QVERIFY(givenId != addedId);
    QVERIFY(rig.engine->reloadSettings());
    // A further reload keeps that id.
    QCOMPARE(rig.engine->jobs().at(2).id, givenId);
}

void TestRunEngine::dryRunLeavesNoTrace()
{
    SilentServer silent;
    // Each job has its own local folder, so the preview folder's absence can be checked.
    Rig rig({makeJob(QStringLiteral("Previewed"), refusingPort(), local->path() + QStringLiteral("/preview")),
             makeJob(QStringLiteral("Busy"), silent.serverPort(), local->path() + QStringLiteral("/busy"), 60000)});
    QVERIFY(rig.engine->openHistory(RunHistory::defaultPath()));
    const QString previewed = rig.id(0);
    QSignalSpy finished(rig.engine.get(), &RunEngine::previewFinished);
    QString problem;
    QVERIFY2(rig.engine->previewJob(previewed, &problem), qPrintable(problem));
    QVERIFY(rig.engine->isPreviewing());
    // Only one dry run can run at a time.
    QVERIFY(!rig.engine->previewJob(previewed, &problem));
    QCOMPARE(problem, QStringLiteral("A dry run is already running."));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), previewed);
    const MirrorResult result = finished.at(0).at(1).value<MirrorResult>();
    QVERIFY(result.dryRun);
    QVERIFY(!result.ok());
    // The dry run's result is marked as such and failed on the refusing port.
    QVERIFY2(result.message.startsWith(QLatin1String("Cannot connect to 127.0.0.1:")), qPrintable(result.message));
    // Not a run: no result on the job, nothing in the history, no folder.
    QVERIFY(!rig.engine->isPreviewing());
    QVERIFY(rig.results.isEmpty());
    QCOMPARE(rig.runsEnded, 0);
    QVERIFY(!rig.engine->lastRun(previewed));
    QVERIFY(rig.engine->runsOf(previewed, 10).isEmpty());
    // The dry run did not create the local folder.
    QVERIFY(!QFileInfo::exists(local->path() + QStringLiteral("/preview")));

    // While a run is going, another job's dry run goes beside it; the
    // running job's own must wait for the run's end.
    QVERIFY(rig.engine->runJob(rig.id(1)));
    QVERIFY(!rig.engine->previewJob(rig.id(1), &problem));
    // A dry run of the running job itself is refused with this reason.
    QCOMPARE(problem, QStringLiteral("A dry run of 'Busy' can start once its run has ended."));
    QVERIFY2(rig.engine->previewJob(previewed, &problem), qPrintable(problem));
    QTRY_COMPARE(finished.count(), 2);
    // The other job's dry run finished while Busy kept running and had not ended.
    QVERIFY(rig.engine->isRunning());
    QCOMPARE(rig.runsEnded, 0);
    rig.engine->stopAll();
    QVERIFY(rig.waitForRunsEnded(1, 5000));

    // A run waits while a dry run holds the local folder, and goes once it
    // has ended.
    QVERIFY2(rig.engine->previewJob(rig.id(1), &problem), qPrintable(problem));
    QVERIFY(rig.engine->runJob(previewed));
    // The run of Previewed waits in the queue and does not start.
    QVERIFY(!rig.engine->isRunning());
    QVERIFY(rig.engine->runState(previewed).queued);
    rig.engine->stopPreview();
    QTRY_COMPARE(finished.count(), 3);
    // After the dry run is stopped, the queued run goes and leaves a last run.
    QVERIFY(rig.waitForRunsEnded(2, 10000));
    QVERIFY(rig.engine->lastRun(previewed));
}

// Creates a QCoreApplication, which is enough for the event loop and sockets. The moc include is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestRunEngine)
#include "tst_runengine.moc"
