// SFTP jobs in the window, against a real OpenSSH server: an unknown host key
// asked about before any login, and the job dialog's Test and Browse and the
// window's Preview working as they do over FTP.

#include "dialogs/certificatedialog.h"
#include "dialogs/jobdialog.h"
#include "dialogs/previewdialog.h"
#include "dialogs/remotefolderdialog.h"
#include "model/certificatetrust.h"

#include "isolatedsettings.h"
#include "modaldriver.h"
#include "scopedenvironmentvariable.h"
#include "sshtestserver.h"
#include "treefixture.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Gathers the text of every QLabel below the widget, each followed by a line break, so a check can
// look for a piece of text without knowing which label holds it.
QString labelTexts(const QWidget *widget)
{
    QString texts;
    const QList<QLabel *> labels = widget->findChildren<QLabel *>();
    for (const QLabel *label : labels)
        texts += label->text() + QLatin1Char('\n');
    return texts;
}

} // namespace

// One SSH server serves all tests: its tree is written once in initTestCase, and it is started in
// init and stopped in cleanup, so each test meets a fresh process with the same files.
class TestSftpWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void unknownHostKeyIsAskedAbout_data();
    void unknownHostKeyIsAskedAbout();
    void jobDialogTestsAndBrowses();
    void previewPlansTheTree();

private:
    MirrorJob sftpJob(const QString &name) const;
    void listServerInKnownHosts();

    SshTestServer m_server;
    QTemporaryDir m_home;
    // Held for the whole test case, so HOME points at m_home and the user's own ~/.ssh is never
    // read or written.
    std::unique_ptr<ScopedEnvironmentVariable> m_homeVariable;
    std::unique_ptr<ScopedEnvironmentVariable> m_agent;
    std::unique_ptr<IsolatedSettings> m_isolated;
    std::unique_ptr<QTemporaryDir> m_local;
};

void TestSftpWindow::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QVERIFY2(m_server.prepare(), qPrintable(m_server.errorString()));
    const QString served = m_server.servedRoot();
    QVERIFY(TreeFixture::writeFile(served + "/pub/readme.txt", "read me\n", TreeFixture::fixedTime(1)));
    QVERIFY(TreeFixture::writeFile(served + "/pub/d/e/f.txt", "f\n", TreeFixture::fixedTime(2)));
    QVERIFY(QDir().mkpath(served + "/pub/d/g"));
    // known_hosts and the agent are the user's: the test has its own.
    m_homeVariable = std::make_unique<ScopedEnvironmentVariable>("HOME", QFile::encodeName(m_home.path()));
    m_agent = std::make_unique<ScopedEnvironmentVariable>("SSH_AUTH_SOCK");
}

void TestSftpWindow::init()
{
    // The server is started before the test's own settings and local folder are made; cleanup
    // drops them in the reverse order.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // With .ssh removed, every test begins with the server's host key unknown, unless it calls
    // listServerInKnownHosts itself.
    QDir(m_home.filePath(".ssh")).removeRecursively();
    m_isolated = std::make_unique<IsolatedSettings>();
    m_local = std::make_unique<QTemporaryDir>();
}

void TestSftpWindow::cleanup()
{
    m_local.reset();
    m_isolated.reset();
    m_server.stop();
}

// Takes makeJob's job and turns it into SFTP with a key-file login and no password, aimed at the
// pub folder of the served tree.
MirrorJob TestSftpWindow::sftpJob(const QString &name) const
{
    MirrorJob job = makeJob(name, m_server.port(), m_local->filePath("mirror"));
    job.config.protocol = RemoteProtocol::Sftp;
    job.config.user = m_server.user();
    job.config.keyFile = m_server.clientKeyFile();
    job.config.remoteDir = m_server.servedRoot() + "/pub";
    job.config.timeoutMs = 20000;
    return job;
}

// Writes the server's line into known_hosts so no host-key question comes up; it has to run after
// init, because init deletes .ssh.
void TestSftpWindow::listServerInKnownHosts()
{
    QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
    QFile knownHosts(m_home.filePath(".ssh/known_hosts"));
    QVERIFY(knownHosts.open(QIODevice::WriteOnly));
    QVERIFY(knownHosts.write(m_server.knownHostsLine()) > 0);
}

void TestSftpWindow::unknownHostKeyIsAskedAbout_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("trust");
    QTest::newRow("Sync Now, trusted") << "Sync Now" << true;
    QTest::newRow("Sync Now, cancelled") << "Sync Now" << false;
    QTest::newRow("Test, trusted") << "Test" << true;
}

// The host key is shown with its type and OpenSSH fingerprint before the
// server has seen any login; Trust stores it and goes on, Cancel leaves the
// job as it was.
void TestSftpWindow::unknownHostKeyIsAskedAbout()
{
    QFETCH(QString, command);
    QFETCH(bool, trust);
    saveJobs({sftpJob(QStringLiteral("Keys"))});
    Window w;
    ModalDriver driver;
    QString shown;
    QString title;
    // Starts out true, so if the host-key dialog never opens, the check after the clicks still
    // fails.
    bool loginBeforeAnswer = true;
    driver.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<CertificateDialog *>(modal);
        QVERIFY(dialog);
        // Takes the server log at the moment the dialog shows: if userauth-request is already
        // there, a login was tried before the user answered.
        loginBeforeAnswer = m_server.log().contains("userauth-request");
        title = dialog->windowTitle();
        shown = labelTexts(dialog);
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(dialog->grab().save(QStringLiteral(SCREENSHOT_DIR "/host-key-dialog.png")));
        (trust ? dialog->trustButton() : dialog->cancelButton())->click();
    });
    SeenMessage answer;
    // Test also reports its result in a message box, which comes after the host-key dialog and is
    // captured into answer.
    if (command == QLatin1String("Test"))
        driver.expect(acknowledgeMessage(&answer));

    w.button(command)->click();
    // Waits until every expected modal has been opened and answered, whichever command ran.
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 30000);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    QVERIFY(!loginBeforeAnswer);
    QVERIFY2(title.startsWith(QLatin1String("Unknown host key")), qPrintable(title));
    for (const QString &part : {m_server.hostKeyOpenSsh(), QStringLiteral("ssh-ed25519"),
                                QStringLiteral("not in ~/.ssh/known_hosts")})
        QVERIFY2(shown.contains(part), qPrintable(shown));

    const MirrorJob stored = storedSettings().jobs.first();
    // Trust pins the key's SHA-256 hex in the stored job; Cancel leaves the pin empty.
    QCOMPARE(stored.config.certificateTrust.pinnedSha256, trust ? m_server.hostKeySha256Hex() : QString());
    if (command == QLatin1String("Test")) {
        QVERIFY2(answer.text.startsWith(QLatin1String("Connected over SFTP. Logged in with the key file")),
                 qPrintable(answer.text));
        return;
    }
    if (trust) {
        QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Keys] Complete")), 30000);
        QVERIFY(w.logText().contains(QStringLiteral("Mirroring sftp://127.0.0.1:%1/").arg(m_server.port())));
        QCOMPARE(TreeFixture::differences(m_server.servedRoot() + "/pub", m_local->filePath("mirror")),
                 QStringList());
    } else {
        // After Cancel the run fails and the server must never have seen a login request.
        QTRY_VERIFY_WITH_TIMEOUT(w.cell(0, LastResultColumn).contains(QStringLiteral("FAILED")), 30000);
        QVERIFY(!m_server.log().contains("userauth-request"));
    }
}

// The dialog's Test says how the login went through; Browse lists the
// server's folders.
void TestSftpWindow::jobDialogTestsAndBrowses()
{
    listServerInKnownHosts();
    MirrorJob job = sftpJob(QStringLiteral("Keys"));
    job.config.remoteDir = m_server.servedRoot() + "/pub/d";
    JobDialog dialog(job);
    dialog.show();
    dialog.testButton()->click();
    // Once the button reads &Test again, the test has finished and its result label is filled in.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.testButton()->text() == QStringLiteral("&Test"), 30000);
    // pub/d holds two items, the folder e and the empty folder g, and the login names the key
    // file.
    QCOMPARE(dialog.testResult()->text(),
             QStringLiteral("Connected over SFTP. Logged in with the key file %1. '%2' contains 2 items.")
                 .arg(m_server.clientKeyFile(), job.config.remoteDir));
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QVERIFY(dialog.grab().save(QStringLiteral(SCREENSHOT_DIR "/job-dialog-test-sftp.png")));

    ModalDriver driver;
    driver.expect([&](QWidget *modal) {
        auto *chooser = qobject_cast<RemoteFolderDialog *>(modal);
        QVERIFY(chooser);
        QTreeWidget *tree = chooser->tree();
        // The chooser opens with the job's remote folder as the current item; its path is stored
        // under Qt::UserRole, so the wait is for that folder's listing.
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem()
                                     && tree->currentItem()->data(0, Qt::UserRole).toString() == job.config.remoteDir,
                                 30000);
        QTreeWidgetItem *d = tree->currentItem();
        d->setExpanded(true);
        // Expanding fetches the children over SFTP, so they show up later; e comes first and g
        // second.
        QTRY_VERIFY_WITH_TIMEOUT(d->childCount() == 2 && d->child(1)->text(0) == QStringLiteral("g"), 30000);
        QCOMPARE(d->child(0)->text(0), QStringLiteral("e"));
        tree->setCurrentItem(d->child(1));
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    dialog.remoteBrowseButton()->click();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    // Ok on the chooser writes the picked folder back into the dialog's job: pub/d becomes
    // pub/d/g.
    QCOMPARE(dialog.job().config.remoteDir, job.config.remoteDir + "/g");
}

// Preview over SFTP plans the tree and downloads nothing.
void TestSftpWindow::previewPlansTheTree()
{
    listServerInKnownHosts();
    saveJobs({sftpJob(QStringLiteral("Keys"))});
    Window w;
    w.table->selectRow(0);
    const QString local = m_local->filePath("mirror");
    ModalDriver driver;
    QStringList planned;
    driver.expect([&](QWidget *modal) {
        auto *preview = qobject_cast<PreviewDialog *>(modal);
        QVERIFY(preview);
        // The preview builds its plan while the dialog is already open, so the paths are read only
        // after it reports that it has finished.
        QVERIFY(QTest::qWaitFor([preview] { return preview->isFinished(); }, 30000));
        planned = plannedPaths(modal);
        preview->reject();
    });
    QAction *preview = menuAction(w.window.get(), QStringLiteral("Pre&view..."));
    QVERIFY(preview && preview->isEnabled());
    preview->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    // Only files are planned: the empty folder d/g adds no path, and the list matches exactly in
    // this order.
    QCOMPARE(planned, (QStringList{local + "/d/e/f.txt", local + "/readme.txt"}));
    // The preview planned the files without copying any of them.
    QVERIFY(!QFileInfo::exists(local + "/readme.txt"));
}

QTEST_MAIN(TestSftpWindow)
#include "tst_sftpwindow.moc"
