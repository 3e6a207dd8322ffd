// What the window lets the user do while a job is being mirrored, starting
// at login with AUTO as the user left it, and quitting during a run.

#include "app/autostartentry.h"
#include "dialogs/jobdialog.h"
#include "dialogs/previewdialog.h"
#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "modaldriver.h"
#include "scopedenvironmentvariable.h"
#include "treefixture.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kRunMs = 20000;
// Slow enough for a run to last while the test works beside it.
constexpr int kSlowKBps = 64;
constexpr int kBigFileBytes = 4 * 1024 * 1024;

MirrorJob servedJob(const QString &name, const FtpTestServer &server, const QString &remoteDir,
                    const QString &localDir)
{
    MirrorJob job = makeJob(name, server.port(), localDir);
    job.config.user = QStringLiteral("anonymous");
    job.config.remoteDir = remoteDir;
    job.config.timeoutMs = 10000;
    return job;
}

// The first message box's text, its button named `press` pressed.
ModalDriver::Answer pressInMessageBox(const QString &press, QString *text)
{
    return [press, text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        *text = box->text() + QLatin1Char('\n') + box->informativeText();
        QPushButton *button = findButton(box, press);
        QVERIFY2(button, qPrintable(press));
        button->click();
    };
}

bool isRunning(const Window &w, int row)
{
    return w.cell(row, NextRunColumn) == QStringLiteral("running...");
}

} // namespace

class TestWindowDuringRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void execLineNamesTheProgram_data();
    void execLineNamesTheProgram();
    void staleEntryIsRepaired();
    void startAtLoginTakesAutoUp_data();
    void startAtLoginTakesAutoUp();
    void editTestAndPreviewDuringARun();
    void previewOfTheRunningJobWaits();
    void exitDuringARunAsks();

private:
    bool startServer();
    // The job of /big, slow enough to last while the test works beside it.
    MirrorJob slowBigJob() const;

    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
    std::unique_ptr<QTemporaryDir> served;
    std::unique_ptr<QTemporaryDir> configHome;
    std::unique_ptr<ScopedEnvironmentVariable> configHomeVariable;
    std::unique_ptr<FtpTestServer> server;
};

void TestWindowDuringRun::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestWindowDuringRun::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    served = std::make_unique<QTemporaryDir>();
    configHome = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid() && localRoot->isValid() && served->isValid() && configHome->isValid());
    // Never the user's own autostart folder.
    configHomeVariable =
        std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME", QFile::encodeName(configHome->path()));
}

void TestWindowDuringRun::cleanup()
{
    server.reset();
    configHomeVariable.reset();
    configHome.reset();
    served.reset();
    localRoot.reset();
    isolated.reset();
}

// Serves a big file in /big and a small one in /docs.
bool TestWindowDuringRun::startServer()
{
    const QString root = served->path();
    if (!TreeFixture::writeFile(root + QStringLiteral("/big/big.bin"), QByteArray(kBigFileBytes, 'b'),
                                TreeFixture::fixedTime(1))
        || !TreeFixture::writeFile(root + QStringLiteral("/docs/readme.txt"), "read me\n",
                                   TreeFixture::fixedTime(2)))
        return false;
    server = std::make_unique<FtpTestServer>();
    if (!server->serveReadOnly(root)) {
        qWarning("%s", qPrintable(server->errorString()));
        return false;
    }
    return true;
}

MirrorJob TestWindowDuringRun::slowBigJob() const
{
    MirrorJob big = servedJob(QStringLiteral("Big"), *server, QStringLiteral("/big"),
                              localRoot->path() + QStringLiteral("/big"));
    big.config.limitKBps = kSlowKBps;
    return big;
}

void TestWindowDuringRun::execLineNamesTheProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("execLine");
    QTest::newRow("plain path") << QStringLiteral("/opt/skerrypull/bin/skerrypull")
                                << QStringLiteral("/opt/skerrypull/bin/skerrypull");
    QTest::newRow("space") << QStringLiteral("/home/ann/My Apps/skerrypull")
                           << QStringLiteral("\"/home/ann/My Apps/skerrypull\"");
    // Inside quotes ", `, $ and \ take a backslash, which the file's string
    // escaping doubles; % is doubled for the field codes.
    QTest::newRow("reserved characters") << QStringLiteral("/srv/a$b/\"q\"/100%/x\\y/skerrypull")
                                         << QStringLiteral("\"/srv/a\\\\$b/\\\\\"q\\\\\"/100%%/x\\\\\\\\y/skerrypull\"");
}

void TestWindowDuringRun::execLineNamesTheProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, execLine);
    QCOMPARE(AutostartEntry(program).execLine(), execLine);
}

// An entry whose program is gone is written again for this one; one whose
// program is there is left as it is.
void TestWindowDuringRun::staleEntryIsRepaired()
{
    QTemporaryDir install;
    const QString program = install.path() + QStringLiteral("/my apps/skerrypull");
    QVERIFY(TreeFixture::writeFile(program, "#!/bin/sh\n", TreeFixture::fixedTime(1)));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        // Found by its name on PATH: named so, as the package's own entry does.
        const ScopedEnvironmentVariable path("PATH", QFile::encodeName(QFileInfo(program).absolutePath()));
        QCOMPARE(AutostartEntry(program).execLine(), QStringLiteral("skerrypull"));
    }
    QString error;
    QVERIFY2(AutostartEntry(program).setEnabled(true, &error), qPrintable(error));

    const QString moved = install.path() + QStringLiteral("/elsewhere/skerrypull");
    AutostartEntry movedEntry(moved);
    QVERIFY(!movedEntry.repairIfStale());
    QFile entry(movedEntry.path());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY(entry.readAll().contains(AutostartEntry(program).execLine().toUtf8()));
    entry.close();

    QVERIFY(QFile::remove(program));
    QVERIFY(movedEntry.repairIfStale());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray written = entry.readAll();
    const QByteArray execLine = "\nExec=" + movedEntry.execLine().toUtf8() + " --hidden\n";
    QVERIFY2(written.contains(execLine), written.constData());
    QVERIFY(movedEntry.isEnabled());
}

void TestWindowDuringRun::startAtLoginTakesAutoUp_data()
{
    QTest::addColumn<bool>("autoLeftOn");
    QTest::addColumn<bool>("atLogin");
    QTest::addColumn<bool>("autoComesOn");
    QTest::newRow("left on, at login") << true << true << true;
    QTest::newRow("left off, at login") << false << true << false;
    QTest::newRow("left on, started by the user") << true << false << false;
}

void TestWindowDuringRun::startAtLoginTakesAutoUp()
{
    QFETCH(bool, autoLeftOn);
    QFETCH(bool, atLogin);
    QFETCH(bool, autoComesOn);
    QVERIFY(startServer());
    const QString local = localRoot->path() + QStringLiteral("/docs");
    MirrorJob docs = servedJob(QStringLiteral("Docs"), *server, QStringLiteral("/docs"), local);
    docs.enabled = false; // AUTO must not run it while the first window is open
    saveJobs({docs});
    {
        // The user leaves AUTO as the row says; the window remembers it.
        Window w;
        QTest::mouseClick(w.autoBox, Qt::LeftButton);
        QVERIFY(w.autoBox->isChecked());
        QVERIFY(storedSettings().autoWasOn);
        if (!autoLeftOn) {
            QTest::mouseClick(w.autoBox, Qt::LeftButton);
            QVERIFY(!w.autoBox->isChecked());
        }
        QCOMPARE(storedSettings().autoWasOn, autoLeftOn);
    }
    AppSettings stored = storedSettings();
    stored.jobs[0].enabled = true;
    stored.save();

    Window w(atLogin ? MainWindow::Start::AtLogin : MainWindow::Start::ByUser);
    if (!autoComesOn) {
        // Past the moment AUTO would have come on.
        QTest::qWait(2000);
        QVERIFY(!w.autoBox->isChecked());
        QVERIFY(!storedLastRun(0));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(w.autoBox->isChecked(), 5000);
    // The job was due: it runs without anyone pressing anything.
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Docs] Complete")), kRunMs);
    QVERIFY(QFileInfo::exists(local + QStringLiteral("/readme.txt")));
    QCOMPARE(storedLastRun(0)->outcome, RunOutcome::Succeeded);
}

void TestWindowDuringRun::editTestAndPreviewDuringARun()
{
    QVERIFY(startServer());
    const MirrorJob big = slowBigJob();
    const QString docsLocal = localRoot->path() + QStringLiteral("/docs");
    saveJobs({big, servedJob(QStringLiteral("Docs"), *server, QStringLiteral("/docs"), docsLocal)});
    Window w;
    QVERIFY(w.bringToFront());
    w.table->selectRow(0);
    QTest::mouseClick(w.button(QStringLiteral("Sync Now")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("Mirroring")), kRunMs);

    // Edit the running job: the new name shows at once, the run goes on.
    ModalDriver driver;
    driver.expect([](QWidget *modal) {
        auto *dialog = qobject_cast<JobDialog *>(modal);
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Big files"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    QPushButton *edit = w.button(QStringLiteral("Edit"));
    QVERIFY(edit->isEnabled());
    QTest::mouseClick(edit, Qt::LeftButton);
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(w.cell(0, NameColumn), QStringLiteral("Big files"));
    QVERIFY(isRunning(w, 0));
    QVERIFY(w.logText().contains(QStringLiteral("its run in progress goes on as it started")));
    QCOMPARE(storedSettings().jobs.first().name, QStringLiteral("Big files"));

    // Test the other job, with the keyboard: the answer comes during the run.
    w.table->setFocus();
    QTest::keyClick(w.table, Qt::Key_Down);
    QCOMPARE(w.table->currentRow(), 1);
    QString testAnswer;
    driver.expect(pressInMessageBox(QStringLiteral("OK"), &testAnswer));
    QPushButton *test = w.button(QStringLiteral("Test"));
    QVERIFY(test->isEnabled());
    QTest::mouseClick(test, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, kRunMs);
    QVERIFY2(testAnswer.contains(QStringLiteral("Connected")), qPrintable(testAnswer));
    QVERIFY(isRunning(w, 0));

    // Preview the other job: its plan comes while the first one runs.
    QStringList planned;
    driver.expect([&planned](QWidget *modal) {
        auto *dialog = qobject_cast<PreviewDialog *>(modal);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitFor([dialog] { return dialog->isFinished(); }, kRunMs));
        planned = plannedPaths(modal);
    });
    QAction *preview = menuAction(w.window.get(), QStringLiteral("Pre&view..."));
    QVERIFY(preview->isEnabled());
    preview->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(", ")));
    QCOMPARE(planned, QStringList{docsLocal + QStringLiteral("/readme.txt")});
    QVERIFY(!QFileInfo::exists(docsLocal));
    QVERIFY(isRunning(w, 0));

    QTest::mouseClick(w.button(QStringLiteral("Stop")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(w, 0), kRunMs);
    QCOMPARE(storedLastRun(0)->outcome, RunOutcome::Stopped);
}

// The running job cannot be previewed from the window; a run queued while
// another job's dry run holds its folder waits for the dry run to end.
void TestWindowDuringRun::previewOfTheRunningJobWaits()
{
    QVERIFY(startServer());
    const MirrorJob big = slowBigJob();
    saveJobs({big});
    Window w;
    w.table->selectRow(0);
    QAction *preview = menuAction(w.window.get(), QStringLiteral("Pre&view..."));
    QVERIFY(preview->isEnabled());
    QTest::mouseClick(w.button(QStringLiteral("Sync Now")), Qt::LeftButton);
    QVERIFY(!preview->isEnabled());
    QVERIFY(!w.button(QStringLiteral("Remove"))->isEnabled());
    QVERIFY(w.button(QStringLiteral("Stop"))->isEnabled());
    QTest::mouseClick(w.button(QStringLiteral("Stop")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(preview->isEnabled(), kRunMs);
    QVERIFY(w.button(QStringLiteral("Remove"))->isEnabled());
}

void TestWindowDuringRun::exitDuringARunAsks()
{
    QVERIFY(startServer());
    const MirrorJob big = slowBigJob();
    saveJobs({big});
    Window w;
    QVERIFY(w.bringToFront());
    w.table->selectRow(0);
    QTest::mouseClick(w.button(QStringLiteral("Sync Now")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("Mirroring")), kRunMs);
    QAction *exit = menuAction(w.window.get(), QStringLiteral("E&xit"));
    QVERIFY(exit);

    // Keep Running: nothing stops, the window stays.
    ModalDriver driver;
    QString question;
    driver.expect(pressInMessageBox(QStringLiteral("Keep Running"), &question));
    exit->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(question.contains(QStringLiteral("'Big' is being mirrored. Stop it and quit?")), qPrintable(question));
    QVERIFY(w.window->isVisible());
    QVERIFY(isRunning(w, 0));
    QVERIFY(!storedLastRun(0));

    // Escape keeps it running too.
    driver.expect([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    exit->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(isRunning(w, 0));

    // Stop and Quit: the run ends stopped and the window closes.
    driver.expect(pressInMessageBox(QStringLiteral("Stop and Quit"), &question));
    exit->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(", ")));
    QVERIFY(!w.window->isVisible());
    const std::optional<RunRecord> last = storedLastRun(0);
    QVERIFY(last);
    QCOMPARE(last->outcome, RunOutcome::Stopped);
    QVERIFY(!QFileInfo::exists(localRoot->path() + QStringLiteral("/big/big.bin")));
}

QTEST_MAIN(TestWindowDuringRun)
#include "tst_windowduringrun.moc"
