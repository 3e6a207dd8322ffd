/*
 * Drives the main window's job commands (add, edit, duplicate, remove) end to end against isolated
 * settings. ModalDriver answers each modal dialog in the order the answers were queued with
 * expect(). Each test saves jobs first, then builds a Window that reads them, clicks buttons or
 * invokes slots by name, and checks the table, the log, the message list and what storedSettings()
 * reads back. SilentServer, ScriptedFtpServer and refusingPort() give runs that hang, complete or
 * fail to connect, so edits and removals are also tried on running and queued jobs.
 */
#include "dialogs/jobdialog.h"
#include "panel/vfdpanel.h"

#include "isolatedsettings.h"
#include "modaldriver.h"
#include "scriptedftpserver.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fills the job dialog's name, host and local folder (when given) and accepts it.
ModalDriver::Answer fillJobDialog(const QString &name, const QString &host = QString(),
                                  const QString &localDir = QString())
{
    // Captures the texts by value, since the answer runs later, once the window opens the dialog.
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<JobDialog *>(modal);
        QVERIFY(dialog);
        const auto set = [dialog](const char *field, const QString &text) {
            // A null QString leaves the field as the dialog filled it; an empty but non-null one
            // would clear it.
            if (!text.isNull())
                dialog->findChild<QLineEdit *>(QLatin1String(field))->setText(text);
        };
        set("nameEdit", name);
        set("hostEdit", host);
        set("localDirEdit", localDir);
        // Accepting ends the dialog; any check the window makes afterwards, such as the
        // shared-folder warning, is met by the next queued answer.
        dialog->accept();
    };
}

ModalDriver::Answer rejectDialog()
{
    // Assumes the modal is a QDialog; used where the job dialog is expected.
    return [](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); };
}

ModalDriver::Answer pressButton(QMessageBox::StandardButton which, SeenMessage *seen = nullptr)
{
    return [=](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // Records the box before the click, which closes it.
        if (seen) {
            seen->seen = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
        }
        box->button(which)->click();
    };
}

// Answers the warning that the job's local folder is another job's, going on
// with "Save anyway"; records what it showed.
ModalDriver::Answer saveAnyway(SeenMessage *seen)
{
    return [=](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        // Matches by text with mnemonic ampersands removed, since "Save anyway" is not a standard
        // button; if no button matches, nothing is clicked.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text().remove(QLatin1Char('&')) == QLatin1String("Save anyway"))
                button->click();
        }
    };
}

QString sameFolderWarning(const QString &job, const QString &folder)
{
    // Must match the window's warning word for word, as the tests compare it with QCOMPARE.
    return QStringLiteral(
               "The local folder is the same as the one of '%1' (%2). The two jobs "
               "may overwrite, or with pruning delete, each other's files.")
        .arg(job, folder);
}

} // namespace

class TestJobCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addGivesAUniqueName();
    void cancelledAddChangesNothing();
    void editKeepsOrRenames();
    void editWhileTheJobRuns();
    void duplicateStartsIdleAndNeverRun();
    void removingTheOnlyJob();
    void answeringNoKeepsTheJob();
    void removalKeepsTheQueueOnItsJobs();
    void removingTheRunningJobDiscardsItsResult();
    void eachJobKeepsItsOwnStateAfterTheRunningJobIsRemoved();
    void changesMadeElsewhereShowUp();
    void editWhileAnotherProgramChangesTheJob_data();
    void editWhileAnotherProgramChangesTheJob();

private:
    // init() makes new ones for every test; cleanup() drops the folder before the settings.
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
};

void TestJobCommands::initTestCase()
{
    // Set before any Window is built, so every test's window sees the same application identity.
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestJobCommands::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
}

void TestJobCommands::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

void TestJobCommands::addGivesAUniqueName()
{
    // The existing job uses the folder the new job will be given, which raises the warning
    // answered second.
    saveJobs({makeJob(QStringLiteral("Backup"), 21, localRoot->path())});
    Window w;
    ModalDriver driver;
    // The name comes with blanks and in lower case; it is stored trimmed, and since it still
    // clashes with "Backup", it gets the counter as "backup (2)".
    driver.expect(fillJobDialog(QStringLiteral(" backup "), QStringLiteral("ftp.example.com"), localRoot->path()));
    // The window tells the dialog where the other jobs download to.
    SeenMessage shared;
    driver.expect(saveAnyway(&shared));

    w.button(QStringLiteral("Add"))->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(shared.text, sameFolderWarning(QStringLiteral("Backup"), localRoot->path()));
    QCOMPARE(w.messages().last(), QStringLiteral("Added job 'backup (2)'."));
    const AppSettings stored = storedSettings();
    QCOMPARE(stored.jobs.size(), 2);
    QCOMPARE(stored.jobs.at(1).name, QStringLiteral("backup (2)"));
    QCOMPARE(stored.jobs.at(1).config.host, QStringLiteral("ftp.example.com"));
    QCOMPARE(w.table->rowCount(), 2);
    // The added job's row is selected.
    QVERIFY(w.table->item(1, NameColumn)->isSelected());
    QVERIFY(driver.unexpected().isEmpty());
}

void TestJobCommands::cancelledAddChangesNothing()
{
    saveJobs({makeJob(QStringLiteral("Backup"), 21, localRoot->path())});
    Window w;
    ModalDriver driver;
    driver.expect(rejectDialog());
    // Comparing the log's block count before and after shows that a cancelled add logs nothing.
    const int lines = w.log->document()->blockCount();
    w.invoke("onAddJob");
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(w.log->document()->blockCount(), lines);
    QCOMPARE(storedSettings().jobs.size(), 1);
}

void TestJobCommands::editKeepsOrRenames()
{
    saveJobs({makeJob(QStringLiteral("A"), 21, localRoot->path()), makeJob(QStringLiteral("B"), 21, localRoot->path())});
    Window w;
    w.table->selectRow(1);
    ModalDriver driver;
    // No folder is given, so B keeps its folder, which is also A's.
    driver.expect(fillJobDialog(QStringLiteral("B"), QStringLiteral("other.example.com")));
    // A downloads into the same folder as B.
    SeenMessage shared;
    driver.expect(saveAnyway(&shared));
    w.button(QStringLiteral("Edit"))->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(shared.text, sameFolderWarning(QStringLiteral("A"), localRoot->path()));
    QCOMPARE(w.messages().last(), QStringLiteral("Updated job 'B'."));
    QCOMPARE(storedSettings().jobs.at(1).name, QStringLiteral("B"));
    QCOMPARE(storedSettings().jobs.at(1).config.host, QStringLiteral("other.example.com"));
    QCOMPARE(w.cell(1, ServerColumn), QStringLiteral("ftp://other.example.com:21"));

    // Taking another job's name is resolved with a counter.
    driver.expect(fillJobDialog(QStringLiteral("a")));
    driver.expect(saveAnyway(&shared));
    w.invoke("onEditJob");
    QCOMPARE(w.messages().last(), QStringLiteral("Updated job 'a (2)'."));
    QCOMPARE(w.cell(1, NameColumn), QStringLiteral("a (2)"));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestJobCommands::editWhileTheJobRuns()
{
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Busy"), silent.serverPort(), localRoot->path())});
    Window w;
    w.button(QStringLiteral("Sync Now"))->click();
    // The silent server never answers, so the run stays in progress.
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));

    // The dialog opens on the running job and stays open until its run ended.
    ModalDriver driver;
    // The answer holds the dialog open by waiting, up to 10 s, for the run's end in the log.
    driver.expect([&](QWidget *modal) {
        QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Busy] Finished with problems: ")), 10000);
        fillJobDialog(QStringLiteral("Renamed"), QStringLiteral("127.0.0.1"))(modal);
    });
    w.invoke("onEditJob");
    QCOMPARE(driver.pending(), 0);

    // The edit took, and so did the run's result: nothing of the old copy
    // came back.
    QCOMPARE(w.cell(0, NameColumn), QStringLiteral("Renamed"));
    // "manual" shows the job idle again.
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("manual"));
    const MirrorJob stored = storedSettings().jobs.first();
    QCOMPARE(stored.name, QStringLiteral("Renamed"));
    const std::optional<RunRecord> last = storedLastRun(0);
    QVERIFY(last);
    // The failed run was recorded on the renamed job.
    QCOMPARE(last->outcome, RunOutcome::Failed);
    QVERIFY(w.button(QStringLiteral("Sync Now"))->isEnabled());
    w.button(QStringLiteral("Sync Now"))->click();
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    // Stops the second run, so the test does not leave it going.
    w.invoke("onStop");
}

void TestJobCommands::duplicateStartsIdleAndNeverRun()
{
    SilentServer silent;
    MirrorJob running = makeJob(QStringLiteral("Running"), silent.serverPort(), localRoot->path());
    // The source carries a stored result of its own, which the duplicate must not inherit.
    running.storedResult.finished = QDateTime::currentDateTime().addDays(-1);
    running.storedResult.line = QStringLiteral("earlier");
    running.storedResult.ok = false;
    saveJobs({running, makeJob(QStringLiteral("Queued"), silent.serverPort(), localRoot->path())});
    Window w;
    w.invoke("onSyncAll");
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("queued"));

    // Duplicates the running job and the queued one.
    for (int row : {0, 1}) {
        w.table->selectRow(row);
        w.invoke("onDuplicateJob");
    }
    QCOMPARE(w.table->rowCount(), 4);
    QCOMPARE(w.cell(2, NameColumn), QStringLiteral("Running (2)"));
    QCOMPARE(w.cell(3, NameColumn), QStringLiteral("Queued (2)"));
    QCOMPARE(w.messages().last(), QStringLiteral("Duplicated as 'Queued (2)'."));
    for (int row : {2, 3}) {
        // Neither duplicate is running or queued, though their sources are.
        QCOMPARE(w.cell(row, NextRunColumn), QStringLiteral("manual"));
        QCOMPARE(w.cell(row, LastResultColumn), QStringLiteral("never run"));
    }
    const AppSettings stored = storedSettings();
    QVERIFY(!stored.jobs.at(2).storedResult.isValid());
    QVERIFY(stored.jobs.at(2).storedResult.line.isEmpty());
    QVERIFY(!storedLastRun(2));
    QCOMPARE(stored.jobs.at(2).config.port, silent.serverPort());
    // ... that writes into a folder of its own, and the log says where.
    const QString ownFolder = QFileInfo(localRoot->path()).path() + QStringLiteral("/Running (2)");
    QCOMPARE(stored.jobs.at(2).config.localDir, ownFolder);
    QVERIFY2(w.logText().contains(QStringLiteral("'Running (2)' mirrors into %1, a folder of its own beside %2")
                                      .arg(ownFolder, localRoot->path())),
             qPrintable(w.logText()));
    // A duplicate is a job of its own.
    QSet<QString> ids;
    for (const MirrorJob &job : stored.jobs)
        ids.insert(job.id);
    // Four distinct ids show that each duplicate got an id of its own.
    QCOMPARE(ids.size(), 4);
    QVERIFY(w.table->item(3, NameColumn)->isSelected());
    // Stops the runs so the test leaves nothing going.
    w.invoke("onStop");
}

void TestJobCommands::removingTheOnlyJob()
{
    saveJobs({makeJob(QStringLiteral("Only"), 21, localRoot->path())});
    Window w;
    ModalDriver driver;
    // Enter gives the safe answer: the job stays.
    driver.expect([](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // No is the default button, so Return answers No.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    w.button(QStringLiteral("Remove"))->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(w.table->rowCount(), 1);
    QCOMPARE(storedSettings().jobs.size(), 1);

    SeenMessage question;
    driver.expect(pressButton(QMessageBox::Yes, &question));
    w.button(QStringLiteral("Remove"))->click();

    QCOMPARE(question.title, QStringLiteral("Skerrypull"));
    QCOMPARE(question.text, QStringLiteral("Remove the job 'Only'?\n\nLocal files already downloaded are left alone."));
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(w.messages().last(), QStringLiteral("Removed job 'Only'."));
    QCOMPARE(w.table->rowCount(), 0);
    QVERIFY(storedSettings().jobs.isEmpty());
    QVERIFY(w.button(QStringLiteral("Add"))->isEnabled());
    // With no job left, only Add stays enabled.
    for (const char *text : {"Edit", "Remove", "Test", "Sync Now", "Stop"})
        QVERIFY2(!w.button(QLatin1String(text))->isEnabled(), text);
    // The job's local folder is still on disk, as the question promised.
    QVERIFY(QFileInfo(localRoot->path()).isDir());
}

void TestJobCommands::answeringNoKeepsTheJob()
{
    saveJobs({makeJob(QStringLiteral("Kept"), 21, localRoot->path())});
    Window w;
    ModalDriver driver;
    driver.expect(pressButton(QMessageBox::No));
    const int lines = w.log->document()->blockCount();
    w.invoke("onRemoveJob");
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(w.table->rowCount(), 1);
    QCOMPARE(w.log->document()->blockCount(), lines);
}

void TestJobCommands::removalKeepsTheQueueOnItsJobs()
{
    SilentServer silent;
    QList<MirrorJob> jobs;
    for (const char *name : {"J1", "J2", "J3", "J4", "J5"})
        jobs.append(makeJob(QLatin1String(name), silent.serverPort(), localRoot->path()));
    saveJobs(jobs);
    Window w;
    // J5 runs; J1, J3 and J4 wait in that order.
    for (int row : {4, 0, 2, 3}) {
        w.table->selectRow(row);
        w.invoke("onSyncSelected");
    }
    QCOMPARE(w.cell(4, NextRunColumn), QStringLiteral("running..."));

    // J2 is neither running nor queued; removing it moves the later rows up by one, and the checks
    // below show each mark moved with its job: J1, J3 and J4 queued, J5 running.
    w.table->selectRow(1);
    ModalDriver driver;
    driver.expect(pressButton(QMessageBox::Yes));
    w.invoke("onRemoveJob");
    QCOMPARE(w.messages().last(), QStringLiteral("Removed job 'J2'."));
    QCOMPARE(w.table->rowCount(), 4);
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("queued"));
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("queued"));
    QCOMPARE(w.cell(2, NextRunColumn), QStringLiteral("queued"));
    QCOMPARE(w.cell(3, NextRunColumn), QStringLiteral("running..."));

    // Waits for J4, the last in the queue; each run against the silent server ends on its own.
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[J4] Finished")), 20000);
    QStringList started;
    for (const QString &line : w.messages()) {
        if (line.endsWith(QLatin1String("Starting sync.")))
            started.append(line.left(4));
    }
    QCOMPARE(started, (QStringList{"[J5]", "[J1]", "[J3]", "[J4]"}));
    // Each run's result stayed on its own job.
    const AppSettings stored = storedSettings();
    QCOMPARE(stored.jobs.size(), 4);
    for (int index = 0; index < stored.jobs.size(); ++index)
        QVERIFY2(storedLastRun(index), qPrintable(stored.jobs.at(index).name));
}

void TestJobCommands::removingTheRunningJobDiscardsItsResult()
{
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Busy"), silent.serverPort(), localRoot->path()),
              makeJob(QStringLiteral("Next"), refusingPort(), localRoot->path())});
    Window w;
    w.table->selectRow(0);
    w.invoke("onSyncSelected");
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));

    // The Jobs menu stays usable during a run.
    ModalDriver driver;
    driver.expect(pressButton(QMessageBox::Yes));
    w.invoke("onRemoveJob");
    QCOMPARE(w.messages().last(), QStringLiteral("Removed job 'Busy'."));
    QCOMPARE(w.table->rowCount(), 1);
    QCOMPARE(w.cell(0, NameColumn), QStringLiteral("Next"));
    // Stop stays enabled while the removed job's run is being stopped.
    QVERIFY(w.button(QStringLiteral("Stop"))->isEnabled());

    // The removed job's run is stopped; its result lands nowhere.
    QTRY_VERIFY_WITH_TIMEOUT(!w.button(QStringLiteral("Stop"))->isEnabled(), 10000);
    QCOMPARE(w.cell(0, LastResultColumn), QStringLiteral("never run"));
    QVERIFY(!storedLastRun(0));
    QVERIFY(!w.logText().contains(QStringLiteral("[Busy] Stopped")));
    // Nothing was logged for Next, so the queue did not start it by itself.
    QVERIFY(!w.logText().contains(QStringLiteral("[Next]")));

    // The window is idle again and runs the remaining job normally.
    w.invoke("onSyncSelected");
    QTRY_VERIFY_WITH_TIMEOUT(storedLastRun(0).has_value(), 10000);
    QVERIFY(w.logText().contains(QStringLiteral("[Next] Finished with problems: Cannot connect")));
}

// One job failing, one healthy and one still running when it is removed:
// afterwards each remaining job shows its own result, lamp and message, and
// nothing of the removed job's run.
void TestJobCommands::eachJobKeepsItsOwnStateAfterTheRunningJobIsRemoved()
{
    ScriptedFtpServer healthy;
    // An empty listing lets the healthy job's run complete with nothing to transfer.
    healthy.setListing(QByteArray());
    SilentServer silent;
    QTemporaryDir healthyRoot;
    MirrorJob busy = makeJob(QStringLiteral("Busy"), silent.serverPort(), localRoot->path());
    // A long time-out keeps Busy running until it is removed.
    busy.config.timeoutMs = 60000;
    saveJobs({makeJob(QStringLiteral("Failing"), refusingPort(), localRoot->path()),
              makeJob(QStringLiteral("Healthy"), healthy.port(), healthyRoot.path()), busy});
    Window w;
    auto *panel = w.window->findChild<VfdPanel *>();
    w.invoke("onSyncAll");
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Healthy] Complete")), 10000);
    QTRY_COMPARE(w.cell(2, NextRunColumn), QStringLiteral("running..."));
    // The panel shows the running job's name in upper case.
    QCOMPARE(panel->displayedJobName(), QStringLiteral("BUSY"));

    w.table->selectRow(2);
    ModalDriver driver;
    driver.expect(pressButton(QMessageBox::Yes));
    w.invoke("onRemoveJob");
    QCOMPARE(w.table->rowCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.button(QStringLiteral("Stop"))->isEnabled(), 10000);
    QVERIFY(!panel->displayedRunning());

    // Selecting a row puts that job on the panel; the list holds its name, its connection state as
    // an integer, its last summary (or "-" with no last run) and its status detail.
    const auto shows = [&](int row) {
        w.table->selectRow(row);
        return QStringList{panel->displayedJobName(), QString::number(int(panel->displayedConnectionState())),
                           panel->displayedLastRun().isValid() ? panel->displayedLastSummary() : QStringLiteral("-"),
                           panel->displayedStatusDetail()};
    };
    const QStringList failing = shows(0);
    QCOMPARE(failing.at(0), QStringLiteral("FAILING"));
    QCOMPARE(failing.at(1), QStringLiteral("4"));
    QVERIFY2(failing.at(2).startsWith(QStringLiteral("FAILED \u00B7 CANNOT CONNECT")), qPrintable(failing.at(2)));
    QVERIFY(failing.at(3).startsWith(QStringLiteral("Cannot connect")));
    QCOMPARE(shows(1), (QStringList{"HEALTHY", "0", "0 NEW \u00B7 0 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 0 B", ""}));
    // Showing row 0 again after row 1 gives the same list, so nothing of the healthy job stuck to
    // the panel.
    QCOMPARE(shows(0), failing);
    QVERIFY(!w.logText().contains(QStringLiteral("[Busy] Stopped")));
}

// Another program (the command line, the service) saving the same file.
void TestJobCommands::changesMadeElsewhereShowUp()
{
    saveJobs({makeJob(QStringLiteral("Mine"), 21, localRoot->path())});
    Window w;
    QCOMPARE(w.table->rowCount(), 1);

    AppSettings other = storedSettings();
    // A folder of its own under localRoot, so no shared-folder warning comes up.
    other.jobs.append(makeJob(QStringLiteral("From elsewhere"), 21, localRoot->path() + QStringLiteral("/x")));
    other.save();
    // The window notices the file change by itself; the wait gives it up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(w.table->rowCount(), 2, 10000);
    QCOMPARE(w.cell(1, NameColumn), QStringLiteral("From elsewhere"));

    // Removes "Mine" from the other program's copy.
    other.jobs.removeFirst();
    other.save();
    QTRY_COMPARE_WITH_TIMEOUT(w.table->rowCount(), 1, 10000);
    QCOMPARE(w.cell(0, NameColumn), QStringLiteral("From elsewhere"));
}

void TestJobCommands::editWhileAnotherProgramChangesTheJob_data()
{
    QTest::addColumn<bool>("removedElsewhere");
    QTest::newRow("changed elsewhere") << false;
    QTest::newRow("removed elsewhere") << true;
}

// The user is told, and what the other program changed and the user did
// not stays.
void TestJobCommands::editWhileAnotherProgramChangesTheJob()
{
    QFETCH(bool, removedElsewhere);
    saveJobs({makeJob(QStringLiteral("Shared"), 21, localRoot->path())});
    Window w;
    // Has the form of a stored SHA-256 pin; only whether it survives matters.
    const QString pin(64, QLatin1Char('a'));

    SeenMessage told;
    ModalDriver driver;
    // The other program saves while the dialog is open, and only then is the dialog accepted with
    // a new name; the OK box that follows is the window telling the user.
    driver.expect([&](QWidget *modal) {
        AppSettings other = storedSettings();
        if (removedElsewhere)
            other.jobs.clear();
        else
            other.jobs.first().config.certificateTrust.pinnedSha256 = pin;
        other.save();
        // The window takes the change in while the dialog is open.
        QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("Settings file changed")), 10000);
        fillJobDialog(QStringLiteral("Renamed"))(modal);
    });
    driver.expect(pressButton(QMessageBox::Ok, &told));
    w.invoke("onEditJob");
    QCOMPARE(driver.pending(), 0);
    QVERIFY(told.seen);

    const AppSettings stored = storedSettings();
    if (removedElsewhere) {
        QVERIFY2(told.text.contains(QStringLiteral("removed by another program")), qPrintable(told.text));
        // With the job removed elsewhere, the edit is not saved back, so no job is left.
        QVERIFY(stored.jobs.isEmpty());
        return;
    }
    QVERIFY2(told.text.contains(QStringLiteral("changed by another program")), qPrintable(told.text));
    QCOMPARE(stored.jobs.size(), 1);
    QCOMPARE(stored.jobs.first().name, QStringLiteral("Renamed"));
    // Both the rename and the other program's pin are kept, so the save merged the two rather than
    // overwriting.
    QCOMPARE(stored.jobs.first().config.certificateTrust.pinnedSha256, pin);
}

// QTEST_MAIN makes a QApplication, which the window's widgets need.
QTEST_MAIN(TestJobCommands)
#include "tst_jobcommands.moc"
