/*
 * Drives RemoteBrowser's connection tests and folder listings against local FTP servers, reading
 * the answers from its testFinished and foldersListed signals. testOnce and listOnce each wrap one
 * request, wait up to 30 seconds, and return default values when no signal arrives. Before each
 * test, init writes a fresh temporary tree holding /pub/a.txt and /pub/b/c.txt, which the
 * pyftpdlib-backed servers serve as their root. outcomes checks each scenario's stage and message
 * prefix; the other two tests check the listing filter, session reuse and error text.
 */
#include "engine/remotebrowser.h"
#include "treefixture.h"
#include "ftptestserver.h"
#include "scriptedftpserver.h"
#include "silentserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Stage = TestOutcome::Stage;

// Works, WrongPassword, MissingFolder and FtpsSelfSigned start a real server. RefusedPort points
// at a port that refuses connections, and SilentCancelled at a server that never answers.
enum class Scenario { Works, WrongPassword, MissingFolder, RefusedPort, SilentCancelled, FtpsSelfSigned };

const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("secret");

// A small file for the server to serve.
bool makeFile(const QString &path)
{
    // Each file holds one byte and has a fixed modification time.
    return TreeFixture::writeFile(path, "x", TreeFixture::fixedTime(1));
}

MirrorConfig configFor(quint16 port)
{
    MirrorConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.user = kUser;
    config.password = kPassword;
    config.remoteDir = QStringLiteral("/pub");
    // At 20 seconds this stays under the 30-second spy waits, so a browser that honours the
    // timeout still answers before the helpers give up.
    config.timeoutMs = 20000;
    return config;
}

// The browser's answer to one test, or a default (ConnectionFailed, no
// reason) when none came in time.
TestOutcome testOnce(RemoteBrowser &browser, const MirrorConfig &config, const std::function<void()> &meanwhile = {})
{
    // The spy is created before test() so that an answer emitted during the call is not missed.
    QSignalSpy answers(&browser, &RemoteBrowser::testFinished);
    browser.test(config);
    // meanwhile runs while the request is pending, which lets a caller cancel it.
    if (meanwhile)
        meanwhile();
    // wait() only sees later emissions, so it is skipped when the answer already arrived during
    // meanwhile.
    if (answers.isEmpty() && !answers.wait(30000))
        return TestOutcome();
    return answers.first().first().value<TestOutcome>();
}

// answered stays false when no foldersListed arrived, and the other fields then stay empty.
struct Listing
{
    bool answered = false;
    QString folder;
    QStringList subfolders;
    QString error;
};

Listing listOnce(RemoteBrowser &browser, const MirrorConfig &config, const QString &folder)
{
    QSignalSpy answers(&browser, &RemoteBrowser::foldersListed);
    browser.listFolders(config, folder);
    Listing listing;
    if (!answers.wait(30000))
        return listing;
    const QList<QVariant> answer = answers.first();
    listing.answered = true;
    // The signal's arguments arrive in the order folder, subfolders, error.
    listing.folder = answer.at(0).toString();
    listing.subfolders = answer.at(1).toStringList();
    listing.error = answer.at(2).toString();
    return listing;
}

} // namespace

class TestRemoteBrowser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void outcomes_data();
    void outcomes();
    void listsFoldersOnly();
    void listingFailsWithTheReason();

private:
    // Replaced in init, so every test starts from a fresh tree and the previous directory is
    // removed.
    std::unique_ptr<QTemporaryDir> scratch;
    QString remoteRoot() const { return scratch->path() + QStringLiteral("/remote"); }
};

void TestRemoteBrowser::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    QVERIFY(makeFile(remoteRoot() + QStringLiteral("/pub/a.txt")));
    QVERIFY(makeFile(remoteRoot() + QStringLiteral("/pub/b/c.txt")));
}

void TestRemoteBrowser::outcomes_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QString>("message");
    // Messages are compared as prefixes, which lets the refused-port row leave out the port
    // number.
    QTest::newRow("works") << Scenario::Works << Stage::Connected
                           << "Connected. '/pub' contains 2 items (listed with MLSD).";
    QTest::newRow("wrong password") << Scenario::WrongPassword << Stage::LoginFailed
                                    << "Login failed: Login rejected by the server: 530 Authentication failed.";
    QTest::newRow("missing folder") << Scenario::MissingFolder << Stage::FolderFailed
                                    << "Remote folder not found or not readable: Cannot change to remote "
                                       "directory '/missing'";
    QTest::newRow("refused port") << Scenario::RefusedPort << Stage::ConnectionFailed
                                  << "Cannot connect to 127.0.0.1:";
    QTest::newRow("silent server, cancelled") << Scenario::SilentCancelled << Stage::Cancelled << "Cancelled.";
    QTest::newRow("FTPS, self-signed, then pinned")
        << Scenario::FtpsSelfSigned << Stage::Connected
        << "Connected over FTPS. '/pub' contains 2 items (listed with MLSD).";
}

void TestRemoteBrowser::outcomes()
{
    QFETCH(Scenario, scenario);
    QFETCH(Stage, stage);
    QFETCH(QString, message);

    FtpTestServer server;
    SilentServer silent;
    MirrorConfig config;
    if (scenario == Scenario::RefusedPort) {
        config = configFor(refusingPort());
    } else if (scenario == Scenario::SilentCancelled) {
        config = configFor(silent.serverPort());
    } else {
        FtpTestServer::Options options;
        options.kind = FtpTestServer::Kind::Pyftpdlib;
        options.rootPath = remoteRoot();
        options.user = kUser;
        options.password = kPassword;
        options.tls = scenario == Scenario::FtpsSelfSigned;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        config = configFor(server.port());
        config.protocol = options.tls ? RemoteProtocol::Ftps : RemoteProtocol::Ftp;
    }
    if (scenario == Scenario::WrongPassword)
        config.password = QStringLiteral("wrong");
    if (scenario == Scenario::MissingFolder)
        config.remoteDir = QStringLiteral("/missing");
    // Whatever the job says, nobody is trusted without being asked.
    config.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;

    RemoteBrowser browser;
    QElapsedTimer sinceCancel;
    // Waits 300 ms so the request is in flight, then starts timing at the cancel. The check below
    // requires Cancelled within 2 seconds of it, far below the 20-second timeout.
    const auto cancelSoon = [&] {
        QTest::qWait(300);
        sinceCancel.start();
        browser.cancel();
    };
    TestOutcome outcome =
        testOnce(browser, config, scenario == Scenario::SilentCancelled ? cancelSoon : std::function<void()>());

    if (scenario == Scenario::SilentCancelled)
        QVERIFY2(sinceCancel.elapsed() < 2000, qPrintable(QString::number(sinceCancel.elapsed())));
    // The first test stops at CertificateUndecided and reports a 64-character SHA-256 fingerprint.
    // After that fingerprint is pinned, the second test must connect.
    if (scenario == Scenario::FtpsSelfSigned) {
        QCOMPARE(outcome.stage, Stage::CertificateUndecided);
        QCOMPARE(outcome.certificate.sha256.size(), 64);
        config.certificateTrust.pinnedSha256 = outcome.certificate.sha256;
        outcome = testOnce(browser, config);
    }
    QCOMPARE(outcome.stage, stage);
    QVERIFY2(outcome.message().startsWith(message), qPrintable(outcome.message()));
    // ok() is true for Connected and false for every other stage.
    QCOMPARE(outcome.ok(), stage == Stage::Connected);
}

void TestRemoteBrowser::listsFoldersOnly()
{
    ScriptedFtpServer server;
    // The LIST output holds three plain directories, a file, a symbolic link and a ".." entry, in
    // no sorted order.
    server.setListing("drwxr-xr-x 2 ftp ftp 4096 Jan 01 2024 gamma\r\n"
                      "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 notes.txt\r\n"
                      "drwxr-xr-x 2 ftp ftp 4096 Jan 01 2024 Beta\r\n"
                      "lrwxrwxrwx 1 ftp ftp 5 Jan 01 2024 shortcut -> gamma\r\n"
                      "drwxr-xr-x 2 ftp ftp 4096 Jan 01 2024 ..\r\n"
                      "drwxr-xr-x 2 ftp ftp 4096 Jan 01 2024 alpha\r\n");
    RemoteBrowser browser;
    MirrorConfig config = configFor(server.port());

    const Listing top = listOnce(browser, config, QStringLiteral("/"));
    QVERIFY(top.answered);
    QCOMPARE(top.error, QString());
    QCOMPARE(top.folder, QStringLiteral("/"));
    // Sorted by name, case ignored; files, links and ".." left out.
    QCOMPARE(top.subfolders, (QStringList{"alpha", "Beta", "gamma"}));

    // The same server and login: the session is used again.
    const Listing below = listOnce(browser, config, QStringLiteral("/alpha"));
    QCOMPARE(below.folder, QStringLiteral("/alpha"));
    QCOMPARE(below.error, QString());
    // USER was sent once across two listings, so the second listing reused the logged-in session
    // and only changed directory.
    QCOMPARE(server.count(QStringLiteral("USER")), 1);
    QVERIFY(server.commands().contains(QStringLiteral("CWD /alpha")));

    // Other credentials: another login.
    config.user = QStringLiteral("someone");
    const Listing again = listOnce(browser, config, QStringLiteral("/"));
    QCOMPARE(again.error, QString());
    // A different user name makes the browser log in again instead of reusing the old session.
    QCOMPARE(server.count(QStringLiteral("USER")), 2);
}

void TestRemoteBrowser::listingFailsWithTheReason()
{
    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = remoteRoot();
    options.user = kUser;
    options.password = kPassword;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    RemoteBrowser browser;
    MirrorConfig config = configFor(server.port());

    const Listing missing = listOnce(browser, config, QStringLiteral("/missing"));
    // The listing error is the bare reason, without the "Remote folder not found or not readable"
    // prefix that test() adds.
    QCOMPARE(missing.error, QStringLiteral("Cannot change to remote directory '/missing'"));
    QCOMPARE(missing.subfolders, QStringList());
    // The session outlives a failed listing.
    const Listing pub = listOnce(browser, config, QStringLiteral("/pub"));
    QCOMPARE(pub.error, QString());
    // Only "b" is listed, because a.txt is a file.
    QCOMPARE(pub.subfolders, QStringList{QStringLiteral("b")});

    config.password = QStringLiteral("wrong");
    const Listing refused = listOnce(browser, config, QStringLiteral("/pub"));
    // A changed password forces a new login, and the rejection comes back in the error field.
    QCOMPARE(refused.error, QStringLiteral("Login failed: Login rejected by the server: 530 Authentication failed."));
}

QTEST_GUILESS_MAIN(TestRemoteBrowser)
#include "tst_remotebrowser.moc"
