/*
 * Checks that one settings file has one owner of the schedules and one window. The command-line
 * service and the window each refuse AUTO while the other holds it, and a second window hands over
 * to the first. waitForOutput polls a child process's standard output until a marker appears,
 * which lets the first test start the service and wait until it has claimed the schedules. That
 * test then ends the service with SIGTERM and reverses the roles, so its steps rely on that order.
 * The other two tests drive SingleInstance directly, then through two real window processes that
 * share private XDG folders.
 */
#include "app/singleinstance.h"
#include "engine/scheduleowner.h"
#include "isolatedsettings.h"
#include "modaldriver.h"
#include "silentserver.h"
#include "windowfixture.h"

#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Reads the process's output until a line holds `text`.
bool waitForOutput(QProcess &process, const QString &text, QString &seen, int timeoutMs)
{
    // A single timer bounds the whole wait rather than each read. Each waitForReadyRead blocks for
    // at most 100 ms, so the timeout is overshot by about that much at most. The loop also stops
    // once the process is no longer running, so a service that dies early fails fast instead of
    // waiting out timeoutMs.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        // Output builds up in `seen` across reads. A marker split over two reads is still found,
        // and the caller can print everything that was read when the wait fails.
        seen += QString::fromUtf8(process.readAllStandardOutput());
        if (seen.contains(text))
            return true;
    }
    return false;
}

} // namespace

class TestWindowService : public QObject
{
    Q_OBJECT

private slots:
    void autoIsRefusedWhileTheServiceRuns();
    void oneWindowPerSettingsFile();
    void secondStartBringsTheFirstForward();
};

void TestWindowService::autoIsRefusedWhileTheServiceRuns()
{
    IsolatedSettings isolated;
    QTemporaryDir local;
    const quint16 port = refusingPort();
    // The job points at refusingPort(). The hand-run sync below is expected to end with problems,
    // and that ending is all the test needs from it.
    MirrorJob scheduled = makeJob(QStringLiteral("Alpha"), port, local.path() + QStringLiteral("/alpha"));
    saveJobs({scheduled});

    QProcess service;
    service.start(QStringLiteral(SKERRYPULL_CLI), {"--config", isolated.filePath(), "daemon"});
    QString seen;
    // The service prints "AUTO on" once it runs the schedules. The window is built only after
    // that, so its owner label must name the service from the start.
    QVERIFY2(waitForOutput(service, QStringLiteral("AUTO on"), seen, 30000), qPrintable(seen));
    // Taken while the service is alive, because both the label and the refusal text name the owner
    // by this number.
    const QString pid = QString::number(service.processId());

    Window w;
    auto *ownerLabel = w.window->findChild<QLabel *>(QStringLiteral("scheduleOwnerLabel"));
    QVERIFY(ownerLabel);
    // The window says who runs the schedules from the start.
    QVERIFY(ownerLabel->isVisibleTo(w.window.get()));
    QCOMPARE(ownerLabel->text(), QStringLiteral("Schedules run by the background service (process %1)").arg(pid));

    ModalDriver driver;
    SeenMessage refusal;
    driver.expect(acknowledgeMessage(&refusal));
    // Clicking AUTO while the service owns the schedules opens a message box, which the
    // ModalDriver acknowledges. The box must stay unchecked and the refusal must reach the log.
    w.autoBox->click();
    QTRY_VERIFY(refusal.seen);
    QVERIFY2(refusal.text.contains(QStringLiteral("are already run by the background service (process %1).").arg(pid)),
             qPrintable(refusal.text));
    QVERIFY(!w.autoBox->isChecked());
    QVERIFY(w.logText().contains(QLatin1String("already run by the background service")));
    QVERIFY(driver.unexpected().isEmpty());

    // A job can still be run by hand.
    w.table->selectRow(0);
    w.button(QStringLiteral("Sync Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QLatin1String("[Alpha] Finished with problems")), 10000);

    // Once the service has ended, the window may run the schedules, and
    // then a service is refused.
    ::kill(pid_t(service.processId()), SIGTERM);
    QVERIFY(service.waitForFinished(10000));
    w.autoBox->click();
    QVERIFY(w.autoBox->isChecked());
    QVERIFY(!ownerLabel->isVisibleTo(w.window.get()));
    QVERIFY(driver.unexpected().isEmpty());
    QProcess second;
    second.start(QStringLiteral(SKERRYPULL_CLI), {"--config", isolated.filePath(), "daemon"});
    QVERIFY(second.waitForFinished(30000));
    // The refused service must exit with code 3 and name the window as the owner on standard
    // error.
    QCOMPARE(second.exitCode(), 3);
    QVERIFY2(second.readAllStandardError().contains("already run by the Skerrypull window (process "),
             "the service did not name the window");

    // Switching AUTO off frees them.
    w.autoBox->click();
    QVERIFY(!w.autoBox->isChecked());
    // Unchecking AUTO must clear the recorded owner for this settings file, so currentOwner
    // returns empty.
    QVERIFY(ScheduleOwner::currentOwner(isolated.filePath()).isEmpty());
}

void TestWindowService::oneWindowPerSettingsFile()
{
    QTemporaryDir dir;
    const QString settingsFile = dir.path() + QStringLiteral("/a.ini");
    SingleInstance first(settingsFile);
    // With nobody listening yet, the ask fails within its 500 ms. Only then does the first
    // instance listen and start counting activation requests.
    QVERIFY(!first.askRunningInstance(500)); // nobody yet
    QVERIFY(first.listen());
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(settingsFile);
    // The second instance finds the first one and asks it to come forward. The signal arrives
    // through the event loop, which is why QTRY_COMPARE is used.
    QVERIFY(second.askRunningInstance());
    QTRY_COMPARE(activations.count(), 1);

    // Another settings file has a window of its own.
    SingleInstance other(dir.path() + QStringLiteral("/b.ini"));
    // Instances are keyed by settings file: b.ini has no listener, so the ask fails and this
    // instance may listen itself, while the first instance receives no new activation.
    QVERIFY(!other.askRunningInstance(500));
    QVERIFY(other.listen());
    QCOMPARE(activations.count(), 1);
}

void TestWindowService::secondStartBringsTheFirstForward()
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both window processes get private config and data folders and the offscreen platform. The
    // settings path below is built from that config folder, so the probe reaches the same instance
    // that the windows use.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString settingsFile = home.path() + QStringLiteral("/config/Tolvane/Skerrypull.ini");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(SKERRYPULL_WINDOW), QStringList());
    QVERIFY(first.waitForStarted());
    // Listening once it answers.
    SingleInstance probe(settingsFile);
    // The window starts listening some time after the process starts, so the probe keeps asking
    // for up to 20 s until it gets an answer.
    QTRY_VERIFY_WITH_TIMEOUT(probe.askRunningInstance(200), 20000);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(SKERRYPULL_WINDOW), QStringList());
    // The second window must find the first, hand over to it and exit normally with code 0, and
    // the first window must still be running afterwards.
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    // terminate() asks the window to close, and kill() is the fallback if it has not finished
    // within 10 s.
    if (!first.waitForFinished(10000))
        first.kill();
}

QTEST_MAIN(TestWindowService)
#include "tst_windowservice.moc"
