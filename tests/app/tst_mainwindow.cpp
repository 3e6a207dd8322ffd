/*
 * Drives the application's main window through its buttons, menus, check boxes and slots, then
 * checks what the job table, the log, the panel, the message boxes, the stored settings and the
 * run history show. Each test first writes its jobs with saveJobs and only then builds a Window,
 * so the window reads them while it is being constructed. Runs are made against local servers:
 * ones that refuse, ones that never greet, scripted ones and a pyftpdlib one. The tests wait for
 * these runs with the QTRY macros and then read back the stored results. Any modal box a step
 * opens must have a ModalDriver handler registered before that step, because the box blocks until
 * something answers it. init and cleanup give every test row its own settings folder and its own
 * local folder.
 */
#include "app/mainwindow.h"
#include "dialogs/historydialog.h"
#include "engine/runhistory.h"
#include "panel/panelmode.h"
#include "panel/vfdpanel.h"
#include "mirror/mirrorworker.h"
#include "model/appsettings.h"

#include "isolatedsettings.h"
#include "modaldriver.h"
#include "scopedumask.h"
#include "silentserver.h"
#include "windowfixture.h"
#include "ftptestserver.h"
#include "treefixture.h"
#include "scriptedftpserver.h"
#include "testcertificate.h"
#include "dialogs/certificatedialog.h"
#include "model/certificatetrust.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <memory>


// QtTest runs each private slot as a test. A slot that has a matching _data slot runs once for
// each row that slot adds, and reads that row's columns with QFETCH.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startupShowsJobsAndReady();
    void stoppedRunSaysSoEverywhere_data();
    void stoppedRunSaysSoEverywhere();
    void logLines_data();
    void logLines();
    void logKeepsAtMost5000Lines();
    void logKeepsNoUndoHistory();
    void protocolChatterFilter();
    void buttonsFollowSelectionAndRuns();
    void enablingAJobWhileAutoArmsIt();
    void autoWithoutJobsWarnsAndSwitchesOff();
    void autoArmsValidJobsAndTickQueuesDueOnes();
    void failedRunIsStoredAndShown();
    void syncNowAgainstARealServer();
    void syncAllRunsInListOrderOneAtATime();
    void stopEmptiesQueueAndStopsRun();
    void panelShowsTheJobDueFirst_data();
    void panelShowsTheJobDueFirst();
    void panelWithoutAutoShowsTheSelectedJob();
    void panelFollowsWorkerReports();
    void closingWithoutTrayQuitsAndSaves();
    void closingDuringARunWaitsForItsEnd();
    void stopEndsAHangingConnectionAtOnce();
    void runsAreRecordedAndComeBackAfterARestart();
    void panelShowsOnlyTheNamedJobsState();
    void eachJobKeepsItsOwnStateAfterSyncAllAndDuplicate();
    void damagedHistoryIsSetAside();
    void autoOnLaunch_data();
    void autoOnLaunch();
    void obfuscatedPasswordsAreSaidOnce();
    void untrustedCertificateIsAskedAbout_data();
    void untrustedCertificateIsAskedAbout();
    void testFailureSaysWhatFailed_data();
    void testFailureSaysWhatFailed();

private:
    // Made anew in init and dropped in cleanup, so no test sees another test's jobs, settings file
    // or run history, since RunHistory::defaultPath lies under its folder.
    std::unique_ptr<IsolatedSettings> isolated;
    // Serves as the local mirror folder for most jobs; it is deleted after every test row together
    // with whatever the runs wrote into it.
    std::unique_ptr<QTemporaryDir> localRoot;
};

// Runs once before all tests; the window title and message box title checked later are the
// application name set here.
void TestMainWindow::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

// Runs before every test and every data row; if either folder cannot be created, the QVERIFY fails
// the row before it touches the window.
void TestMainWindow::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
}

// Releases the local folder first and the settings redirection second, the reverse of the order
// init made them in.
void TestMainWindow::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

// Three saved jobs cover a plain one, an encrypted one with pruning and a failed result, and a
// disabled one, so one window shows every kind of row formatting.
void TestMainWindow::startupShowsJobsAndReady()
{
    MirrorJob plain = makeJob(QStringLiteral("Photos"), 21, localRoot->path());
    plain.config.remoteDir = QStringLiteral("/pub");
    MirrorJob failed = makeJob(QStringLiteral("Reports"), 2121, localRoot->path());
    failed.config.user = QStringLiteral("ann");
    failed.config.protocol = RemoteProtocol::Ftps;
    failed.config.remoteDir = QStringLiteral("/reports");
    failed.config.deleteExtraneous = true;
    // The table formats a stored result as its finish time in HH:mm, two spaces, then the line, so
    // this shows as "09:30  0 NEW"; because ok is false, no "OK ·" prefix is added.
    failed.storedResult.finished = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
    failed.storedResult.line = QStringLiteral("0 NEW");
    failed.storedResult.ok = false;
    MirrorJob disabled = makeJob(QStringLiteral("Old"), 21, localRoot->path());
    disabled.enabled = false;
    disabled.storedResult.finished = QDateTime(QDate(2026, 12, 1), QTime(7, 5));
    disabled.storedResult.line = QStringLiteral("fine");
    saveJobs({plain, failed, disabled});

    Window w;
    // Constructing the window logs the ready line last, with the number of saved jobs.
    QCOMPARE(w.messages().last(), QStringLiteral("Ready. 3 jobs configured."));
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Skerrypull"));
    QCOMPARE(w.table->rowCount(), 3);
    QCOMPARE(w.table->columnCount(), 7);

    QCOMPARE(w.table->item(0, EnabledColumn)->checkState(), Qt::Checked);
    // The enabled cell can be selected and checked but has no editable flag, so its text cannot be
    // typed into.
    QCOMPARE(w.table->item(0, EnabledColumn)->flags(),
             Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(w.cell(0, NameColumn), QStringLiteral("Photos"));
    QCOMPARE(w.cell(0, ServerColumn), QStringLiteral("ftp://127.0.0.1:21"));
    QCOMPARE(w.table->item(0, ServerColumn)->toolTip(), QStringLiteral("ftp://127.0.0.1:21/pub  ->  ") + localRoot->path());
    QCOMPARE(w.cell(0, ModeColumn), QStringLiteral("NEW + CHANGED"));
    QCOMPARE(w.cell(0, ScheduleColumn), QStringLiteral("Every hour"));
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("manual"));
    QCOMPARE(w.cell(0, LastResultColumn), QStringLiteral("never run"));
    // A job with no stored result reads "never run" in grey.
    QCOMPARE(w.table->item(0, LastResultColumn)->foreground().color(), QColor(128, 128, 128));

    QCOMPARE(w.cell(1, ServerColumn), QStringLiteral("ftps://127.0.0.1:2121"));
    // An encrypted job says so wherever its connection is described.
    QCOMPARE(w.table->item(1, ServerColumn)->toolTip(),
             QStringLiteral("ftps://ann@127.0.0.1:2121/reports  ->  ") + localRoot->path());
    // deleteExtraneous adds "+ PRUNE" to the mode text.
    QCOMPARE(w.cell(1, ModeColumn), QStringLiteral("NEW + CHANGED + PRUNE"));
    QCOMPARE(w.cell(1, LastResultColumn), QStringLiteral("09:30  0 NEW"));
    QCOMPARE(w.table->item(1, LastResultColumn)->foreground().color(), QColor(192, 48, 32));

    QCOMPARE(w.table->item(2, EnabledColumn)->checkState(), Qt::Unchecked);
    QCOMPARE(w.cell(2, NextRunColumn), QStringLiteral("disabled"));
    // A result that does not have ok set to false gets the "OK ·" prefix.
    QCOMPARE(w.cell(2, LastResultColumn), QStringLiteral("07:05  OK \u00B7 fine"));
    // A good result sets no foreground role at all, so the cell keeps the table's default colour
    // rather than a fixed one.
    QVERIFY(!w.table->item(2, LastResultColumn)->data(Qt::ForegroundRole).isValid());

    // The first row starts selected, which is why the later tests can click Sync Now without
    // selecting anything.
    QVERIFY(w.table->item(0, NameColumn)->isSelected());
}

// Levels outside the known range are clamped: -1 is coloured like level 0 and 7 like level 3,
// whose colour is also the timestamp's. Two rows show that HTML and %n placeholders reach the log
// literally.
void TestMainWindow::logLines_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("colour");

    QTest::newRow("information") << "Downloading a.txt" << 0 << "Downloading a.txt" << "#56f0e2";
    QTest::newRow("warning") << "Skipping symlink 'x'." << 1 << "Skipping symlink 'x'." << "#cc9235";
    QTest::newRow("error") << "Failed: /a (boom)" << 2 << "Failed: /a (boom)" << "#e54838";
    QTest::newRow("level below 0 as 0") << "low" << -1 << "low" << "#56f0e2";
    QTest::newRow("level above 3 as 3") << "high" << 7 << "high" << "#2e8f86";
    QTest::newRow("html shown literally") << "<b>bold</b> & more" << 0 << "<b>bold</b> & more" << "#56f0e2";
    QTest::newRow("placeholders intact") << "50%1 done %2" << 0 << "50%1 done %2" << "#56f0e2";
}

void TestMainWindow::logLines()
{
    QFETCH(QString, message);
    QFETCH(int, level);
    QFETCH(QString, shown);
    QFETCH(QString, colour);

    saveJobs({});
    Window w;
    // Chatter is switched on because level 3 lines are otherwise dropped, which would make the
    // "above 3" row log nothing.
    menuAction(w.window.get(), QStringLiteral("Show FTP protocol chatter"))->setChecked(true);

    // Taken before logging, so the line's timestamp has to fall within two seconds of it.
    const QDateTime before = QDateTime::currentDateTime();
    w.workerLog(message, level);
    const QTextBlock block = w.log->document()->lastBlock();
    const QString text = block.text();
    // Each log line is a bracketed date and time to the second, one space, then the message as
    // given.
    const QRegularExpression stamp(QStringLiteral("^\\[(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})\\] (.*)$"));
    const QRegularExpressionMatch match = stamp.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const QDateTime when = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(qAbs(when.secsTo(before)) <= 2);
    QCOMPARE(match.captured(2), shown);

    // The timestamp and the message carry their own colours.
    const QStringList colours = w.lastLineColours();
    QVERIFY(colours.size() >= 2);
    QCOMPARE(colours.first(), QStringLiteral("#2e8f86"));
    QCOMPARE(colours.last(), colour);
}

void TestMainWindow::logKeepsAtMost5000Lines()
{
    saveJobs({});
    Window w;
    const QString first = w.messages().first();
    QCOMPARE(first, QStringLiteral("Ready. 0 jobs configured."));
    for (int i = 1; i <= 5000; ++i)
        w.workerLog(QStringLiteral("line %1").arg(i), 0);
    QCOMPARE(w.log->document()->blockCount(), 5000);
    const QStringList lines = w.messages();
    QCOMPARE(lines.first(), QStringLiteral("line 1"));
    QCOMPARE(lines.last(), QStringLiteral("line 5000"));
}

// Every line the log takes would otherwise stay as an undo step, cap or no cap.
void TestMainWindow::logKeepsNoUndoHistory()
{
    saveJobs({});
    Window w;
    for (int i = 1; i <= 50; ++i)
        w.workerLog(QStringLiteral("line %1").arg(i), 0);
    // Undo is off in the log document, so the count of undo steps stays at zero however many lines
    // arrive.
    QVERIFY(!w.log->document()->isUndoRedoEnabled());
    QCOMPARE(w.log->document()->availableUndoSteps(), 0);
}

// Level 3 lines are filtered when they are logged. Checking the action stores verbose at once, and
// the USER line logged before that never appears afterwards. Unchecking it drops later lines
// again.
void TestMainWindow::protocolChatterFilter()
{
    saveJobs({});
    Window w;
    w.workerLog(QStringLiteral("> USER anonymous"), 3);
    QVERIFY(!w.logText().contains(QStringLiteral("USER")));

    QAction *chatter = menuAction(w.window.get(), QStringLiteral("Show FTP protocol chatter"));
    QVERIFY(chatter);
    QVERIFY(!chatter->isChecked());
    chatter->setChecked(true);
    QVERIFY(storedSettings().verbose);
    w.workerLog(QStringLiteral("> PASS ********"), 3);
    QVERIFY(w.logText().contains(QStringLiteral("> PASS ********")));
    QVERIFY(!w.logText().contains(QStringLiteral("USER")));

    chatter->setChecked(false);
    QVERIFY(!storedSettings().verbose);
    w.workerLog(QStringLiteral("> QUIT"), 3);
    QVERIFY(!w.logText().contains(QStringLiteral("QUIT")));
}

namespace {

// Each menu command with a button is enabled exactly when its button is.
void checkMenusFollowButtons(const Window &w)
{
    // Menu texts carry their & mnemonics; each one is paired with the text of the button that does
    // the same thing.
    const QList<QPair<const char *, const char *>> pairs{
        {"&Add...", "Add"},       {"&Edit...", "Edit"},     {"&Remove", "Remove"},
        {"&Test Connection", "Test"}, {"Sync &Selected Now", "Sync Now"}, {"&Stop", "Stop"}};
    for (const auto &[menuText, buttonText] : pairs) {
        QAction *action = menuAction(w.window.get(), QLatin1String(menuText));
        QVERIFY2(action, menuText);
        QVERIFY2(action->isEnabled() == w.button(QLatin1String(buttonText))->isEnabled(), menuText);
    }
}

} // namespace

// The first window has no jobs: only Add and the AUTO box are usable, and the commands that need a
// job are all off.
void TestMainWindow::buttonsFollowSelectionAndRuns()
{
    {
        saveJobs({});
        Window w;
        QCOMPARE(w.table->rowCount(), 0);
        QVERIFY(w.button(QStringLiteral("Add"))->isEnabled());
        for (const char *text : {"Edit", "Remove", "Test", "Sync Now", "Stop"})
            QVERIFY2(!w.button(QLatin1String(text))->isEnabled(), text);
        QVERIFY(w.autoBox->isEnabled());
        checkMenusFollowButtons(w);
        for (const char *text : {"D&uplicate", "&History...", "Sync &All Jobs Now"})
            QVERIFY2(!menuAction(w.window.get(), QLatin1String(text))->isEnabled(), text);
    }

    // The silent server accepts the connection but never greets, so the run stays in progress long
    // enough to check the states shown while it runs.
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Slow"), silent.serverPort(), localRoot->path())});
    Window w;
    for (const char *text : {"Add", "Edit", "Remove", "Test", "Sync Now"})
        QVERIFY2(w.button(QLatin1String(text))->isEnabled(), text);
    QVERIFY(!w.button(QStringLiteral("Stop"))->isEnabled());
    checkMenusFollowButtons(w);

    w.button(QStringLiteral("Sync Now"))->click();
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    // The running job can be looked at, edited and tested, not removed or
    // started again.
    for (const char *text : {"Add", "Edit", "Test"})
        QVERIFY2(w.button(QLatin1String(text))->isEnabled(), text);
    for (const char *text : {"Remove", "Sync Now"})
        QVERIFY2(!w.button(QLatin1String(text))->isEnabled(), text);
    QVERIFY(w.button(QStringLiteral("Stop"))->isEnabled());
    checkMenusFollowButtons(w);
    // Commands that do not disturb the run stay available.
    for (const char *text : {"D&uplicate", "&History...", "Sync &All Jobs Now"})
        QVERIFY2(menuAction(w.window.get(), QLatin1String(text))->isEnabled(), text);

    // Sync Now on the running job changes nothing and logs nothing.
    const int lines = w.log->document()->blockCount();
    w.invoke("onSyncSelected");
    QCOMPARE(w.log->document()->blockCount(), lines);

    // Waits up to ten seconds for the hanging run to end on its own; afterwards the buttons return
    // to the idle pattern.
    QTRY_VERIFY_WITH_TIMEOUT(w.button(QStringLiteral("Sync Now"))->isEnabled(), 10000);
    QVERIFY(!w.button(QStringLiteral("Stop"))->isEnabled());
    checkMenusFollowButtons(w);
}

// The job finished just now and runs every 600 minutes. Once it is enabled while AUTO is on, its
// next run shows the finish time plus 36000 seconds: a finish at 08:00:00 shows 18:00:00.
void TestMainWindow::enablingAJobWhileAutoArmsIt()
{
    MirrorJob later = makeJob(QStringLiteral("Later"), refusingPort(), localRoot->path());
    later.storedResult.finished = QDateTime::currentDateTime();
    later.intervalMins = 600;
    later.enabled = false;
    saveJobs({later});
    Window w;
    w.autoBox->setChecked(true);
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("disabled"));

    w.table->item(0, EnabledColumn)->setCheckState(Qt::Checked);
    // Ticking the check box saves the job list at once; the stored settings show it before
    // anything else happens.
    QVERIFY(storedSettings().jobs.first().enabled);
    QCOMPARE(w.messages().last(), QStringLiteral("'Later' enabled."));
    QCOMPARE(w.cell(0, NextRunColumn),
             later.storedResult.finished.addSecs(600 * 60).toString(QStringLiteral("ddd HH:mm:ss")));

    w.table->item(0, EnabledColumn)->setCheckState(Qt::Unchecked);
    QCOMPARE(w.messages().last(), QStringLiteral("'Later' disabled."));
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("disabled"));

    // Once AUTO is off, an enabled job has no next run time and reads "manual".
    w.autoBox->setChecked(false);
    w.table->item(0, EnabledColumn)->setCheckState(Qt::Checked);
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("manual"));
}

// Switching AUTO on with no jobs opens a modal warning, so the handler is registered first.
// acknowledgeMessage copies the box's title, text and icon into the SeenMessage and then closes
// it.
void TestMainWindow::autoWithoutJobsWarnsAndSwitchesOff()
{
    saveJobs({});
    Window w;
    ModalDriver driver;
    SeenMessage warning;
    driver.expect(acknowledgeMessage(&warning));

    w.autoBox->setChecked(true);
    QVERIFY(warning.seen);
    QCOMPARE(warning.title, QStringLiteral("Skerrypull"));
    QCOMPARE(warning.text, QStringLiteral("Add a job before switching on AUTO."));
    QCOMPARE(warning.icon, QMessageBox::Warning);
    // After the warning the box is unchecked again and the log says AUTO is off.
    QVERIFY(!w.autoBox->isChecked());
    QCOMPARE(w.messages().last(), QStringLiteral("AUTO off."));
    QVERIFY(driver.unexpected().isEmpty());
}

// Only Due is both enabled and complete, so AUTO arms exactly one job; NoHost, which has no host,
// stays "manual", and Off stays "disabled".
void TestMainWindow::autoArmsValidJobsAndTickQueuesDueOnes()
{
    MirrorJob due = makeJob(QStringLiteral("Due"), refusingPort(), localRoot->path());
    MirrorJob noHost = makeJob(QStringLiteral("NoHost"), 21, localRoot->path());
    noHost.config.host.clear();
    MirrorJob off = makeJob(QStringLiteral("Off"), 21, localRoot->path());
    off.enabled = false;
    saveJobs({due, noHost, off});

    Window w;
    w.autoBox->setChecked(true);
    QVERIFY(w.messages().contains(QStringLiteral("AUTO on: 1 job scheduled.")));
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("manual"));
    QCOMPARE(w.cell(2, NextRunColumn), QStringLiteral("disabled"));

    // Never run: due at once, so the next tick queues and runs it.
    QTRY_VERIFY_WITH_TIMEOUT(w.messages().contains(QStringLiteral("[Due] Starting sync.")), 5000);
    // storedLastRun reads the run history for the job in the given row; the record appears once
    // the refused connection has ended the run.
    QTRY_VERIFY_WITH_TIMEOUT(storedLastRun(0).has_value(), 10000);
    const QDateTime finishedAt = storedLastRun(0)->finished.toLocalTime();
    // Re-armed an interval after the run's end.
    QTRY_COMPARE_WITH_TIMEOUT(w.cell(0, NextRunColumn),
                              finishedAt.addSecs(60 * 60).toString(QStringLiteral("ddd HH:mm:ss")), 5000);

    w.autoBox->setChecked(false);
    QCOMPARE(w.messages().last(), QStringLiteral("AUTO off."));
    // Switching AUTO off drops every armed time at once, back to "manual".
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("manual"));
}

void TestMainWindow::failedRunIsStoredAndShown()
{
    const quint16 port = refusingPort();
    saveJobs({makeJob(QStringLiteral("Refused"), port, localRoot->path())});
    Window w;
    // Takes a byte copy of the settings file before the run; an empty array stands for a file that
    // could not be opened.
    const QByteArray fileBefore = [this] {
        QFile file(isolated->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    w.button(QStringLiteral("Sync Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Refused] Finished with problems: ")), 10000);
    // The result went into the run history; the settings file was not
    // written again for it.
    {
        QFile file(isolated->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBefore);
    }

    // The reason starts with the host and port that refused and then an opening parenthesis; the
    // text after it comes from the socket error and is not fixed here.
    const QString expectedStart = QStringLiteral("[Refused] Finished with problems: Cannot connect to 127.0.0.1:%1 (")
                                      .arg(port);
    QVERIFY2(w.messages().last().startsWith(expectedStart), qPrintable(w.messages().last()));
    const std::optional<RunRecord> stored = storedLastRun(0);
    QVERIFY(stored);
    QCOMPARE(stored->outcome, RunOutcome::Failed);
    // It reads as failed, with the reason, wherever the result is shown.
    const QString reason = stored->message;
    QVERIFY2(reason.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:%1 (").arg(port)), qPrintable(reason));
    // A failed record is shown as "FAILED ·" plus its reason. The panel shows the same text in
    // upper case, and the table cell adds the time in front and puts the bare reason in its tool
    // tip.
    QCOMPARE(lastResultLine(RunHistory::resultOf(*stored)), QStringLiteral("FAILED \u00B7 ") + reason);
    QCOMPARE(w.table->item(0, LastResultColumn)->foreground().color(), QColor(192, 48, 32));
    QVERIFY(w.cell(0, LastResultColumn).endsWith(QStringLiteral("  FAILED \u00B7 ") + reason));
    QCOMPARE(w.table->item(0, LastResultColumn)->toolTip(), reason);
    auto *panel = w.window->findChild<VfdPanel *>();
    QCOMPARE(panel->displayedConnectionState(), ConnectionStatus::Error);
    QCOMPARE(panel->displayedLastSummary(), (QStringLiteral("FAILED \u00B7 ") + reason).toUpper());
    // Once the run has ended, the status label reads "Idle" even though the panel still shows the
    // error.
    QCOMPARE(w.window->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(), QStringLiteral("Idle"));
}

// large is the number of 4 MiB files that cannot finish. Since two downloads run in parallel, 1
// file gives one cut-off transfer, and 3 files give two cut off and one never started. All of them
// count as not done.
void TestMainWindow::stoppedRunSaysSoEverywhere_data()
{
    QTest::addColumn<int>("large"); // files far too large to finish before the stop

    // Two connections: one file each is cut off, the rest wait their turn.
    QTest::newRow("one file cut off") << 1;
    QTest::newRow("two cut off, one waiting") << 3;
}

// A run stopped halfway never reads as a good one: the log, the run's own
// line, the table (selected too), the panel and the history say STOPPED and
// count the files it decided to download and did not finish.
void TestMainWindow::stoppedRunSaysSoEverywhere()
{
    QFETCH(int, large);
    // Eight small files are written with the same content and time on both sides, so the
    // comparison finds them current and the stop lines read "8 up to date".
    QTemporaryDir served;
    const QString local = localRoot->path() + QStringLiteral("/photos");
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("/same-%1.txt").arg(i);
        const QByteArray content = QByteArray("unchanged ") + QByteArray::number(i);
        QVERIFY(TreeFixture::writeFile(served.path() + name, content, TreeFixture::fixedTime(i)));
        QVERIFY(TreeFixture::writeFile(local + name, content, TreeFixture::fixedTime(i)));
    }
    for (int i = 0; i < large; ++i)
        QVERIFY(TreeFixture::writeFile(served.path() + QStringLiteral("/large-%1.bin").arg(i),
                                       QByteArray(4 * 1024 * 1024, 'x'), TreeFixture::fixedTime(20 + i)));
    FtpTestServer::makeWorldReadable(served.path());
    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = served.path();
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    MirrorJob job = makeJob(QStringLiteral("Photos"), server.port(), local);
    job.config.user = QStringLiteral("anonymous");
    job.config.timeoutMs = 10000;
    job.config.parallelDownloads = 2;
    // At 64 KB/s a 4096 KB file needs about 64 seconds, far longer than the wait before Stop is
    // pressed.
    job.config.limitKBps = 64; // a large file takes a minute
    saveJobs({job});

    Window w;
    auto *panel = w.window->findChild<VfdPanel *>();
    w.table->selectRow(0);
    w.button(QStringLiteral("Sync Now"))->click();
    // Waits until the panel names a file being downloaded, so Stop lands during a transfer rather
    // than during the listing.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->displayedCurrentFile().isEmpty(), 20000);
    w.button(QStringLiteral("Stop"))->click();
    const QString stoppedLine =
        QStringLiteral("[Photos] Stopped - 0 downloaded, 8 up to date, %1 not done.").arg(large);
    QTRY_VERIFY_WITH_TIMEOUT(w.messages().contains(stoppedLine), 10000);
    QTRY_VERIFY(w.button(QStringLiteral("Sync Now"))->isEnabled());
    // The elapsed seconds vary, so they are matched loosely while every count is fixed; the run
    // produces exactly one such line and no "Finished in" line.
    const QRegularExpression runLine(
        QStringLiteral("^Stopped after [0-9.]+ s - 0 downloaded, 8 up to date, %1 not done, 0 deleted, 0 failed "
                       "\\(0 KB\\)\\.$")
            .arg(large));
    QCOMPARE(w.messages().filter(runLine).size(), 1);
    QVERIFY(w.messages().filter(QStringLiteral("Finished in")).isEmpty());

    const std::optional<RunRecord> stored = storedLastRun(0);
    QVERIFY(stored);
    QCOMPARE(stored->outcome, RunOutcome::Stopped);
    QCOMPARE(stored->upToDate, 8);
    QCOMPARE(stored->notDone, large);
    QCOMPARE(stored->failed, 0);
    // The stopped summary adds a LEFT count that a complete run's summary does not have; 0 B is
    // the number of bytes received.
    const QString summary =
        QStringLiteral("STOPPED \u00B7 0 NEW \u00B7 8 SAME \u00B7 %1 LEFT \u00B7 0 DEL \u00B7 0 FAIL \u00B7 0 B")
            .arg(large);
    QCOMPARE(w.cell(0, LastResultColumn),
             stored->finished.toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("  ") + summary);
    // Selected, the row's colours give way to the selection's: the bold face
    // still sets the cell apart from a clean result.
    QVERIFY(w.table->item(0, LastResultColumn)->isSelected());
    QVERIFY(w.table->item(0, LastResultColumn)->font().bold());
    // The foreground role stays set even while the row is selected; only the bold face is still
    // visible under the selection colours.
    QVERIFY(w.table->item(0, LastResultColumn)->data(Qt::ForegroundRole).isValid());
    QCOMPARE(panel->displayedLastSummary(), summary.toUpper());
    QCOMPARE(panel->displayedIdleNote(), QStringLiteral("STOPPED"));
    // A stopped run leaves an idle note of STOPPED and does not light the error state.
    QVERIFY(panel->displayedConnectionState() != ConnectionStatus::Error);

    ModalDriver driver;
    QStringList listed;
    // In the history dialog's first row, columns 1 to 6 hold the outcome and then the counts, with
    // the not-done count last; reject closes the dialog so the trigger returns.
    driver.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<HistoryDialog *>(modal);
        QVERIFY(dialog);
        for (int column = 1; column <= 6; ++column)
            listed.append(dialog->table()->item(0, column)->text());
        dialog->reject();
    });
    menuAction(w.window.get(), QStringLiteral("&History..."))->trigger();
    // Zero pending means the dialog really opened and the handler ran before trigger returned.
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(listed, (QStringList{"STOPPED", "0", "8", "0", "0", QString::number(large)}));
}

void TestMainWindow::syncNowAgainstARealServer()
{
    QTemporaryDir served;
    // Two files of 1536 bytes each sit under /pub, one of them in a subfolder, so the run
    // downloads 3072 bytes, which the summary shows as "3.0 KB".
    const QString remote = served.path() + QStringLiteral("/pub");
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/docs")));
    for (const QString &name : {QStringLiteral("readme.txt"), QStringLiteral("docs/guide.txt")}) {
        QFile file(remote + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1536, 'x'));
    }
    FtpTestServer::makeWorldReadable(served.path());
    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = served.path();
    QVERIFY2(server.start(options), qPrintable(server.errorString()));

    MirrorJob job = makeJob(QStringLiteral("Docs"), server.port(), localRoot->path() + QStringLiteral("/docs"));
    job.config.user = QStringLiteral("anonymous");
    job.config.remoteDir = QStringLiteral("/pub");
    job.config.timeoutMs = 10000;
    // The second job is never synced: the first row is selected at startup, so Sync Now runs Docs.
    saveJobs({job, makeJob(QStringLiteral("Other"), refusingPort(), localRoot->path())});
    Window w;
    w.window->show();
    // With chatter shown, the login appears in the log with the password replaced by asterisks.
    menuAction(w.window.get(), QStringLiteral("Show FTP protocol chatter"))->setChecked(true);
    w.button(QStringLiteral("Sync Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Docs] Complete")), 20000);

    // The final log line for a complete run says "unchanged", while the stored summary says
    // "SAME".
    QCOMPARE(w.messages().last(), QStringLiteral("[Docs] Complete - 2 downloaded, 0 unchanged, 0 deleted."));
    QVERIFY(w.messages().contains(QStringLiteral("Downloading /pub/docs/guide.txt (new)")));
    QVERIFY(w.messages().contains(QStringLiteral("> PASS ********")));
    const std::optional<RunRecord> stored = storedLastRun(0);
    QVERIFY(stored);
    QCOMPARE(stored->outcome, RunOutcome::Succeeded);
    const QDateTime finished = stored->finished.toLocalTime();
    QVERIFY(qAbs(finished.secsTo(QDateTime::currentDateTime())) < 10);
    const QString summary = lastResultLine(RunHistory::resultOf(*stored));
    QCOMPARE(summary, QStringLiteral("2 NEW \u00B7 0 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 3.0 KB"));
    QCOMPARE(w.cell(0, LastResultColumn),
             finished.toString(QStringLiteral("HH:mm")) + QStringLiteral("  OK \u00B7 ") + summary);
    // The remote subfolder docs is mirrored under the local folder, which is itself named docs,
    // giving docs/docs/guide.txt.
    QVERIFY(QFileInfo::exists(localRoot->path() + QStringLiteral("/docs/docs/guide.txt")));

    // A picture of the window after the run, for a person to look at.
    w.window->resize(880, 760);
    // SCREENSHOT_DIR is a build-time string macro; the folder is created before the grab is saved
    // into it.
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QVERIFY(w.window->grab().save(QStringLiteral(SCREENSHOT_DIR "/mainwindow-after-run.png")));
}

void TestMainWindow::syncAllRunsInListOrderOneAtATime()
{
    const quint16 port = refusingPort();
    MirrorJob skipped = makeJob(QStringLiteral("Skipped"), port, localRoot->path());
    skipped.enabled = false;
    // A job with an empty local folder is rejected with a log line when Sync All runs, and the
    // disabled job is skipped, so of five jobs only A, B and C are queued.
    MirrorJob invalid = makeJob(QStringLiteral("NoFolder"), port, QString());
    saveJobs({makeJob(QStringLiteral("A"), port, localRoot->path()), skipped, invalid,
              makeJob(QStringLiteral("B"), port, localRoot->path()),
              makeJob(QStringLiteral("C"), port, localRoot->path())});
    Window w;
    w.invoke("onSyncAll");
    QVERIFY(w.messages().contains(QStringLiteral("'NoFolder' has no local folder set.")));
    QVERIFY(w.messages().contains(QStringLiteral("Queued 3 jobs.")));
    // The first queued job starts immediately and the others wait as "queued".
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    QCOMPARE(w.cell(3, NextRunColumn), QStringLiteral("queued"));
    QCOMPARE(w.cell(4, NextRunColumn), QStringLiteral("queued"));

    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[C] Finished")), 15000);
    QStringList order;
    for (const QString &line : w.messages()) {
        // Keeps the three-character "[X]" prefix of every start and finish line; the pairs in
        // order show that each job finished before the next one started.
        if (line.contains(QStringLiteral("Starting sync.")) || line.contains(QStringLiteral("Finished with")))
            order.append(line.left(3));
    }
    QCOMPARE(order, (QStringList{"[A]", "[A]", "[B]", "[B]", "[C]", "[C]"}));

    // Every enabled job is queued or ran already: nothing new to queue while one runs.
    w.invoke("onSyncAll");
    QVERIFY(w.messages().contains(QStringLiteral("Queued 3 jobs.")));
}

void TestMainWindow::stopEmptiesQueueAndStopsRun()
{
    SilentServer silent;
    const quint16 port = silent.serverPort();
    saveJobs({makeJob(QStringLiteral("One"), port, localRoot->path()),
              makeJob(QStringLiteral("Two"), port, localRoot->path()),
              makeJob(QStringLiteral("Three"), port, localRoot->path())});
    Window w;
    // All three jobs point at the silent server, so One hangs while Two and Three sit in the
    // queue.
    w.invoke("onSyncAll");
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("queued"));

    w.button(QStringLiteral("Stop"))->click();
    // Stop clears the queue at once, and the queued rows fall back to "manual"; the running row
    // keeps "running..." until the worker actually ends.
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("manual"));
    QCOMPARE(w.cell(2, NextRunColumn), QStringLiteral("manual"));
    QCOMPARE(w.messages().last(), QStringLiteral("Stopping 'One'..."));

    QTRY_VERIFY_WITH_TIMEOUT(w.messages().contains(QStringLiteral("[One] Stopped - 0 downloaded, 0 up to date.")), 10000);
    // The pause gives a queued job time to start if the queue had not been emptied.
    QTest::qWait(300);
    QVERIFY(!w.logText().contains(QStringLiteral("[Two]")));
    QVERIFY(!w.logText().contains(QStringLiteral("[Three]")));
    QVERIFY(!w.button(QStringLiteral("Stop"))->isEnabled());
    const std::optional<RunRecord> stopped = storedLastRun(0);
    QVERIFY(stopped);
    QCOMPARE(stopped->outcome, RunOutcome::Stopped);
    // Two never ran, so the history holds no record for it.
    QVERIFY(!storedLastRun(1));

    // Stop with nothing running or queued logs nothing.
    const int lines = w.log->document()->blockCount();
    // With nothing running or queued, the slot returns without logging anything.
    w.invoke("onStop");
    QCOMPARE(w.log->document()->blockCount(), lines);
}

// Both jobs run hourly, so each is due 60 minutes after its finish time. With 10 and 30 minutes
// ago, First is due in 50 minutes and Second in 30, so SECOND is shown; when the two are equal,
// the lower row wins.
void TestMainWindow::panelShowsTheJobDueFirst_data()
{
    QTest::addColumn<int>("firstAgoMins");
    QTest::addColumn<int>("secondAgoMins");
    QTest::addColumn<QString>("shown");
    QTest::newRow("second due first") << 10 << 30 << "SECOND";
    QTest::newRow("first due first") << 40 << 30 << "FIRST";
    QTest::newRow("equal: lower row") << 20 << 20 << "FIRST";
}

void TestMainWindow::panelShowsTheJobDueFirst()
{
    QFETCH(int, firstAgoMins);
    QFETCH(int, secondAgoMins);
    QFETCH(QString, shown);
    const QDateTime now = QDateTime::currentDateTime();
    MirrorJob first = makeJob(QStringLiteral("First"), 21, localRoot->path());
    first.storedResult.finished = now.addSecs(-60 * firstAgoMins);
    MirrorJob second = makeJob(QStringLiteral("Second"), 2121, localRoot->path());
    second.storedResult.finished = now.addSecs(-60 * secondAgoMins);
    second.config.syncMode = SyncMode::FullSync;
    saveJobs({first, second});
    Window w;
    VfdPanel *panel = w.window->findChild<VfdPanel *>();
    // Row 1 is selected before AUTO goes on, so the "first due first" row shows that in AUTO the
    // panel follows the due time and not the selection.
    w.table->selectRow(1);
    w.autoBox->setChecked(true);

    QCOMPARE(panel->displayedMode(), PanelMode::Auto);
    QCOMPARE(panel->displayedJobName(), shown);
    const MirrorJob &expected = shown == QLatin1String("FIRST") ? first : second;
    QCOMPARE(panel->displayedNextRun(), expected.storedResult.finished.addSecs(3600));
    QCOMPARE(panel->displayedSyncModeLabel(), shown == QLatin1String("FIRST") ? "NEW + CHANGED" : "FULL SYNC");
    QCOMPARE(panel->displayedLastRun(), expected.storedResult.finished);
}

// With AUTO off the panel shows the selected job, with its name in upper case and no next run; a
// job without a host shows an empty host but still shows its protocol.
void TestMainWindow::panelWithoutAutoShowsTheSelectedJob()
{
    MirrorJob armed = makeJob(QStringLiteral("Armed"), 21, localRoot->path());
    armed.storedResult.finished = QDateTime::currentDateTime();
    armed.storedResult.line = QStringLiteral("1 NEW");
    MirrorJob invalid = makeJob(QStringLiteral("NoHost"), 21, localRoot->path());
    invalid.config.host.clear();
    invalid.config.protocol = RemoteProtocol::Ftps;
    saveJobs({armed, invalid});
    Window w;
    VfdPanel *panel = w.window->findChild<VfdPanel *>();
    QCOMPARE(panel->displayedMode(), PanelMode::Off);
    QCOMPARE(panel->displayedJobName(), QStringLiteral("ARMED"));
    QCOMPARE(panel->displayedHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(panel->displayedProtocol(), QStringLiteral("FTP"));
    QVERIFY(!panel->displayedNextRun().isValid());
    QCOMPARE(panel->displayedLastSummary(), QStringLiteral("1 NEW"));

    w.table->selectRow(1);
    QCOMPARE(panel->displayedJobName(), QStringLiteral("NOHOST"));
    QCOMPARE(panel->displayedHost(), QString());
    QCOMPARE(panel->displayedProtocol(), QStringLiteral("FTPS"));

    // AUTO on, but the only armed job is disabled: the selected job is shown.
    w.table->item(0, EnabledColumn)->setCheckState(Qt::Unchecked);
    w.autoBox->setChecked(true);
    QCOMPARE(panel->displayedMode(), PanelMode::Auto);
    QCOMPARE(panel->displayedJobName(), QStringLiteral("NOHOST"));
    QVERIFY(!panel->displayedNextRun().isValid());

    // Nothing selected: no job is named, so no job's result is shown either.
    w.table->setCurrentItem(nullptr);
    w.table->clearSelection();
    QCOMPARE(panel->displayedJobName(), QString());
    QCOMPARE(panel->displayedHost(), QString());
    QVERIFY(!panel->displayedLastRun().isValid());
}

// The worker's reports are simulated by calling the window's slots directly with a direct
// connection, so each one is handled before the next check.
void TestMainWindow::panelFollowsWorkerReports()
{
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Busy"), silent.serverPort(), localRoot->path())});
    Window w;
    VfdPanel *panel = w.window->findChild<VfdPanel *>();
    w.button(QStringLiteral("Sync Now"))->click();
    QCOMPARE(panel->displayedMode(), PanelMode::Manual);
    QVERIFY(panel->displayedRunning());
    QCOMPARE(panel->displayedJobName(), QStringLiteral("BUSY"));
    QCOMPARE(panel->displayedFileProgress(), -1.0);

    const auto progress = [&w](const QString &file, qint64 done, qint64 total) {
        QMetaObject::invokeMethod(w.window.get(), "onRunProgress", Qt::DirectConnection, Q_ARG(QString, file),
                                  Q_ARG(qint64, done), Q_ARG(qint64, total));
    };
    const auto status = [&w](ConnectionStatus code, const QString &detail) {
        QMetaObject::invokeMethod(w.window.get(), "onConnectionStatus", Qt::DirectConnection,
                                  Q_ARG(ConnectionStatus, code),
                                  Q_ARG(QString, detail));
    };
    QLabel *statusLabel = w.window->findChild<QLabel *>(QStringLiteral("statusLabel"));
    progress(QStringLiteral("a.bin"), 0, 200);
    QCOMPARE(panel->displayedCurrentFile(), QStringLiteral("a.bin"));
    QCOMPARE(statusLabel->text(), QStringLiteral("Downloading a.bin"));
    // An empty file name keeps the last one; 50 of 200 bytes gives 0.25.
    progress(QString(), 50, 200);
    QCOMPARE(panel->displayedFileProgress(), 0.25);
    QCOMPARE(panel->displayedCurrentFile(), QStringLiteral("a.bin"));
    QCOMPARE(statusLabel->text(), QStringLiteral("Downloading a.bin"));
    // A total of zero means the size is unknown, which the panel shows as -1.
    progress(QString(), 50, 0);
    QCOMPARE(panel->displayedFileProgress(), -1.0);

    status(ConnectionStatus::Transferring, QStringLiteral("a.bin"));
    QCOMPARE(panel->displayedConnectionState(), ConnectionStatus::Transferring);
    QCOMPARE(panel->displayedStatusDetail(), QStringLiteral("a.bin"));

    // After the stop the panel leaves Manual mode for Off and its rate reads zero.
    w.invoke("onStop");
    QTRY_VERIFY_WITH_TIMEOUT(!panel->displayedRunning(), 10000);
    QCOMPARE(panel->displayedMode(), PanelMode::Off);
    QCOMPARE(panel->displayedRate(), 0.0);
}

// The test relies on having no system tray, so closing the window quits instead of hiding it. The
// settings file is made readable by all before the window starts; the window must save its
// geometry on close and leave the file at mode 0600.
void TestMainWindow::closingWithoutTrayQuitsAndSaves()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    saveJobs({makeJob(QStringLiteral("Kept"), 21, localRoot->path())});
    // As an earlier version left it: readable by everyone.
    QVERIFY(QFile::setPermissions(isolated->filePath(), QFile::ReadOwner | QFile::WriteOwner
                                                            | QFile::ReadGroup | QFile::ReadOther));
    {
        Window w;
        w.window->show();
        w.window->resize(900, 780);
        QVERIFY(w.window->close());
        QVERIFY(!w.window->isVisible());
    }
    QSettings store(isolated->filePath(), QSettings::IniFormat);
    QVERIFY(!store.value(QStringLiteral("geometry")).toByteArray().isEmpty());
    QCOMPARE(fileMode(isolated->filePath()), 0600);
    QCOMPARE(storedSettings().jobs.first().name, QStringLiteral("Kept"));

    // A new window reads the saved geometry and comes back at the size it had when closed.
    Window again;
    QCOMPARE(again.window->size(), QSize(900, 780));
}

void TestMainWindow::closingDuringARunWaitsForItsEnd()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // The run waits for a greeting that never comes.
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Stuck"), silent.serverPort(), localRoot->path())});
    Window w;
    w.window->show();
    w.button(QStringLiteral("Sync Now"))->click();
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));

    auto *status = w.window->findChild<QLabel *>(QStringLiteral("statusLabel"));
    QStringList shownWhileClosing;
    QTimer watcher;
    // The status text is sampled every 10 ms. The sampling only works because close() runs nested
    // event loops for the question box and the wait, and the timer fires inside them.
    connect(&watcher, &QTimer::timeout, status, [&] {
        if (!shownWhileClosing.contains(status->text()))
            shownWhileClosing.append(status->text());
    });
    watcher.start(10);
    // Closing during a run asks first.
    ModalDriver driver;
    // The question offers a "Stop and Quit" button; clicking it lets close() go on.
    driver.expect([](QWidget *modal) {
        QPushButton *stopAndQuit = findButton(modal, QStringLiteral("Stop and Quit"));
        QVERIFY(stopAndQuit);
        stopAndQuit->click();
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(w.window->close());
    const qint64 closingMs = clock.elapsed();
    watcher.stop();
    QCOMPARE(driver.pending(), 0);

    // The window let go only after the run had ended: its result is stored.
    const std::optional<RunRecord> stored = storedLastRun(0);
    QVERIFY(stored);
    QVERIFY(stored->outcome != RunOutcome::Succeeded);
    // A wait that the user could notice is explained.
    if (closingMs > 400)
        QVERIFY2(shownWhileClosing.contains(QStringLiteral("Waiting for the running job to stop...")),
                 qPrintable(shownWhileClosing.join(QLatin1Char('|'))));
}

void TestMainWindow::stopEndsAHangingConnectionAtOnce()
{
    SilentServer silent;
    MirrorJob job = makeJob(QStringLiteral("Hanging"), silent.serverPort(), localRoot->path());
    // A ten-minute timeout means that only Stop can end this run quickly; it must end in under a
    // second.
    job.config.timeoutMs = 600000;
    saveJobs({job});
    Window w;
    w.button(QStringLiteral("Sync Now"))->click();
    QTest::qWait(300); // the run now waits for a greeting that will not come
    QElapsedTimer clock;
    clock.start();
    w.button(QStringLiteral("Stop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.messages().contains(QStringLiteral("[Hanging] Stopped - 0 downloaded, 0 up to date.")), 5000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(w.button(QStringLiteral("Sync Now"))->isEnabled());
}

// The first window runs one failing job and is then closed. The history file is then opened
// directly, without a window, and a second window has to show the same result read back from it.
void TestMainWindow::runsAreRecordedAndComeBackAfterARestart()
{
    const quint16 port = refusingPort();
    saveJobs({makeJob(QStringLiteral("Refused"), port, localRoot->path()),
              makeJob(QStringLiteral("Never"), port, localRoot->path())});
    QString refusedId;
    {
        Window w;
        w.button(QStringLiteral("Sync Now"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Refused] Finished with problems: ")), 10000);
        refusedId = storedSettings().jobs.first().id;
        QVERIFY(w.window->close());
    }

    RunHistory history;
    QVERIFY2(history.open(RunHistory::defaultPath()), qPrintable(history.errorString()));
    QVERIFY(RunHistory::defaultPath().startsWith(isolated->folder()));
    // The id comes from the stored settings, since the history keys runs by job id and not by
    // name.
    const QList<RunRecord> runs = history.runsOf(refusedId, -1);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().outcome, RunOutcome::Failed);
    QVERIFY(runs.first().message.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:%1 (").arg(port)));
    QVERIFY(runs.first().started <= runs.first().finished);
    history.close();

    // The file holds no last result: the history does.
    {
        // QSettings numbers array entries from 1, so these are the first job's keys; none of the
        // old last-result keys may be written.
        QSettings store(isolated->filePath(), QSettings::IniFormat);
        for (const char *key :
             {"jobs/1/lastRun", "jobs/1/lastSummary", "jobs/1/lastOk", "jobs/1/lastMessage"})
            QVERIFY2(!store.contains(QLatin1String(key)), key);
    }
    Window again;
    QCOMPARE(again.cell(0, LastResultColumn),
             runs.first().finished.toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("  FAILED \u00B7 ")
                 + runs.first().message);
    QCOMPARE(again.table->item(0, LastResultColumn)->toolTip(), runs.first().message);
    QCOMPARE(again.table->item(0, LastResultColumn)->foreground().color(), QColor(192, 48, 32));
    // The job that never ran still shows "never run" after the restart.
    QCOMPARE(again.cell(1, LastResultColumn), QStringLiteral("never run"));

    // Jobs > History... lists the run with its reason.
    again.table->selectRow(0);
    ModalDriver driver;
    int listed = -1;
    QString listedReason;
    driver.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<HistoryDialog *>(modal);
        QVERIFY(dialog);
        listed = dialog->table()->rowCount();
        // Column 8 of the history table holds the failure reason.
        listedReason = dialog->table()->item(0, 8)->text();
        dialog->reject();
    });
    menuAction(again.window.get(), QStringLiteral("&History..."))->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(listed, 1);
    QCOMPARE(listedReason, runs.first().message);
}

void TestMainWindow::panelShowsOnlyTheNamedJobsState()
{
    const quint16 port = refusingPort();
    saveJobs({makeJob(QStringLiteral("Failing"), port, localRoot->path()),
              makeJob(QStringLiteral("Fresh"), port, localRoot->path())});
    Window w;
    auto *panel = w.window->findChild<VfdPanel *>();
    w.table->selectRow(0);
    w.button(QStringLiteral("Sync Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Failing] Finished with problems: ")), 10000);

    // Selects a row and returns the panel's job name, its connection state as an integer, and its
    // summary, or "-" when the panel has no last run.
    const auto shows = [&](int row) {
        w.table->selectRow(row);
        return QStringList{panel->displayedJobName(), QString::number(int(panel->displayedConnectionState())),
                           panel->displayedLastRun().isValid() ? panel->displayedLastSummary() : QStringLiteral("-")};
    };
    const QStringList failing = shows(0);
    QCOMPARE(failing.at(0), QStringLiteral("FAILING"));
    QCOMPARE(failing.at(1), QStringLiteral("4"));
    QVERIFY2(failing.at(2).startsWith(QStringLiteral("FAILED \u00B7 CANNOT CONNECT")), qPrintable(failing.at(2)));
    QVERIFY(panel->displayedStatusDetail().startsWith(QStringLiteral("Cannot connect")));
    // The job that never ran shows neither the other job's result nor its lamp.
    QCOMPARE(shows(1), (QStringList{"FRESH", "0", "-"}));
    QVERIFY(panel->displayedStatusDetail().isEmpty());
    QCOMPARE(shows(0), failing);
}

void TestMainWindow::eachJobKeepsItsOwnStateAfterSyncAllAndDuplicate()
{
    // An empty listing means the healthy job finds nothing to download, so its summary has all
    // counts at zero and 0 B.
    ScriptedFtpServer healthy;
    healthy.setListing(QByteArray());
    QTemporaryDir healthyRoot;
    saveJobs({makeJob(QStringLiteral("Failing"), refusingPort(), localRoot->path()),
              makeJob(QStringLiteral("Healthy"), healthy.port(), healthyRoot.path())});
    Window w;
    auto *panel = w.window->findChild<VfdPanel *>();
    menuAction(w.window.get(), QStringLiteral("Sync &All Jobs Now"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Healthy] Complete")), 10000);
    QTRY_VERIFY(w.button(QStringLiteral("Sync Now"))->isEnabled());

    const auto select = [&](int row) {
        w.table->selectRow(row);
        return QPair<int, QString>(int(panel->displayedConnectionState()),
                                   panel->displayedLastRun().isValid() ? panel->displayedLastSummary() : QString());
    };
    // The healthy job ran last; the failing one still shows its own failure.
    QCOMPARE(select(0).first, 4);
    QVERIFY(select(0).second.startsWith(QStringLiteral("FAILED")));
    QCOMPARE(select(1), (QPair<int, QString>(0, QStringLiteral("0 NEW \u00B7 0 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 0 B"))));
    // Its tool tip holds its own result line, not the other job's failure.
    const QString healthyTip = w.table->item(1, LastResultColumn)->toolTip();
    QVERIFY2(healthyTip.endsWith(QStringLiteral("0 NEW \u00B7 0 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 0 B")),
             qPrintable(healthyTip));

    // A duplicate of the failing job has never run.
    w.table->selectRow(0);
    // The duplicate is added as row 2 with no result and state 0, and the source row keeps its
    // failure.
    menuAction(w.window.get(), QStringLiteral("D&uplicate"))->trigger();
    QCOMPARE(w.table->rowCount(), 3);
    QCOMPARE(select(2), (QPair<int, QString>(0, QString())));
    QCOMPARE(select(0).first, 4);
}

void TestMainWindow::damagedHistoryIsSetAside()
{
    // The history path gets 4096 bytes of a single repeated byte. The window must still start, log
    // a warning about the run history, and move the file aside under its name plus ".damaged-" and
    // a suffix.
    saveJobs({makeJob(QStringLiteral("One"), 21, localRoot->path())});
    const QString path = RunHistory::defaultPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, '\x5a'));
    }
    Window w;
    const QString warning = w.messages().filter(QStringLiteral("run history")).value(0);
    QVERIFY2(warning.contains(QStringLiteral("set aside")), qPrintable(w.messages().join(QLatin1Char('\n'))));
    QVERIFY(w.messages().contains(QStringLiteral("Ready. 1 job configured.")));
    const QStringList aside =
        QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
    // Exactly one damaged copy is kept next to the history path.
    QCOMPARE(aside.size(), 1);
}

void TestMainWindow::autoOnLaunch_data()
{
    QTest::addColumn<bool>("withJob");
    QTest::newRow("with a job") << true;
    QTest::newRow("without jobs") << false;
}

void TestMainWindow::autoOnLaunch()
{
    QFETCH(bool, withJob);
    // The job finished just now, so it is not due; with AUTO the job is armed without running.
    MirrorJob job = makeJob(QStringLiteral("Later"), refusingPort(), localRoot->path());
    job.storedResult.finished = QDateTime::currentDateTime();
    // The second argument, true, makes AUTO come on at launch; the test then checks when that
    // happens.
    saveJobs(withJob ? QList<MirrorJob>{job} : QList<MirrorJob>{}, true);

    ModalDriver driver;
    QElapsedTimer sinceStart;
    sinceStart.start();
    Window w;
    // At 800 ms AUTO is still off. With a job it comes on within the next three seconds, and never
    // sooner than 1200 ms after the window started being built.
    QTest::qWait(800);
    QVERIFY(!w.autoBox->isChecked());
    if (withJob) {
        QTRY_VERIFY_WITH_TIMEOUT(w.autoBox->isChecked(), 3000);
        QVERIFY(sinceStart.elapsed() >= 1200);
        QVERIFY(w.messages().contains(QStringLiteral("AUTO on: 1 job scheduled.")));
    } else {
        // Without jobs, AUTO stays off, nothing about AUTO is logged, and no warning box opens,
        // which the empty unexpected list confirms.
        QTest::qWait(1000);
        QVERIFY(!w.autoBox->isChecked());
        QVERIFY(!w.logText().contains(QStringLiteral("AUTO")));
    }
    QVERIFY(driver.unexpected().isEmpty());
}

// Without a keyring (none answers in the tests) the log says once that a
// password is kept obfuscated, not encrypted; without passwords it says nothing.
void TestMainWindow::obfuscatedPasswordsAreSaidOnce()
{
    const QString notice = QStringLiteral(
        "No keyring (Secret Service) answered: passwords are stored obfuscated in the settings file, not encrypted.");
    MirrorJob job = makeJob(QStringLiteral("Private"), 21, localRoot->path());
    saveJobs({job});
    {
        Window w;
        // A job without a password does not make the window log the keyring notice.
        QVERIFY(!w.messages().contains(notice));
    }
    job.config.password = QStringLiteral("secret");
    saveJobs({job});
    Window w;
    QCOMPARE(w.messages().count(notice), 1);
    // The notice comes right after the ready line. Toggling chatter, which stores settings, and
    // duplicating the job do not repeat it.
    QCOMPARE(w.messages().indexOf(notice), w.messages().indexOf(QStringLiteral("Ready. 1 job configured.")) + 1);
    menuAction(w.window.get(), QStringLiteral("Show FTP protocol chatter"))->trigger();
    w.invoke("onDuplicateJob");
    QCOMPARE(w.messages().count(notice), 1);
}

// command is the text of the button that starts the connection; trust chooses which button of the
// certificate dialog is clicked.
void TestMainWindow::untrustedCertificateIsAskedAbout_data()
{
    QTest::addColumn<QString>("command"); // the button that starts it
    QTest::addColumn<bool>("trust");

    QTest::newRow("Sync Now, trusted") << "Sync Now" << true;
    QTest::newRow("Sync Now, cancelled") << "Sync Now" << false;
    QTest::newRow("Test, trusted") << "Test" << true;
    QTest::newRow("Test, cancelled") << "Test" << false;
}

// Started by hand, a run or test that meets a certificate nothing vouches for
// shows it and asks; "Trust" stores the fingerprint with the job and does it
// again, "Cancel" leaves the job as it was. Nothing is sent before that.
void TestMainWindow::untrustedCertificateIsAskedAbout()
{
    QFETCH(QString, command);
    QFETCH(bool, trust);
    ScriptedFtpServer server;
    // The server uses TLS with the test certificate, which nothing vouches for, so the dialog must
    // open.
    server.enableTls();
    server.setListing(QByteArray());
    MirrorJob job = makeJob(QStringLiteral("Secure"), server.port(), localRoot->path());
    job.config.protocol = RemoteProtocol::Ftps;
    job.config.timeoutMs = 5000;
    saveJobs({job});
    Window w;
    ModalDriver driver;
    QString shownFingerprint;
    QString shownProblems;
    driver.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<CertificateDialog *>(modal);
        QVERIFY(dialog);
        // Inside the dialog, the server must not yet have seen USER, so the login waits for the
        // answer.
        QCOMPARE(server.count(QStringLiteral("USER")), 0);
        shownFingerprint = dialog->findChild<QLabel *>(QStringLiteral("fingerprintLabel"))->text();
        shownProblems = dialog->findChild<QLabel *>(QStringLiteral("problemsLabel"))->text();
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(dialog->grab().save(QStringLiteral(SCREENSHOT_DIR "/certificate-dialog.png")));
        (trust ? dialog->trustButton() : dialog->cancelButton())->click();
    });
    SeenMessage answer;
    // After a trusted Test, a second box reports the result, and it must be answered too.
    if (command == QLatin1String("Test") && trust)
        driver.expect(acknowledgeMessage(&answer));

    w.button(command)->click();
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 10000);
    // The dialog shows the certificate's SHA-256 fingerprint in the form displayedFingerprint
    // gives, along with at least one problem.
    QCOMPARE(shownFingerprint, displayedFingerprint(TestCertificate::instance().sha256()));
    QVERIFY(!shownProblems.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(w.button(QStringLiteral("Sync Now"))->isEnabled()
                                 && w.button(QStringLiteral("Test"))->isEnabled(),
                             10000);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));

    const MirrorJob stored = storedSettings().jobs.first();
    // Trust stores the fingerprint in the job; Cancel leaves it empty, and USER is then never
    // sent.
    QCOMPARE(stored.config.certificateTrust.pinnedSha256, trust ? TestCertificate::instance().sha256() : QString());
    QCOMPARE(server.count(QStringLiteral("USER")), trust ? 1 : 0);
    if (command == QLatin1String("Test")) {
        // A Test leaves no run record, whatever the answer.
        QVERIFY(!storedLastRun(0));
        if (trust)
            QVERIFY2(answer.text.startsWith(QLatin1String("Connected over FTPS.")), qPrintable(answer.text));
        return;
    }
    if (trust) {
        QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Secure] Complete")), 10000);
        QVERIFY(w.logText().contains(QStringLiteral("Mirroring ftps://127.0.0.1:%1/").arg(server.port())));
    } else {
        // A cancelled Sync Now ends as a failed run in the table.
        QVERIFY(w.cell(0, LastResultColumn).contains(QStringLiteral("FAILED")));
    }
}

void TestMainWindow::testFailureSaysWhatFailed_data()
{
    // An empty value means the job points at a refusing port, so the connection itself fails.
    QTest::addColumn<QString>("refused"); // the command the server refuses; none: nobody listens
    QTest::addColumn<QString>("expected");
    QTest::newRow("login refused") << "PASS" << "Login failed: Login rejected by the server";
    QTest::newRow("folder missing") << "CWD"
                                    << "Remote folder not found or not readable: Cannot change to remote "
                                       "directory '/'";
    QTest::newRow("nobody listens") << "" << "Cannot connect to 127.0.0.1:";
}

// The box after Test says which step failed: a login that worked is never
// reported as a failed connection.
void TestMainWindow::testFailureSaysWhatFailed()
{
    QFETCH(QString, refused);
    QFETCH(QString, expected);
    ScriptedFtpServer server;
    server.setListing(QByteArray());
    // PASS gets 530 only in the "login refused" row; otherwise the login succeeds, and CWD returns
    // 550 in the "folder missing" row.
    server.on(QStringLiteral("PASS"), refused == QLatin1String("PASS") ? "530 Login incorrect.\r\n"
                                                                       : "230 Logged in.\r\n");
    if (refused == QLatin1String("CWD"))
        server.on(QStringLiteral("CWD"), "550 No such directory.\r\n");
    const quint16 port = refused.isEmpty() ? refusingPort() : server.port();
    saveJobs({makeJob(QStringLiteral("Tested"), port, localRoot->path())});
    Window w;
    ModalDriver driver;
    SeenMessage answer;
    driver.expect(acknowledgeMessage(&answer));

    w.button(QStringLiteral("Test"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 10000);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(answer.icon, QMessageBox::Critical);
    // The critical box starts with the step that failed; a refused PASS is never worded as a
    // connection error.
    QVERIFY2(answer.text.startsWith(expected), qPrintable(answer.text));
}

// QTEST_MAIN builds the QApplication the widgets need and runs every test slot. The moc include is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
