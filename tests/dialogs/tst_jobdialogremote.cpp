/*
 * Drives the job dialog against a local pyftpdlib server, or against a silent server that never
 * answers, and checks four things: the Test button's result text and colour, cancelling a test,
 * trusting an FTPS certificate, and the remote folder chooser. Before each test, init builds a
 * fresh tree under remote/pub, and startServer serves that tree with the fixed user and password.
 * Each modal the dialog opens is answered by a ModalDriver callback. The callback is registered
 * with expect before the click that opens the modal, and the tests read its results only after
 * that click returns.
 */
#include "dialogs/certificatedialog.h"
#include "dialogs/jobdialog.h"
#include "dialogs/remotefolderdialog.h"

#include "ftptestserver.h"
#include "modaldriver.h"
#include "silentserver.h"
#include "treefixture.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("secret");
// The tests tell a failed result from a good one by whether the result label's style sheet
// contains this colour.
const QString kRed = QStringLiteral("#c03020");

// A small file for the server to serve.
bool makeFile(const QString &path)
{
    // The one-byte content and fixed timestamp keep the served listing the same on every run.
    return TreeFixture::writeFile(path, "x", TreeFixture::fixedTime(1));
}

// Tests change single fields after this, such as the password, protocol or remote folder. The 20 s
// connection time-out stays under the 30 s waits used for results.
MirrorJob jobFor(quint16 port)
{
    MirrorJob job;
    job.name = QStringLiteral("Recordings");
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = port;
    job.config.user = kUser;
    job.config.password = kPassword;
    job.config.remoteDir = QStringLiteral("/pub");
    job.config.localDir = QDir::tempPath() + QStringLiteral("/skerrypull-test-mirror");
    job.config.timeoutMs = 20000;
    return job;
}

void saveScreenshot(QWidget &widget, const QString &name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    // QVERIFY in a void helper returns from the helper on failure. SCREENSHOT_DIR is a
    // string-literal macro, so it joins with "/" at compile time.
    QVERIFY(widget.grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name));
}

QTreeWidgetItem *childNamed(QTreeWidgetItem *item, const QString &name)
{
    // The loop condition tests item first, so a null parent gives null and calls can nest, as in
    // the a.txt check.
    for (int i = 0; item && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == name)
            return item->child(i);
    }
    return nullptr;
}

QString pathOf(const QTreeWidgetItem *item)
{
    // The chooser keeps each node's remote path in column 0 under Qt::UserRole. A null item yields
    // an empty string.
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

enum class Case { Works, WrongPassword, MissingFolder, RefusedPort };

} // namespace

// Needed so Case can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Case)

class TestJobDialogRemote : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void testShowsWhatFailed_data();
    void testShowsWhatFailed();
    void cancelledTestLeavesFieldsUsable();
    void trustedCertificateIsStoredAndTestedAgain();
    void browseFillsTheRemoteFolder();
    void browseCancelledWhileLoadingClosesPromptly();

private:
    bool startServer(FtpTestServer &server, bool tls = false);
    std::unique_ptr<QTemporaryDir> scratch;
    QString remoteRoot() const { return scratch->path() + QStringLiteral("/remote"); }
};

// Qt Test calls this before every test function. /pub gets three entries (a.txt, b, d), which
// gives the "3 items" in the works row. /pub/d gets e and an empty g, which the browse test
// expects.
void TestJobDialogRemote::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    QVERIFY(makeFile(remoteRoot() + QStringLiteral("/pub/a.txt")));
    QVERIFY(makeFile(remoteRoot() + QStringLiteral("/pub/b/c.txt")));
    QVERIFY(makeFile(remoteRoot() + QStringLiteral("/pub/d/e/f.txt")));
    QVERIFY(QDir().mkpath(remoteRoot() + QStringLiteral("/pub/d/g")));
}

bool TestJobDialogRemote::startServer(FtpTestServer &server, bool tls)
{
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = remoteRoot();
    options.user = kUser;
    options.password = kPassword;
    options.tls = tls;
    // On failure the server's reason is printed, so the caller's QVERIFY shows why the test
    // failed.
    if (!server.start(options)) {
        qWarning("%s", qPrintable(server.errorString()));
        return false;
    }
    return true;
}

void TestJobDialogRemote::testShowsWhatFailed_data()
{
    QTest::addColumn<Case>("what");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("failed");
    // Each expected value is matched as a prefix of the result text.
    QTest::newRow("works") << Case::Works << "Connected. '/pub' contains 3 items (listed with MLSD)." << false;
    QTest::newRow("wrong password") << Case::WrongPassword << "Login failed: Login rejected by the server" << true;
    QTest::newRow("missing folder") << Case::MissingFolder
                                    << "Remote folder not found or not readable: Cannot change to remote "
                                       "directory '/missing'"
                                    << true;
    // The text stops at the colon because the port differs from run to run.
    QTest::newRow("refused port") << Case::RefusedPort << "Cannot connect to 127.0.0.1:" << true;
}

void TestJobDialogRemote::testShowsWhatFailed()
{
    QFETCH(Case, what);
    QFETCH(QString, expected);
    QFETCH(bool, failed);
    FtpTestServer server;
    // The refused case starts no server; refusingPort() supplies a port where connections fail.
    if (what != Case::RefusedPort)
        QVERIFY(startServer(server));
    MirrorJob job = jobFor(what == Case::RefusedPort ? refusingPort() : server.port());
    // The dialog tests what its fields say, not what the job said.
    job.config.password = QStringLiteral("stale");
    JobDialog dialog(job);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The field always overrides the job's stale password: with the right one in every case except
    // the wrong-password row.
    dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))
        ->setText(what == Case::WrongPassword ? QStringLiteral("wrong") : kPassword);
    if (what == Case::MissingFolder)
        dialog.findChild<QLineEdit *>(QStringLiteral("remoteDirEdit"))->setText(QStringLiteral("/missing"));

    QCOMPARE(dialog.testButton()->text(), QStringLiteral("&Test"));
    dialog.testButton()->click();
    // While a test runs, the same button reads Cancel and cancels it.
    QCOMPARE(dialog.testButton()->text(), QStringLiteral("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.testButton()->text() == QStringLiteral("&Test"), 30000);
    QVERIFY2(dialog.testResult()->text().startsWith(expected), qPrintable(dialog.testResult()->text()));
    QCOMPARE(dialog.testResult()->styleSheet().contains(kRed), failed);

    if (what == Case::Works)
        saveScreenshot(dialog, QStringLiteral("job-dialog-test-connected.png"));
    if (what == Case::MissingFolder)
        saveScreenshot(dialog, QStringLiteral("job-dialog-test-folder-missing.png"));
}

void TestJobDialogRemote::cancelledTestLeavesFieldsUsable()
{
    SilentServer silent;
    // The silent server never answers, so the test stays in progress until it is cancelled.
    JobDialog dialog(jobFor(silent.serverPort()));
    dialog.show();
    dialog.testButton()->click();
    QTest::qWait(200);
    auto *host = dialog.findChild<QLineEdit *>(QStringLiteral("hostEdit"));
    // Fields must stay editable during a test, and edits must reach dialog.job() at once.
    QVERIFY(host->isEnabled());
    host->setText(QStringLiteral("localhost"));
    QCOMPARE(dialog.job().config.host, QStringLiteral("localhost"));

    QElapsedTimer sinceCancel;
    sinceCancel.start();
    // This second click hits the button while it reads Cancel.
    dialog.testButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.testButton()->text() == QStringLiteral("&Test"), 5000);
    // Two seconds is far below the 20 s connection time-out, so passing shows the cancel took
    // effect and the time-out did not expire.
    QVERIFY2(sinceCancel.elapsed() < 2000, qPrintable(QString::number(sinceCancel.elapsed())));
    QCOMPARE(dialog.testResult()->text(), QStringLiteral("Cancelled."));
}

void TestJobDialogRemote::trustedCertificateIsStoredAndTestedAgain()
{
    FtpTestServer server;
    QVERIFY(startServer(server, true));
    MirrorJob job = jobFor(server.port());
    job.config.protocol = RemoteProtocol::Ftps;
    // What the job says of unknown certificates, the dialog still asks.
    job.config.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
    // Not shown: the driver answers whatever modal is open, and a shown job
    // dialog is one.
    JobDialog dialog(job);

    ModalDriver driver;
    QString offered;
    // Collects every label's text from the certificate prompt, so the offered fingerprint can be
    // checked later, then presses trust.
    driver.expect([&offered](QWidget *modal) {
        auto *prompt = qobject_cast<CertificateDialog *>(modal);
        if (!prompt)
            return;
        const QList<QLabel *> labels = prompt->findChildren<QLabel *>();
        for (const QLabel *label : labels)
            offered += label->text();
        prompt->trustButton()->click();
    });
    QCOMPARE(dialog.job().config.certificateTrust.pinnedSha256, QString());
    dialog.testButton()->click();
    // Stops waiting once the prompt has been answered or an unexpected modal has been reported.
    QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 || !driver.unexpected().isEmpty(), 30000);
    QCOMPARE(driver.unexpected(), QStringList());
    QTRY_VERIFY2_WITH_TIMEOUT(dialog.testResult()->text().startsWith(QStringLiteral("Connected over FTPS.")),
                              qPrintable(dialog.testResult()->text()), 30000);
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.unexpected(), QStringList());

    const QString pinned = dialog.job().config.certificateTrust.pinnedSha256;
    // The fingerprint is stored already normalised; the prompt and the certificate label show its
    // displayed form.
    QCOMPARE(normalisedFingerprint(pinned), pinned);
    QVERIFY2(offered.contains(displayedFingerprint(pinned)), qPrintable(offered));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("certificateLabel"))->text(),
             QStringLiteral("SHA-256 %1").arg(displayedFingerprint(pinned)));
    QVERIFY(!dialog.testResult()->styleSheet().contains(kRed));
}

void TestJobDialogRemote::browseFillsTheRemoteFolder()
{
    FtpTestServer server;
    QVERIFY(startServer(server));
    MirrorJob job = jobFor(server.port());
    job.config.remoteDir = QStringLiteral("/pub/d");
    JobDialog dialog(job);
    dialog.show();
    auto *remoteDir = dialog.findChild<QLineEdit *>(QStringLiteral("remoteDirEdit"));

    ModalDriver driver;
    bool checked = false;
    // QVERIFY and QTRY failures inside the callback only return from the lambda, so checked stays
    // false and the test fails at QVERIFY(checked).
    driver.expect([&checked](QWidget *modal) {
        auto *chooser = qobject_cast<RemoteFolderDialog *>(modal);
        if (!chooser)
            return;
        QTreeWidget *tree = chooser->tree();
        // Opened down to the job's folder, which is selected but not listed.
        QTRY_COMPARE_WITH_TIMEOUT(pathOf(tree->currentItem()), QStringLiteral("/pub/d"), 30000);
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QVERIFY(root->isExpanded());
        QVERIFY(childNamed(root, QStringLiteral("pub"))->isExpanded());
        QTreeWidgetItem *d = tree->currentItem();
        QCOMPARE(d->childCount(), 0);
        // With pub expanded, the file a.txt still does not appear as a child of pub.
        QVERIFY(!childNamed(childNamed(root, QStringLiteral("pub")), QStringLiteral("a.txt")));

        d->setExpanded(true);
        // Expanding d first adds a single "Loading..." placeholder; the listing then replaces it
        // with e and g, in that order.
        QCOMPARE(d->childCount(), 1);
        QCOMPARE(d->child(0)->text(0), QStringLiteral("Loading..."));
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(d, QStringLiteral("g")), 30000);
        QCOMPARE(d->child(0)->text(0), QStringLiteral("e"));
        QCOMPARE(d->childCount(), 2);
        tree->setCurrentItem(childNamed(d, QStringLiteral("g")));
        saveScreenshot(*chooser, QStringLiteral("remote-folder-dialog.png"));
        checked = true;
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    dialog.remoteBrowseButton()->click();
    QVERIFY(checked);
    QCOMPARE(driver.unexpected(), QStringList());
    // Pressing OK on g writes its path into both the field and the job.
    QCOMPARE(remoteDir->text(), QStringLiteral("/pub/d/g"));
    QCOMPARE(dialog.job().config.remoteDir, QStringLiteral("/pub/d/g"));
}

void TestJobDialogRemote::browseCancelledWhileLoadingClosesPromptly()
{
    SilentServer silent;
    JobDialog dialog(jobFor(silent.serverPort()));
    dialog.show();
    auto *remoteDir = dialog.findChild<QLineEdit *>(QStringLiteral("remoteDirEdit"));

    ModalDriver driver;
    QElapsedTimer sinceCancel;
    bool loading = false;
    driver.expect([&](QWidget *modal) {
        auto *chooser = qobject_cast<RemoteFolderDialog *>(modal);
        if (!chooser)
            return;
        // With a silent server, the root's listing stays on its placeholder, so after 300 ms the
        // chooser is still loading.
        QTest::qWait(300);
        QTreeWidgetItem *root = chooser->tree()->topLevelItem(0);
        loading = root->childCount() == 1 && root->child(0)->text(0) == QStringLiteral("Loading...");
        sinceCancel.start();
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    dialog.remoteBrowseButton()->click();
    // The chooser is gone, its thread joined, when the click returns.
    QVERIFY(loading);
    QVERIFY2(sinceCancel.elapsed() < 2000, qPrintable(QString::number(sinceCancel.elapsed())));
    QCOMPARE(driver.unexpected(), QStringList());
    // The cancelled chooser leaves the field at the job's original folder.
    QCOMPARE(remoteDir->text(), QStringLiteral("/pub"));
}

// Q_OBJECT in a .cpp needs the generated moc file included here.
QTEST_MAIN(TestJobDialogRemote)
#include "tst_jobdialogremote.moc"
