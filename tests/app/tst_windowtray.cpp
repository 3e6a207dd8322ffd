// The tray's tool tip, error badge and menu, the reports of failed runs, and
// the autostart entry.

#include "app/autostartentry.h"
#include "app/failurenotice.h"
#include "app/mainwindow.h"
#include "app/traystatus.h"
#include "app/traytooltip.h"
#include "dialogs/certificatedialog.h"
#include "engine/runhistory.h"
#include "model/mirrorresult.h"
#include "panel/vfdpanel.h"

#include "isolatedsettings.h"
#include "modaldriver.h"
#include "privatesecretservice.h"
#include "scriptedftpserver.h"
#include "scopedenvironmentvariable.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest>

#include <memory>

namespace {

// The standard D-Bus name and object path of a desktop notification server. The fake registers
// itself under both on its own connection.
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// Longer than the window gathers failures for before it reports them.
constexpr int kPastGatheringMs = 3000;

} // namespace

// Stands in for the desktop's notification server and keeps what it was sent.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The eight arguments of one Notify call in the order they arrive, so tests can check each
    // field the window sent.
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };
    // Filled by Notify and emptied in init. Tests also empty it to count the reports from a later
    // point on.
    QList<Call> calls;

public slots:
    // Exported through ExportAllSlots as the interface's Notify method. It returns the call count
    // after appending, so the ids go 1, 2, 3, … and none of them is 0.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return uint(calls.size());
    }
};

class TestWindowTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void toolTipText_data();
    void toolTipText();
    void toolTipFollowsTheEngine_data();
    void toolTipFollowsTheEngine();
    void failedRunMarksTheIconUntilTheWindowIsActivated();
    void toolTipTellsWhatFailed_data();
    void toolTipTellsWhatFailed();
    void trayAutoGoesThroughTheAutoBox();
    void trayAutoRefusedLikeTheBox();
    void trayStopStopsLikeTheButton();
    void failureNoticeText_data();
    void failureNoticeText();
    void failuresCloseTogetherGiveOneNotification();
    void noNotificationWhileTheWindowIsActive();
    void unansweredCertificateIsNoFailure_data();
    void unansweredCertificateIsNoFailure();
    void missingNotificationServiceIsToldOnce();
    void autostartPath_data();
    void autostartPath();
    void autostartFollowsTheMenuEntry();
    void autostartEntryThatCannotBeWritten();

private:
    // Finds an action in the menu named trayMenu by its exact text, including any '&'. It returns
    // null if the menu or the action is missing.
    static QAction *trayAction(const Window &w, const QString &text);
    static TrayStatus *trayStatus(const Window &w) { return w.window->findChild<TrayStatus *>(); }
    // Gives an empty string when the job has no stored last run.
    static QString storedReason(int job)
    {
        const std::optional<RunRecord> last = storedLastRun(job);
        return last ? last->message : QString();
    }

    // One bus for the whole program: Qt keeps its session bus connection
    // until the program ends.
    std::unique_ptr<PrivateSecretService> bus;
    // Registered on the private bus in initTestCase and shared by every test. init clears only its
    // call list.
    std::unique_ptr<FakeNotifications> notifications;
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
    std::unique_ptr<QTemporaryDir> configHome;
    // Points XDG_CONFIG_HOME at configHome for one test. cleanup resets it before deleting the
    // folder, so the variable never names a folder that no longer exists.
    std::unique_ptr<ScopedEnvironmentVariable> configHomeVariable;
};

namespace {

// The name of the fake server's own bus connection. fakeConnection() and the cleanup look the
// connection up again by this name.
const QString kFakeConnection = QStringLiteral("fake-notifications");

QDBusConnection fakeConnection()
{
    return QDBusConnection(kFakeConnection);
}

// Activation takes effect later, so callers follow this with qWaitForWindowActive.
void showAndActivate(const Window &w)
{
    w.window->show();
    w.window->activateWindow();
}

} // namespace

void TestWindowTray::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    // Starts the bus that the fake notification server joins through its address below.
    bus = std::make_unique<PrivateSecretService>(PrivateSecretService::Contents::BusOnly);
    QVERIFY2(bus->isValid(), qPrintable(bus->errorString()));
    // A connection of its own, as a notification server is another program:
    // the window's call goes through the bus and back.
    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromUtf8(bus->address()), kFakeConnection);
    QVERIFY(service.isConnected());
    notifications = std::make_unique<FakeNotifications>();
    // The object is registered before the service name, so the name is only claimed once something
    // answers on the path.
    QVERIFY(service.registerObject(kNotificationsPath, notifications.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(kNotificationsService));
}

void TestWindowTray::cleanupTestCase()
{
    // Undone in reverse order: the object, then the connection, and only then are the fake and the
    // bus destroyed.
    fakeConnection().unregisterObject(kNotificationsPath);
    QDBusConnection::disconnectFromBus(kFakeConnection);
    notifications.reset();
    bus.reset();
}

void TestWindowTray::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    configHome = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
    QVERIFY(configHome->isValid());
    // Never the user's own autostart folder.
    configHomeVariable =
        std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME", QFile::encodeName(configHome->path()));
    // Each test counts notifications from zero, because the fake lives for the whole program.
    notifications->calls.clear();
}

void TestWindowTray::cleanup()
{
    configHomeVariable.reset();
    configHome.reset();
    localRoot.reset();
    isolated.reset();
}

QAction *TestWindowTray::trayAction(const Window &w, const QString &text)
{
    auto *menu = w.window->findChild<QMenu *>(QStringLiteral("trayMenu"));
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

void TestWindowTray::toolTipText_data()
{
    // A percent or seconds-left value of -1 means it is not known, as the rows whose expected text
    // leaves that part out show.
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<bool>("autoOn");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QDateTime>("due");
    QTest::addColumn<QStringList>("failures"); // "job: reason"
    QTest::addColumn<QString>("stopped");
    QTest::addColumn<QString>("expected");

    // The fixed instant that toolTipText passes to trayToolTip. Every due time in the rows is
    // relative to it.
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 15)); // a Tuesday
    const QDateTime at1430(QDate(2026, 3, 10), QTime(14, 30));
    QTest::newRow("idle") << QString() << -1 << qint64(-1) << false << QString() << QDateTime() << QStringList()
                          << QString() << QStringLiteral("Skerrypull \u2014 idle");
    QTest::newRow("running") << QStringLiteral("Photos") << -1 << qint64(-1) << false << QString() << QDateTime()
                             << QStringList() << QString() << QStringLiteral("Skerrypull \u2014 mirroring 'Photos'");
    QTest::newRow("running, percent known")
        << QStringLiteral("Photos") << 19 << qint64(-1) << false << QString() << QDateTime() << QStringList()
        << QString() << QStringLiteral("Skerrypull \u2014 mirroring 'Photos': 19%");
    // 130 s reads as "2 min 10 s".
    QTest::newRow("running, time left known")
        << QStringLiteral("Photos") << 19 << qint64(130) << false << QString() << QDateTime() << QStringList()
        << QString() << QStringLiteral("Skerrypull \u2014 mirroring 'Photos': 19%, 2 min 10 s left");
    // A job name that holds "%2" must come out exactly as typed, so the name must not be treated
    // as a placeholder by a later substitution.
    QTest::newRow("a name with a percent sign")
        << QStringLiteral("Sale %2 off") << 19 << qint64(45) << false << QString() << QDateTime() << QStringList()
        << QString() << QStringLiteral("Skerrypull \u2014 mirroring 'Sale %2 off': 19%, 45 s left");
    QTest::newRow("running beats AUTO")
        << QStringLiteral("Photos") << 50 << qint64(45) << true << QStringLiteral("Papers") << now.addSecs(600)
        << QStringList() << QString() << QStringLiteral("Skerrypull \u2014 mirroring 'Photos': 50%, 45 s left");
    QTest::newRow("AUTO, next today") << QString() << -1 << qint64(-1) << true << QStringLiteral("Photos") << at1430
                                      << QStringList() << QString()
                                      << QStringLiteral("Skerrypull \u2014 AUTO on, next: 'Photos' at 14:30");
    // 09:15 minus 5 s is 09:14:55, which is cut to the minute as 09:14. An overdue run still shows
    // its due time.
    QTest::newRow("AUTO, next overdue")
        << QString() << -1 << qint64(-1) << true << QStringLiteral("Photos") << now.addSecs(-5) << QStringList()
        << QString() << QStringLiteral("Skerrypull \u2014 AUTO on, next: 'Photos' at 09:14");
    // A due time on the next day adds the weekday, and one ten days off shows day and month
    // instead.
    QTest::newRow("AUTO, next tomorrow")
        << QString() << -1 << qint64(-1) << true << QStringLiteral("Papers")
        << QDateTime(QDate(2026, 3, 11), QTime(0, 5)) << QStringList() << QString()
        << QStringLiteral("Skerrypull \u2014 AUTO on, next: 'Papers' at Wed 00:05");
    QTest::newRow("AUTO, next in ten days")
        << QString() << -1 << qint64(-1) << true << QStringLiteral("Papers")
        << QDateTime(QDate(2026, 3, 20), QTime(7, 0)) << QStringList() << QString()
        << QStringLiteral("Skerrypull \u2014 AUTO on, next: 'Papers' at 20 Mar 07:00");
    QTest::newRow("AUTO, nothing armed") << QString() << -1 << qint64(-1) << true << QString() << QDateTime()
                                         << QStringList() << QString() << QStringLiteral("Skerrypull \u2014 AUTO on");
    // With the error badge the tool tip says what failed, never just "idle".
    QTest::newRow("one failed") << QString() << -1 << qint64(-1) << false << QString() << QDateTime()
                                << QStringList{"Docs: Login rejected"} << QString()
                                << QStringLiteral("Skerrypull \u2014 last run of 'Docs' failed: Login rejected");
    // With more than one failure the tip gives a count and the names, without reasons.
    QTest::newRow("two failed") << QString() << -1 << qint64(-1) << false << QString() << QDateTime()
                                << QStringList{"Docs: Login rejected", "Web: Cannot connect"} << QString()
                                << QStringLiteral("Skerrypull \u2014 2 jobs failed: 'Docs', 'Web'");
    // Further states go on new lines after the first one. The failure comes before AUTO here, and
    // after a running job in the next row.
    QTest::newRow("failed, AUTO on")
        << QString() << -1 << qint64(-1) << true << QStringLiteral("Photos") << at1430
        << QStringList{"Docs: Login rejected"} << QString()
        << QStringLiteral("Skerrypull \u2014 last run of 'Docs' failed: Login rejected\nAUTO on, next: 'Photos' at 14:30");
    QTest::newRow("failed, another running")
        << QStringLiteral("Photos") << 19 << qint64(-1) << false << QString() << QDateTime()
        << QStringList{"Docs: Login rejected"} << QString()
        << QStringLiteral("Skerrypull \u2014 mirroring 'Photos': 19%\nlast run of 'Docs' failed: Login rejected");
    QTest::newRow("stopped") << QString() << -1 << qint64(-1) << false << QString() << QDateTime() << QStringList()
                             << QStringLiteral("Docs") << QStringLiteral("Skerrypull \u2014 last run of 'Docs' stopped");
    QTest::newRow("stopped, AUTO on")
        << QString() << -1 << qint64(-1) << true << QStringLiteral("Photos") << at1430 << QStringList()
        << QStringLiteral("Docs")
        << QStringLiteral("Skerrypull \u2014 last run of 'Docs' stopped\nAUTO on, next: 'Photos' at 14:30");
    // A failure weighs more than a stop: the badge is about the failure.
    QTest::newRow("failed and stopped")
        << QString() << -1 << qint64(-1) << false << QString() << QDateTime() << QStringList{"Web: Cannot connect"}
        << QStringLiteral("Docs") << QStringLiteral("Skerrypull \u2014 last run of 'Web' failed: Cannot connect");
}

void TestWindowTray::toolTipText()
{
    QFETCH(QString, running);
    QFETCH(int, percent);
    QFETCH(qint64, secondsLeft);
    QFETCH(bool, autoOn);
    QFETCH(QString, next);
    QFETCH(QDateTime, due);
    QFETCH(QStringList, failures);
    QFETCH(QString, stopped);
    QFETCH(QString, expected);

    TrayToolTipState state;
    state.runningJob = running;
    state.percent = percent;
    state.secondsLeft = secondsLeft;
    state.autoOn = autoOn;
    state.nextJob = next;
    state.nextDue = due;
    for (const QString &failure : failures)
        state.failures.append({failure.section(QStringLiteral(": "), 0, 0), failure.section(QStringLiteral(": "), 1)});
    state.stoppedJob = stopped;
    // The same instant as `now` in the data rows, so the today, tomorrow and far-off cases are
    // judged without the real clock.
    QCOMPARE(trayToolTip(state, QDateTime(QDate(2026, 3, 10), QTime(9, 15))), expected);
}

enum class Situation { Idle, Running, AutoOn };
Q_DECLARE_METATYPE(Situation)

void TestWindowTray::toolTipFollowsTheEngine_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("expected"); // %1: the next run as the table shows it, cut to the minute

    QTest::newRow("idle") << Situation::Idle << QStringLiteral("Skerrypull \u2014 idle");
    QTest::newRow("running") << Situation::Running << QStringLiteral("Skerrypull \u2014 mirroring 'Photos'");
    QTest::newRow("AUTO") << Situation::AutoOn
                          << QStringLiteral("Skerrypull \u2014 AUTO on, next: 'Photos' at %1");
}

void TestWindowTray::toolTipFollowsTheEngine()
{
    QFETCH(Situation, situation);
    QFETCH(QString, expected);

    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Photos"), silent.serverPort(), localRoot->path())});
    Window w;
    TrayStatus *status = trayStatus(w);
    QVERIFY(status);

    switch (situation) {
    case Situation::Idle:
        break;
    case Situation::Running:
        // The job runs against the silent server, so it stays in "mirroring" without any
        // percentage.
        w.invoke("onSyncAll");
        break;
    case Situation::AutoOn: {
        w.autoBox->setChecked(true);
        // "Tue 14:30:05": the day is left out when it is today.
        const QString nextRun = w.cell(0, NextRunColumn);
        const QString today = QDate::currentDate().toString(QStringLiteral("ddd"));
        // For example, a cell "Tue 14:30:05" read on a Tuesday gives mid(4, 5) = "14:30". On
        // another day, left(9) keeps "Tue 14:30".
        expected = expected.arg(nextRun.startsWith(today) ? nextRun.mid(4, 5) : nextRun.left(9));
        break;
    }
    }
    QCOMPARE(status->toolTip(), expected);

    // Back to idle when it ends, saying that the run was stopped.
    if (situation == Situation::Running) {
        w.invoke("onStop");
        // Stopping must return the tip from "mirroring" to a line that says the run was stopped.
        QTRY_COMPARE_WITH_TIMEOUT(status->toolTip(), QStringLiteral("Skerrypull \u2014 last run of 'Photos' stopped"),
                                  10000);
    } else if (situation == Situation::AutoOn) {
        w.autoBox->setChecked(false);
        QCOMPARE(status->toolTip(), QStringLiteral("Skerrypull \u2014 idle"));
    }
}

void TestWindowTray::failedRunMarksTheIconUntilTheWindowIsActivated()
{
    saveJobs({makeJob(QStringLiteral("Refused"), refusingPort(), localRoot->path())});
    Window w;
    TrayStatus *status = trayStatus(w);
    QVERIFY(!status->showsError());
    // The plain icon, used for comparison once the badge is added and removed again.
    const QImage normal = status->icon().pixmap(32, 32).toImage();

    // Hidden in the tray.
    w.invoke("onSyncAll");
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Refused] Finished with problems: ")),
                             10000);
    QVERIFY(status->showsError());
    // The badge sits in the lower right corner; the rest is the usual icon.
    const QImage badged = status->icon().pixmap(32, 32).toImage();
    // In a 32×32 image, pixel (26, 26) lies in the badge's corner and must be strongly red, while
    // (4, 4) must match the plain icon.
    const QColor corner = badged.pixelColor(26, 26);
    QVERIFY2(corner.red() > 180 && corner.green() < 80 && corner.blue() < 80, qPrintable(corner.name()));
    QCOMPARE(badged.pixelColor(4, 4), normal.pixelColor(4, 4));
    // The plain icon must differ at that pixel, or the red check above would prove nothing about
    // the badge.
    QVERIFY(normal.pixelColor(26, 26) != corner);

    showAndActivate(w);
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    // Activating the window clears the badge and restores the plain icon exactly.
    QVERIFY(!status->showsError());
    QCOMPARE(status->icon().pixmap(32, 32).toImage(), normal);

    // A failure the user watches in the window leaves no mark.
    w.invoke("onSyncAll");
    QTRY_VERIFY_WITH_TIMEOUT(
        w.messages().filter(QStringLiteral("[Refused] Finished with problems: ")).size() == 2, 10000);
    QVERIFY(!status->showsError());
}

enum class Ending { OneFailed, TwoFailed, Stopped };
Q_DECLARE_METATYPE(Ending)

void TestWindowTray::toolTipTellsWhatFailed_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("expected"); // %1: the first job's reason in short

    QTest::newRow("one failed") << Ending::OneFailed
                                << QStringLiteral("Skerrypull \u2014 last run of 'Docs' failed: %1");
    QTest::newRow("two failed") << Ending::TwoFailed
                                << QStringLiteral("Skerrypull \u2014 2 jobs failed: 'Docs', 'Web'");
    QTest::newRow("stopped") << Ending::Stopped << QStringLiteral("Skerrypull \u2014 last run of 'Docs' stopped");
}

// While the icon carries its badge the tool tip says what failed; a stop
// is said too. Neither reads as "idle".
void TestWindowTray::toolTipTellsWhatFailed()
{
    QFETCH(Ending, ending);
    QFETCH(QString, expected);

    SilentServer silent;
    // Stopped uses the silent server so the run hangs until it is stopped. The failing endings use
    // the refusing port.
    const quint16 port = ending == Ending::Stopped ? silent.serverPort() : refusingPort();
    QList<MirrorJob> jobs{makeJob(QStringLiteral("Docs"), port, localRoot->path() + QStringLiteral("/docs"))};
    if (ending == Ending::TwoFailed)
        jobs.append(makeJob(QStringLiteral("Web"), port, localRoot->path() + QStringLiteral("/web")));
    saveJobs(jobs);
    Window w;
    TrayStatus *status = trayStatus(w);

    // Hidden in the tray.
    w.invoke("onSyncAll");
    if (ending == Ending::Stopped) {
        QTRY_VERIFY_WITH_TIMEOUT(status->toolTip().startsWith(QStringLiteral("Skerrypull \u2014 mirroring 'Docs'")),
                                 10000);
        w.invoke("onStop");
        QTRY_COMPARE_WITH_TIMEOUT(status->toolTip(), expected, 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            w.messages().filter(QStringLiteral("Finished with problems: ")).size() == jobs.size(), 10000);
        if (ending == Ending::OneFailed)
            expected = expected.arg(shortReason(storedReason(0)));
        QCOMPARE(status->toolTip(), expected);
    }
    // A stop is not a failure and sets no badge, even though the tool tip still reports it.
    QCOMPARE(status->showsError(), ending != Ending::Stopped);

    // Seen in the window: the badge goes, and the failures with it.
    showAndActivate(w);
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    // Activation clears the failures and the tip returns to "idle", but the note about the stopped
    // run stays.
    QCOMPARE(status->toolTip(), ending == Ending::Stopped ? expected : QStringLiteral("Skerrypull \u2014 idle"));
}

void TestWindowTray::trayAutoGoesThroughTheAutoBox()
{
    saveJobs({makeJob(QStringLiteral("Photos"), refusingPort(), localRoot->path())});
    Window w;
    QAction *autoAction = trayAction(w, QStringLiteral("AUTO"));
    QVERIFY(autoAction);
    QVERIFY(autoAction->isCheckable());
    QVERIFY(!autoAction->isChecked());

    // Triggering the tray action must check the window's box and log the same line a click would.
    // Clicking the box afterwards updates the action, so the two stay in step from either side.
    autoAction->trigger();
    QVERIFY(w.autoBox->isChecked());
    QVERIFY(autoAction->isChecked());
    QCOMPARE(w.messages().last(), QStringLiteral("AUTO on: 1 job scheduled."));
    QVERIFY(
        trayStatus(w)->toolTip().startsWith(QStringLiteral("Skerrypull \u2014 AUTO on, next: 'Photos' at ")));

    w.autoBox->click();
    QVERIFY(!autoAction->isChecked());
    QCOMPARE(w.messages().last(), QStringLiteral("AUTO off."));

    w.autoBox->click();
    QVERIFY(autoAction->isChecked());
    autoAction->trigger();
    QVERIFY(!w.autoBox->isChecked());
    QVERIFY(!autoAction->isChecked());
    QCOMPARE(w.messages().last(), QStringLiteral("AUTO off."));
}

void TestWindowTray::trayAutoRefusedLikeTheBox()
{
    // With no jobs saved, AUTO from the tray must raise the same warning as the box and leave both
    // the box and the action unchecked.
    saveJobs({});
    Window w;
    QAction *autoAction = trayAction(w, QStringLiteral("AUTO"));
    QVERIFY(autoAction);
    ModalDriver driver;
    SeenMessage warning;
    // Set up before the trigger, because the warning box opens and is answered during that call.
    driver.expect(acknowledgeMessage(&warning));

    autoAction->trigger();
    QVERIFY(warning.seen);
    QCOMPARE(warning.text, QStringLiteral("Add a job before switching on AUTO."));
    QVERIFY(!w.autoBox->isChecked());
    QVERIFY(!autoAction->isChecked());
    QCOMPARE(trayStatus(w)->toolTip(), QStringLiteral("Skerrypull \u2014 idle"));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestWindowTray::trayStopStopsLikeTheButton()
{
    SilentServer silent;
    const quint16 port = silent.serverPort();
    saveJobs({makeJob(QStringLiteral("One"), port, localRoot->path()),
              makeJob(QStringLiteral("Two"), port, localRoot->path())});
    Window w;
    QAction *stop = trayAction(w, QStringLiteral("Stop"));
    QVERIFY(stop);
    // Disabled while nothing runs. onSyncAll enables it at once, before the first job has
    // connected.
    QVERIFY(!stop->isEnabled());

    w.invoke("onSyncAll");
    QVERIFY(stop->isEnabled());
    stop->trigger();
    // The "Stopping" line is logged at once, while the "Stopped" line waits for the worker to
    // notice.
    QCOMPARE(w.messages().last(), QStringLiteral("Stopping 'One'..."));
    // Out of the queue at once; the run ends when the worker notices.
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("manual"));
    QTRY_VERIFY_WITH_TIMEOUT(w.messages().contains(QStringLiteral("[One] Stopped - 0 downloaded, 0 up to date.")), 10000);
    QTRY_VERIFY(!stop->isEnabled());
    QVERIFY(!w.button(QStringLiteral("Stop"))->isEnabled());
    // No "[Two]" line anywhere shows that the queued job was dropped rather than started after the
    // stop.
    QVERIFY(!w.logText().contains(QStringLiteral("[Two]")));
}

void TestWindowTray::failureNoticeText_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString refused = QStringLiteral("Cannot connect to ftp.example.com:21 (Connection refused)");
    const QString login = QStringLiteral("Login failed: 530 Login incorrect.");
    QTest::newRow("one") << QStringList{QStringLiteral("Photos")} << QStringList{refused}
                         << QStringLiteral("'Photos' failed") << refused;
    // Only the first line of a reason reaches the notice.
    QTest::newRow("one, reason of several lines")
        << QStringList{QStringLiteral("Photos")} << QStringList{login + QStringLiteral("\nserver said more")}
        << QStringLiteral("'Photos' failed") << login;
    QTest::newRow("two") << QStringList{QStringLiteral("Photos"), QStringLiteral("Papers")}
                         << QStringList{refused, login} << QStringLiteral("2 jobs failed")
                         << QStringLiteral("'Photos' (%1), 'Papers' (%2)").arg(refused, login);
    // Failures are joined in the given order, each name followed by its reason in parentheses.
    QTest::newRow("three")
        << QStringList{QStringLiteral("Photos"), QStringLiteral("Papers"), QStringLiteral("Music")}
        << QStringList{refused, login, refused} << QStringLiteral("3 jobs failed")
        << QStringLiteral("'Photos' (%1), 'Papers' (%2), 'Music' (%1)").arg(refused, login);
    // A reason of 300 characters is shortened in the combined text. The expected text calls
    // shortReason too, so the exact cut is defined there.
    const QString longReason = QString(300, QLatin1Char('x'));
    QTest::newRow("two, one reason too long")
        << QStringList{QStringLiteral("Photos"), QStringLiteral("Papers")} << QStringList{longReason, login}
        << QStringLiteral("2 jobs failed")
        << QStringLiteral("'Photos' (%1), 'Papers' (%2)").arg(shortReason(longReason), login);
}

void TestWindowTray::failureNoticeText()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, reasons);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QList<JobFailure> failures;
    // Names and reasons are paired by index, and every row gives lists of equal length.
    for (int i = 0; i < names.size(); ++i)
        failures.append({names.at(i), reasons.at(i)});
    const FailureNotice notice = failureNotice(failures);
    QCOMPARE(notice.title, title);
    QCOMPARE(notice.text, text);
}

void TestWindowTray::failuresCloseTogetherGiveOneNotification()
{
    const quint16 port = refusingPort();
    saveJobs({makeJob(QStringLiteral("One"), port, localRoot->path()),
              makeJob(QStringLiteral("Two"), port, localRoot->path())});
    Window w; // never shown: hidden in the tray
    QVERIFY(!w.window->isActiveWindow());

    w.invoke("onSyncAll");
    // Waits for the first notification, then waits past the gathering time, to show that the two
    // close failures gave exactly one report.
    QTRY_VERIFY_WITH_TIMEOUT(!notifications->calls.isEmpty(), 15000);
    QVERIFY(w.logText().contains(QStringLiteral("[Two] Finished with problems: ")));
    QTest::qWait(kPastGatheringMs);
    QCOMPARE(notifications->calls.size(), 1);

    const FakeNotifications::Call call = notifications->calls.first();
    QCOMPARE(call.appName, QStringLiteral("Skerrypull"));
    // By the notification interface's rules, replacesId 0 asks for a new notice and expireTimeout
    // -1 leaves the display time to the server.
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral("com.example.tolvane.skerrypull"));
    QCOMPARE(call.summary, QStringLiteral("2 jobs failed"));
    const QString oneReason = storedReason(0);
    const QString twoReason = storedReason(1);
    // Both reasons come from refused connections to the test's own port. The body is built from
    // their shortened forms.
    QVERIFY2(oneReason.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:%1").arg(port)),
             qPrintable(oneReason));
    QVERIFY2(twoReason.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:%1").arg(port)),
             qPrintable(twoReason));
    QCOMPARE(call.body,
             QStringLiteral("'One' (%1), 'Two' (%2)").arg(shortReason(oneReason), shortReason(twoReason)));
    QVERIFY(call.actions.isEmpty());
    QVERIFY(call.hints.isEmpty());
    QCOMPARE(call.expireTimeout, -1);

    // A failure later on is a report of its own.
    notifications->calls.clear();
    w.table->selectRow(1);
    w.invoke("onSyncSelected");
    // One job failing on its own gets the single-job title, with its shortened reason as the body.
    QTRY_VERIFY_WITH_TIMEOUT(!notifications->calls.isEmpty(), 15000);
    QCOMPARE(notifications->calls.first().summary, QStringLiteral("'Two' failed"));
    QCOMPARE(notifications->calls.first().body, shortReason(storedReason(1)));
}

void TestWindowTray::noNotificationWhileTheWindowIsActive()
{
    const quint16 port = refusingPort();
    saveJobs({makeJob(QStringLiteral("One"), port, localRoot->path()),
              makeJob(QStringLiteral("Two"), port, localRoot->path())});
    Window w;
    showAndActivate(w);
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));

    w.invoke("onSyncAll");
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Two] Finished with problems: ")), 15000);
    QTest::qWait(kPastGatheringMs);
    // The window is still active after the wait, so the missing report and badge come from the
    // active window and not from a window that lost focus.
    QVERIFY(w.window->isActiveWindow());
    QVERIFY(notifications->calls.isEmpty());
    QVERIFY(!trayStatus(w)->showsError());
}

void TestWindowTray::unansweredCertificateIsNoFailure_data()
{
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QString>("recorded"); // the outcomes the history keeps
    QTest::addColumn<int>("reports");      // notifications of failures

    // Cancel must leave one failed run and one report. Trust must leave one ok run and no report.
    QTest::newRow("Cancel") << false << "failed" << 1;
    QTest::newRow("Trust") << true << "ok" << 0;
}

// While the Trust/Cancel question about a server's certificate is open, the
// run has not failed: no report, no mark on the icon, nothing in the history,
// and the job and the panel say they wait for the answer. Cancel makes it the
// one failure it is; Trust runs it and nothing ever failed.
void TestWindowTray::unansweredCertificateIsNoFailure()
{
    QFETCH(bool, trust);
    QFETCH(QString, recorded);
    QFETCH(int, reports);
    ScriptedFtpServer server;
    server.enableTls();
    server.setListing(QByteArray());
    // The server speaks TLS with an empty listing, so a trusted run completes with nothing to
    // download. The 5 s timeout is set on the job.
    MirrorJob job = makeJob(QStringLiteral("Secure"), server.port(), localRoot->path() + QStringLiteral("/secure"));
    job.config.protocol = RemoteProtocol::Ftps;
    job.config.timeoutMs = 5000;
    saveJobs({job});
    Window w; // never shown: hidden in the tray
    const auto *panel = w.window->findChild<VfdPanel *>();
    ModalDriver driver;
    // Runs while the certificate dialog is open. It waits past the gathering time and checks that
    // nothing was reported, badged or stored before the dialog is answered.
    driver.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<CertificateDialog *>(modal);
        QVERIFY(dialog);
        // Longer than failures are gathered for before they are reported.
        QTest::qWait(kPastGatheringMs);
        QVERIFY(notifications->calls.isEmpty());
        QVERIFY(!trayStatus(w)->showsError());
        QVERIFY(!storedLastRun(0));
        QCOMPARE(w.cell(0, LastResultColumn), QStringLiteral("Waiting for your answer"));
        QCOMPARE(panel->displayedStatusDetail(), QStringLiteral("Waiting for your answer"));
        QCOMPARE(panel->displayedIdleNote(), QStringLiteral("WAITING FOR YOUR ANSWER"));
        QVERIFY(panel->displayedConnectionState() != ConnectionStatus::Error);
        QVERIFY(w.messages().contains(
            QStringLiteral("[Secure] Waiting for your answer: the server's certificate is not trusted yet.")));
        QVERIFY(w.messages().filter(QStringLiteral("[Secure] Finished with problems")).isEmpty());
        (trust ? dialog->trustButton() : dialog->cancelButton())->click();
    });

    w.invoke("onSyncAll");
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 10000);
    // A run is stored only once the certificate question has been answered.
    QTRY_VERIFY_WITH_TIMEOUT(storedLastRun(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(notifications->calls.size(), reports, 10000);
    // The extra wait catches any late second report after the expected count was reached.
    QTest::qWait(kPastGatheringMs);
    QCOMPARE(notifications->calls.size(), reports);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    if (reports > 0) {
        QCOMPARE(notifications->calls.first().summary, QStringLiteral("'Secure' failed"));
        QVERIFY(w.cell(0, LastResultColumn).contains(QStringLiteral("FAILED")));
    } else {
        QVERIFY(w.messages().contains(QStringLiteral("[Secure] Complete - 0 downloaded, 0 unchanged, 0 deleted.")));
    }
    QCOMPARE(trayStatus(w)->showsError(), reports > 0);

    RunHistory history;
    QVERIFY2(history.open(RunHistory::defaultPath()), qPrintable(history.errorString()));
    QStringList outcomes;
    // Collects the names of the outcomes of every stored run of the job. The list must hold
    // exactly one.
    for (const RunRecord &run : history.runsOf(storedSettings().jobs.first().id, -1))
        outcomes.append(outcomeName(run.outcome));
    QCOMPARE(outcomes, QStringList{recorded});
}

void TestWindowTray::missingNotificationServiceIsToldOnce()
{
    // The fake gives up its name for this test only. The scope guard registers it again even if a
    // check returns early.
    QVERIFY(fakeConnection().unregisterService(kNotificationsService));
    const auto restore = qScopeGuard([] { fakeConnection().registerService(kNotificationsService); });

    saveJobs({makeJob(QStringLiteral("One"), refusingPort(), localRoot->path())});
    Window w;
    menuAction(w.window.get(), QStringLiteral("Show FTP protocol chatter"))->trigger();
    const QString told = QStringLiteral("Desktop notifications are not available: ");
    for (int run = 1; run <= 2; ++run) {
        w.invoke("onSyncAll");
        QTRY_VERIFY_WITH_TIMEOUT(
            w.messages().filter(QStringLiteral("[One] Finished with problems: ")).size() == run, 15000);
        QTest::qWait(kPastGatheringMs);
        // After each of the two failed runs, the log holds one "not available" line in total, so a
        // missing service is reported once and not on every run.
        QCOMPARE(w.messages().filter(told).size(), 1);
    }
    QVERIFY(notifications->calls.isEmpty());
}

void TestWindowTray::autostartPath_data()
{
    QTest::addColumn<QByteArray>("configHome");  // "-": unset
    QTest::addColumn<QString>("expectedFolder"); // %1: home

    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/srv/conf") << QStringLiteral("/srv/conf/autostart");
    QTest::newRow("unset") << QByteArray("-") << QStringLiteral("%1/.config/autostart");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("%1/.config/autostart");
    // A relative XDG_CONFIG_HOME is ignored like an unset or empty one and falls back to
    // HOME/.config. An absolute value such as /srv/conf gives /srv/conf/autostart.
    QTest::newRow("relative, ignored") << QByteArray("conf") << QStringLiteral("%1/.config/autostart");
}

void TestWindowTray::autostartPath()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expectedFolder);

    // A fixed HOME makes the fallback path independent of the account running the tests.
    const ScopedEnvironmentVariable home("HOME", QByteArray("/home/ann"));
    const std::unique_ptr<ScopedEnvironmentVariable> config =
        configHome == "-" ? std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME")
                          : std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME", configHome);
    QCOMPARE(AutostartEntry().path(), expectedFolder.arg(QStringLiteral("/home/ann"))
                                          + QStringLiteral("/com.example.tolvane.skerrypull.desktop"));
}

void TestWindowTray::autostartFollowsTheMenuEntry()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // A missing validator makes the test fail rather than be skipped.
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is not installed (scripts/setup installs it)");
    const QString entryPath =
        configHome->path() + QStringLiteral("/autostart/com.example.tolvane.skerrypull.desktop");
    // init points XDG_CONFIG_HOME at configHome, so the entry must land in its autostart folder.
    QCOMPARE(AutostartEntry().path(), entryPath);

    saveJobs({});
    {
        Window w;
        QAction *action = menuAction(w.window.get(), QStringLiteral("Start Skerrypull at &login"));
        QVERIFY(action);
        QVERIFY(action->isCheckable());
        QVERIFY(!action->isChecked());

        action->trigger();
        QVERIFY(action->isChecked());
        QVERIFY(AutostartEntry().isEnabled());
        QFile file(entryPath);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        // This program is not the one on PATH: the entry names it by its path.
        QVERIFY2(lines.contains(QStringLiteral("Exec=%1 --hidden").arg(QCoreApplication::applicationFilePath())),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.contains(QStringLiteral("X-GNOME-Autostart-enabled=true")));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));

        QProcess validate;
        // Channels are merged, so errors or warnings printed on either stream are caught.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entryPath});
        QVERIFY(validate.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(validate.readAll());
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0, qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("error")) && !said.contains(QStringLiteral("warning")),
                 qPrintable(said));

        action->trigger();
        QVERIFY(!action->isChecked());
        // Switching the entry off deletes the file.
        QVERIFY(!QFile::exists(entryPath));
        QVERIFY(!AutostartEntry().isEnabled());
    }

    // A later start finds the entry; switching it off in the desktop's own
    // settings shows the next time the menu opens.
    QString error;
    // Enabled outside any window, so the window built next must show the action checked from the
    // stored entry.
    QVERIFY2(AutostartEntry().setEnabled(true, &error), qPrintable(error));
    Window w;
    QAction *action = menuAction(w.window.get(), QStringLiteral("Start Skerrypull at &login"));
    QVERIFY(action->isChecked());
    {
        QFile file(entryPath);
        QVERIFY(file.open(QIODevice::Append | QIODevice::Text));
        // Appending Hidden=true imitates the desktop switching the entry off behind the window's
        // back.
        file.write("Hidden=true\n");
    }
    QMenu *appMenu = nullptr;
    for (QMenu *menu : w.window->menuBar()->findChildren<QMenu *>()) {
        if (menu->actions().contains(action))
            appMenu = menu;
    }
    QVERIFY(appMenu);
    // The menu is never opened, so aboutToShow is emitted by hand. That is when the window reads
    // the entry again.
    emit appMenu->aboutToShow();
    QVERIFY(!action->isChecked());
    // Switching it on again writes an entry the desktop acts on.
    action->trigger();
    QVERIFY(action->isChecked());
    // Switching it on again must leave an entry that isEnabled accepts, despite the Hidden line
    // written above.
    QVERIFY(AutostartEntry().isEnabled());
}

void TestWindowTray::autostartEntryThatCannotBeWritten()
{
    // A file where the autostart folder belongs.
    {
        // An empty file at the folder's path means the autostart folder cannot be created.
        QFile blocker(configHome->path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QString error;
    QVERIFY(!AutostartEntry().setEnabled(true, &error));
    // The error names the blocked folder with native separators.
    QVERIFY2(error.contains(QDir::toNativeSeparators(configHome->path() + QStringLiteral("/autostart"))),
             qPrintable(error));
    QVERIFY(!AutostartEntry().isEnabled());

    saveJobs({});
    Window w;
    QAction *action = menuAction(w.window.get(), QStringLiteral("Start Skerrypull at &login"));
    ModalDriver driver;
    SeenMessage warning;
    driver.expect(acknowledgeMessage(&warning));
    action->trigger();
    QVERIFY(warning.seen);
    // The window shows the same error text that AutostartEntry returned, as a warning, and logs it
    // as well.
    QCOMPARE(warning.text, error);
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QVERIFY(!action->isChecked());
    QCOMPARE(w.messages().last(), error);
    QVERIFY(driver.unexpected().isEmpty());
}

QTEST_MAIN(TestWindowTray)
#include "tst_windowtray.moc"
