/*
 * Tests the preview dialog, opened from the window's menu and from the job dialog, against a local
 * test FTP server serving a temporary tree read-only. Each test saves jobs into isolated settings,
 * opens a Window, and answers modal dialogs through a ModalDriver: handlers queued with expect are
 * used in the order given, and pending() and unexpected() report the ones left unused and any
 * stray modals. The handlers wait for the dry run with waitForPlan, read its planned paths and
 * then press Run now or leave it.
 */
#include "dialogs/jobdialog.h"
#include "dialogs/previewdialog.h"

#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "modaldriver.h"
#include "treefixture.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Serves `root` read-only on pyftpdlib.
bool startServer(FtpTestServer &server, const QString &root)
{
    // Returns false when the server cannot start; callers then print the server's errorString.
    return server.serveReadOnly(root);
}

// Adds an anonymous login and a 10 s timeout to what makeJob gives, shared by both tests that run
// against the served tree.
MirrorJob servedJob(const QString &name, const FtpTestServer &server, const QString &localDir)
{
    MirrorJob job = makeJob(name, server.port(), localDir);
    job.config.user = QStringLiteral("anonymous");
    job.config.timeoutMs = 10000;
    return job;
}

// Looks the button up by its text, so it returns null when the dialog has no such button; callers
// check for that before using it.
QPushButton *runNowButton(QWidget *modal)
{
    return findButton(modal, QStringLiteral("Run now"));
}

// Waits in the preview dialog for its dry run to end; false when it is not one.
bool waitForPlan(QWidget *modal)
{
    // qobject_cast gives null for any other modal, so the && skips the wait. qWaitFor keeps
    // processing events while it polls, and gives false after 20 s.
    auto *dialog = qobject_cast<PreviewDialog *>(modal);
    return dialog && QTest::qWaitFor([dialog] { return dialog->isFinished(); }, 20000);
}

} // namespace

// init gives each test fresh isolated settings and a temporary local root, and cleanup drops them
// in reverse order, so no jobs saved by one test reach the next.
class TestWindowPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void previewThenRunNow();
    void previewIsDisabledWhileARunGoes();
    void jobDialogPreviewsItsUnsavedValues();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
};

void TestWindowPreview::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestWindowPreview::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
}

void TestWindowPreview::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

void TestWindowPreview::previewThenRunNow()
{
    QTemporaryDir served;
    QVERIFY(
        TreeFixture::writeFile(served.path() + "/pub/readme.txt", "read me\n", TreeFixture::fixedTime(1)));
    FtpTestServer server;
    QVERIFY2(startServer(server, served.path()), qPrintable(server.errorString()));
    const QString local = localRoot->path() + QStringLiteral("/mirror");
    saveJobs({servedJob(QStringLiteral("Docs"), server, local)});
    Window w;
    w.table->selectRow(0);

    ModalDriver driver;
    QStringList planned;
    // A failing QVERIFY here returns from the lambda only; the test still fails, and the pending()
    // and unexpected() checks after the trigger show how far the handler got.
    driver.expect([&](QWidget *modal) {
        QVERIFY(waitForPlan(modal));
        planned = plannedPaths(modal);
        // Nothing was downloaded by looking.
        QVERIFY(!QFileInfo::exists(local));
        QPushButton *runNow = runNowButton(modal);
        QVERIFY(runNow && runNow->isEnabled());
        runNow->click();
    });
    QAction *preview = menuAction(w.window.get(), QStringLiteral("Pre&view..."));
    QVERIFY(preview && preview->isEnabled());
    // The preview is modal, so the handler runs inside this call; pending() being 0 afterwards
    // proves it was reached.
    preview->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(", ")));
    // The job sets no remote folder, so the served root maps onto the local one and pub stays in
    // the path: the only served file plans as local/pub/readme.txt.
    QCOMPARE(planned, QStringList{local + QStringLiteral("/pub/readme.txt")});

    // Run now ran the job.
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Docs] Complete")), 20000);
    QVERIFY(QFileInfo::exists(local + QStringLiteral("/pub/readme.txt")));
}

void TestWindowPreview::previewIsDisabledWhileARunGoes()
{
    // A run against this server is still going when preview is checked, until Stop ends it.
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Slow"), silent.serverPort(), localRoot->path())});
    Window w;
    QAction *preview = menuAction(w.window.get(), QStringLiteral("Pre&view..."));
    QVERIFY(preview);
    // Both the current item and the selection are cleared, so no job is chosen and preview must be
    // off.
    w.table->setCurrentItem(nullptr);
    w.table->clearSelection();
    QVERIFY(!preview->isEnabled());
    w.table->selectRow(0);
    QVERIFY(preview->isEnabled());

    w.button(QStringLiteral("Sync Now"))->click();
    // Checked straight after the click, without waiting, so preview turns off as soon as the run
    // starts.
    QVERIFY(!preview->isEnabled());
    w.button(QStringLiteral("Stop"))->click();
    // The run takes a moment to wind down after Stop, so the check polls for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(preview->isEnabled(), 10000);
}

void TestWindowPreview::jobDialogPreviewsItsUnsavedValues()
{
    QTemporaryDir served;
    QVERIFY(TreeFixture::writeFile(served.path() + "/a.txt", "a\n", TreeFixture::fixedTime(1)));
    FtpTestServer server;
    QVERIFY2(startServer(server, served.path()), qPrintable(server.errorString()));
    const QString saved = localRoot->path() + QStringLiteral("/saved");
    const QString edited = localRoot->path() + QStringLiteral("/edited");
    saveJobs({servedJob(QStringLiteral("Docs"), server, saved)});
    Window w;
    w.table->selectRow(0);

    ModalDriver driver;
    QStringList planned;
    // Starts true so that the final check fails if the second handler never runs.
    bool runNowEnabled = true;
    driver.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<JobDialog *>(modal);
        QVERIFY(dialog);
        // Only the local folder is edited; the preview below must plan into it although it was
        // never saved.
        dialog->findChild<QLineEdit *>(QStringLiteral("localDirEdit"))->setText(edited);
        dialog->findChild<QPushButton *>(QStringLiteral("previewButton"))->click();
        // The driver closes the job dialog without saving once this returns.
    });
    // The preview opens on top of the still-open job dialog, so this is the driver's second modal.
    driver.expect([&](QWidget *modal) {
        QVERIFY(waitForPlan(modal));
        // The preview's parent is the job dialog, not the main window, so it was opened by that
        // dialog's own button.
        QCOMPARE(modal->parentWidget()->metaObject()->className(), "JobDialog");
        planned = plannedPaths(modal);
        QVERIFY(runNowButton(modal));
        runNowEnabled = runNowButton(modal)->isEnabled();
    });
    // Both handlers run before this click returns, because each dialog is modal.
    w.button(QStringLiteral("Edit"))->click();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(", ")));
    QCOMPARE(planned, QStringList{edited + QStringLiteral("/a.txt")});
    // Run now stays off in a preview started from the job dialog.
    QVERIFY(!runNowEnabled);
    // The saved job keeps its old folder, and the edited folder is never created.
    QCOMPARE(storedSettings().jobs.first().config.localDir, saved);
    QVERIFY(!QFileInfo::exists(edited));
}

QTEST_MAIN(TestWindowPreview)
#include "tst_windowpreview.moc"
