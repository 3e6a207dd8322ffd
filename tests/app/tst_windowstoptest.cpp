#include "engine/runrecord.h"
#include "model/connectionstatus.h"
#include "panel/vfdpanel.h"

#include "isolatedsettings.h"
#include "modaldriver.h"
#include "scriptedftpserver.h"
#include "silentserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// What the user did in the window: a run that hung connecting was stopped with
// Escape, and every Test after it, of any job, answered "Cancelled." and left
// the tested job's panel red. A stop must end that one run and nothing after it.

namespace {

const QByteArray kOneFileListing = "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n";
const QColor kFailedColour(192, 48, 32);

// A job the scripted server can serve: it holds one session at a time, so the
// run downloads over the session it walks with.
MirrorJob scriptedJob(const QString &name, const ScriptedFtpServer &server, const QString &localDir)
{
    MirrorJob job = makeJob(name, server.port(), localDir);
    job.config.timeoutMs = 10000;
    job.config.parallelDownloads = 1;
    return job;
}

void serveOneFile(ScriptedFtpServer &server)
{
    server.setListing(kOneFileListing);
    server.addFile(QStringLiteral("/one.txt"), "hello", QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
}

// Neither the panel (its ERR lamp, status line and LAST line) nor the job's
// row says anything failed.
void verifyNothingShownFailed(Window &w, int row)
{
    const auto *panel = w.window->findChild<VfdPanel *>();
    QCOMPARE(panel->displayedJobName(), w.cell(row, NameColumn).toUpper());
    QVERIFY2(panel->displayedConnectionState() != ConnectionStatus::Error,
             qPrintable(panel->displayedStatusDetail()));
    QVERIFY2(!panel->displayedStatusDetail().contains(QLatin1String("cancel"), Qt::CaseInsensitive),
             qPrintable(panel->displayedStatusDetail()));
    QVERIFY2(!panel->displayedLastSummary().startsWith(QLatin1String("FAILED")),
             qPrintable(panel->displayedLastSummary()));
    QVERIFY2(!w.cell(row, LastResultColumn).contains(QLatin1String("FAILED")),
             qPrintable(w.cell(row, LastResultColumn)));
    QVERIFY(w.table->item(row, LastResultColumn)->foreground().color() != kFailedColour);
}

// Starts the job in `row` with Sync Now, waits until its server holds the
// connection (no wait without a way to tell), and stops the run with Escape,
// as the user did.
void syncThenEscape(Window &w, int row, const std::function<bool()> &serverHoldsConnection)
{
    const QString name = w.cell(row, NameColumn);
    w.table->selectRow(row);
    w.button(QStringLiteral("Sync Now"))->click();
    if (serverHoldsConnection)
        QTRY_VERIFY_WITH_TIMEOUT(serverHoldsConnection(), 5000);
    QCOMPARE(w.cell(row, NextRunColumn), QStringLiteral("running..."));

    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QTest::keyClick(focused, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(w.messages().contains(QStringLiteral("[%1] Stopped - 0 downloaded, 0 up to date.").arg(name)), 5000);
    QTRY_VERIFY(w.button(QStringLiteral("Sync Now"))->isEnabled());
    QVERIFY(!w.button(QStringLiteral("Stop"))->isEnabled());
    const std::optional<RunRecord> stopped = storedLastRun(row);
    QVERIFY(stopped);
    QCOMPARE(stopped->outcome, RunOutcome::Stopped);
    // A stop the user asked for is no failure: no ERR lamp, no red row.
    QVERIFY2(w.cell(row, LastResultColumn).contains(QLatin1String("STOPPED")),
             qPrintable(w.cell(row, LastResultColumn)));
    verifyNothingShownFailed(w, row);
}

// Presses Test on the selected job and reads the box that answers it.
void pressTest(Window &w, SeenMessage *answer)
{
    ModalDriver driver;
    driver.expect(acknowledgeMessage(answer));
    QPushButton *test = w.button(QStringLiteral("Test"));
    QVERIFY(test->isEnabled());
    test->click();
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), 10000);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
}

void verifyConnected(const SeenMessage &answer)
{
    QVERIFY(answer.seen);
    QVERIFY2(answer.text.startsWith(QLatin1String("Connected.")), qPrintable(answer.text));
    QVERIFY2(answer.text.contains(QLatin1String("1 item")), qPrintable(answer.text));
    QCOMPARE(answer.icon, QMessageBox::Information);
}

} // namespace

class TestWindowStopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void testOfAnotherJobAfterAStoppedRun_data();
    void testOfAnotherJobAfterAStoppedRun();
    void testOfTheStoppedJobOnceItsServerAnswers();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> local;
};

void TestWindowStopTest::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    local = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(local->isValid());
}

void TestWindowStopTest::cleanup()
{
    local.reset();
    isolated.reset();
}

void TestWindowStopTest::testOfAnotherJobAfterAStoppedRun_data()
{
    QTest::addColumn<bool>("waitForServer"); // Escape once the server holds the connection, or at once
    QTest::newRow("stopped while connecting") << true;
    QTest::newRow("stopped at once after Sync Now") << false;
}

void TestWindowStopTest::testOfAnotherJobAfterAStoppedRun()
{
    QFETCH(bool, waitForServer);
    SilentServer silent;
    ScriptedFtpServer healthy;
    serveOneFile(healthy);
    MirrorJob stalled =
        makeJob(QStringLiteral("Stalled"), silent.serverPort(), local->filePath(QStringLiteral("s")));
    stalled.config.timeoutMs = 600000;
    const QString healthyDir = local->filePath(QStringLiteral("h"));
    saveJobs({stalled, scriptedJob(QStringLiteral("Healthy"), healthy, healthyDir)});
    Window w;
    QVERIFY(w.bringToFront());

    std::function<bool()> serverHoldsConnection;
    if (waitForServer)
        serverHoldsConnection = [&] {
            return silent.findChildren<QTcpSocket *>().size() == 1;
        };
    syncThenEscape(w, 0, serverHoldsConnection);
    if (QTest::currentTestFailed())
        return;

    w.table->selectRow(1);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SeenMessage answer;
        pressTest(w, &answer);
        if (QTest::currentTestFailed())
            return;
        verifyConnected(answer);
        verifyNothingShownFailed(w, 1);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(healthy.count(QStringLiteral("LIST")), 2);
    // A test leaves no result behind.
    QCOMPARE(w.cell(1, LastResultColumn), QStringLiteral("never run"));
    QVERIFY(!storedLastRun(1));

    w.button(QStringLiteral("Sync Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Healthy] Complete")), 10000);
    QTRY_VERIFY(w.button(QStringLiteral("Sync Now"))->isEnabled());
    const std::optional<RunRecord> synced = storedLastRun(1);
    QVERIFY(synced);
    QCOMPARE(synced->outcome, RunOutcome::Succeeded);
    QCOMPARE(synced->downloaded, 1);
    QFile copy(healthyDir + QStringLiteral("/one.txt"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("hello"));

    verifyNothingShownFailed(w, 1);
    const auto *panel = w.window->findChild<VfdPanel *>();
    QCOMPARE(panel->displayedConnectionState(), ConnectionStatus::Idle);
    QVERIFY2(panel->displayedLastSummary().startsWith(QLatin1String("1 NEW")),
             qPrintable(panel->displayedLastSummary()));
    QVERIFY2(w.cell(1, LastResultColumn).contains(QStringLiteral("  OK \u00B7 1 NEW")),
             qPrintable(w.cell(1, LastResultColumn)));
}

// The server of the stopped run answers again: the same job's Test gets
// through instead of repeating the stop.
void TestWindowStopTest::testOfTheStoppedJobOnceItsServerAnswers()
{
    ScriptedFtpServer server;
    serveOneFile(server);
    server.setGreeting(ScriptedReply()); // takes the connection and says nothing
    MirrorJob job = scriptedJob(QStringLiteral("Flaky"), server, local->path());
    job.config.timeoutMs = 600000;
    saveJobs({job});
    Window w;
    QVERIFY(w.bringToFront());

    syncThenEscape(w, 0, [&] { return server.sessions() == 1; });
    if (QTest::currentTestFailed())
        return;

    server.setGreeting(ScriptedReply("220 Back again.\r\n"));
    SeenMessage answer;
    pressTest(w, &answer);
    if (QTest::currentTestFailed())
        return;
    verifyConnected(answer);
    QCOMPARE(server.sessions(), 2);
    verifyNothingShownFailed(w, 0);
}

QTEST_MAIN(TestWindowStopTest)
#include "tst_windowstoptest.moc"
