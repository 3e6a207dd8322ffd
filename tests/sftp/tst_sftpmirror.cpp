// Mirrors over SFTP from a real OpenSSH server on loopback, through the
// same MirrorWorker the window drives: the tree and its times, the host key
// decisions before any login, the key login, and stops in every phase.

#include "sshtestserver.h"
#include "workerharness.h"

#include "silentserver.h"

#include "remote/partname.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every served file gets this UTC modification time. Copies are compared with it, and part file
// names must carry it.
const QDateTime kServerTime = QDateTime(QDate(2021, 3, 14), QTime(15, 9, 26), Qt::UTC);

// The files of the served tree, below the served root: name -> size.
const QList<QPair<QString, qint64>> kTree = {
    {QStringLiteral("readme.txt"), 1234},
    {QStringLiteral("empty"), 0},
    {QStringLiteral("with spaces/a file name.txt"), 4096},
    {QStringLiteral("with spaces/Ünïcødé – ✓.bin"), 70000},
    {QStringLiteral("deep/er/big.bin"), 64 * 1024 * 1024 + 17},
};

// Writes random data in 64 KiB blocks, cutting the last one short. For example, 70000 bytes is one
// full 65536-byte block plus 4464 bytes. Size 0 skips the loop and leaves an empty file. Random
// content makes the hash comparisons catch bytes read at a wrong offset. Returns false when the
// file cannot be opened or written.
bool writeFile(const QString &path, qint64 size, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        // 65536 / 4 = 16384 words fill the whole block.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    }
    // Written out first: a later write would give the file the time of now.
    return file.flush() && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Returns an empty array when the file cannot be opened.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Files below root, as relative paths (our temporary files included, so
// that one left behind shows).
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden and System widen the listing beyond plain visible files; folders themselves are not
    // listed. Sorting makes lists compare equal whatever the directory order.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Counts this process's open descriptors through Linux's /proc/self/fd. The listing's own
// descriptor is counted the same way each time.
int openFileCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Gives the run's final message, which is used in failure output.
QString messageOf(const WorkerRecord &record)
{
    return record.result.message;
}

} // namespace

// Each slot runs MirrorWorker through WorkerHarness against one OpenSSH server. init starts the
// server and empties the temporary HOME; cleanup stops the server and clears its extra settings.
class TestSftpMirror : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mirrorsTree_data();
    void mirrorsTree();
    void firstUseTrustsAndPinsHostKey();
    void changedHostKeyFailsBeforeLogin();
    void unknownHostKeyAsksBeforeLogin();
    void refusedLoginSaysWhatWasTried();
    void logsInWithAgent();
    void pinnedFingerprint_data();
    void pinnedFingerprint();
    void knownHosts_data();
    void knownHosts();
    void readsLargeFileOverChannels_data();
    void readsLargeFileOverChannels();
    void resumesAfterLostSession();
    void stopsDuringSlowTransfer();
    void resumesAStoppedRun();
    void stopsDuringHandshake();
    void runnerMirrorsWithKeyAndFingerprint();

private:
    // Returns a trust-on-first-use SFTP config that logs in with the server's client key and has a
    // 20 s timeout. Tests change the trust and other fields from this base.
    MirrorConfig configFor(const QString &localDir) const;

    SshTestServer m_server;
    QTemporaryDir m_local;
    // Stands in for HOME for the whole case.
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

void TestSftpMirror::initTestCase()
{
    QVERIFY2(m_server.prepare(), qPrintable(m_server.errorString()));
    // Writes the served tree once for all tests, every file with kServerTime.
    for (const auto &file : kTree)
        QVERIFY(writeFile(m_server.servedRoot() + QLatin1Char('/') + file.first, file.second, kServerTime));
    // A link is skipped, as over FTP.
    QVERIFY(QFile::link(QStringLiteral("readme.txt"), m_server.servedRoot() + QStringLiteral("/link")));
    // known_hosts and the agent are the user's: each test chooses its own.
    m_oldHome = qgetenv("HOME");
    QVERIFY(m_home.isValid());
    // Lookups of ~/.ssh now reach the temporary home. Unsetting SSH_AUTH_SOCK leaves no agent
    // unless a test starts one.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
}

void TestSftpMirror::init()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // Removing and recreating the home before each test and row means no known_hosts from an
    // earlier test vouches for the server.
    QDir(m_home.path()).removeRecursively();
    QDir().mkpath(m_home.path());
}

void TestSftpMirror::cleanup()
{
    m_server.stop();
    // Without this, a MaxSessions setting from readsLargeFileOverChannels would apply to every
    // later start.
    m_server.setExtraConfig(QString());
}

MirrorConfig TestSftpMirror::configFor(const QString &localDir) const
{
    MirrorConfig config;
    config.protocol = RemoteProtocol::Sftp;
    config.host = QStringLiteral("127.0.0.1");
    config.port = m_server.port();
    config.user = m_server.user();
    config.keyFile = m_server.clientKeyFile();
    config.timeoutMs = 20000;
    config.remoteDir = m_server.servedRoot();
    config.localDir = localDir;
    config.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
    return config;
}

void TestSftpMirror::mirrorsTree_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("four connections") << 4;
}

void TestSftpMirror::mirrorsTree()
{
    QFETCH(int, connections);
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // One connection and four must give the same tree.
    config.parallelDownloads = connections;

    WorkerHarness harness;
    const WorkerRecord first = harness.run(config);
    QVERIFY(first.finished);
    QVERIFY2(first.result.ok(), qPrintable(messageOf(first)));
    // The link does not count as a download, so the count equals the five tree files.
    QCOMPARE(first.result.downloaded, int(kTree.size()));
    QStringList expected;
    for (const auto &file : kTree) {
        const QString served = m_server.servedRoot() + QLatin1Char('/') + file.first;
        const QString copy = local.filePath(file.first);
        expected.append(file.first);
        QCOMPARE(QFileInfo(copy).size(), file.second);
        QCOMPARE(sha256Of(copy), sha256Of(served));
        QCOMPARE(QFileInfo(copy).lastModified().toUTC(), kServerTime);
    }
    expected.sort();
    // The listing must be exact: no link and no leftover temporary file.
    QCOMPARE(filesBelow(local.path()), expected);
    // The login went through the key, and the server saw it.
    QVERIFY(m_server.log().contains("userauth-request"));

    // A second run on the same folder downloads nothing and finds all five files up to date, which
    // shows that sizes and times matched.
    const WorkerRecord again = harness.run(config);
    QVERIFY2(again.result.ok(), qPrintable(messageOf(again)));
    QCOMPARE(again.result.downloaded, 0);
    QCOMPARE(again.result.upToDate, int(kTree.size()));
    // Every run's sockets are closed with its sessions, once (counted after
    // a run, when what the libraries open once for good is open).
    const int filesOpen = openFileCount();
    QVERIFY(harness.run(config).result.ok());
    QCOMPARE(openFileCount(), filesOpen);
}

void TestSftpMirror::firstUseTrustsAndPinsHostKey()
{
    QTemporaryDir local;
    WorkerHarness harness;
    QSignalSpy trusted(harness.worker(), &MirrorWorker::certificateTrusted);
    const WorkerRecord record = harness.run(configFor(local.path()));
    QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
    // QTRY_COMPARE polls for up to its default five seconds, so a signal delivered after run
    // returns still counts.
    QTRY_COMPARE(trusted.count(), 1);
    // The signal carries the hex SHA-256, while the warning shows the OpenSSH form.
    QCOMPARE(trusted.at(0).at(0).toString(), m_server.hostKeySha256Hex());
    // The user is told the key in the form ssh-keygen -l shows.
    const QStringList warnings = record.messages(LogLevel::Warning);
    QVERIFY2(warnings.join(QLatin1Char('\n')).contains(m_server.hostKeyOpenSsh()), qPrintable(warnings.join('\n')));
}

void TestSftpMirror::changedHostKeyFailsBeforeLogin()
{
    // Takes the hex of the first key before the restart.
    const QString oldKey = m_server.hostKeySha256Hex(QStringLiteral("first"));
    // Restarts the server with the second key on the same port.
    QVERIFY2(m_server.start(QStringLiteral("second")), qPrintable(m_server.errorString()));
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    config.certificateTrust.pinnedSha256 = oldKey;

    WorkerHarness harness;
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QVERIFY(!record.result.ok());
    const QString message = messageOf(record);
    QVERIFY2(message.contains(m_server.hostKeyOpenSsh(QStringLiteral("first"))), qPrintable(message));
    QVERIFY2(message.contains(m_server.hostKeyOpenSsh(QStringLiteral("second"))), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("--forget-fingerprint")), qPrintable(message));
    // Nothing was written locally.
    QCOMPARE(filesBelow(local.path()), QStringList());
    // The key exchange happened, no login was tried.
    const QByteArray log = m_server.log();
    QVERIFY2(log.contains("kex"), log.constData());
    QVERIFY2(!log.contains("userauth-request"), log.constData());
}

void TestSftpMirror::unknownHostKeyAsksBeforeLogin()
{
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // With Ask, the worker raises a decision and the run ends without a login.
    config.certificateTrust.unknown = UnknownCertificate::Ask;

    WorkerHarness harness;
    QSignalSpy asked(harness.worker(), &MirrorWorker::certificateNeedsDecision);
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QVERIFY(!record.result.ok());
    QTRY_COMPARE(asked.count(), 1);
    const auto details = asked.at(0).at(0).value<CertificateDetails>();
    QCOMPARE(details.sha256, m_server.hostKeySha256Hex());
    QCOMPARE(details.host, config.host);
    QVERIFY2(details.subject.contains(m_server.hostKeyOpenSsh()), qPrintable(details.subject));
    // problems lists the reasons the key needs a decision.
    QVERIFY(!details.problems.isEmpty());
    QVERIFY(!m_server.log().contains("userauth-request"));
}

void TestSftpMirror::refusedLoginSaysWhatWasTried()
{
    QTemporaryDir keys;
    const QString strangerKey = keys.filePath(QStringLiteral("stranger"));
    // Makes an ed25519 key with no passphrase (-N with an empty string) that the server was never
    // told of.
    QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                              QStringLiteral("ed25519"), QStringLiteral("-N"),
                                                              QString(), QStringLiteral("-f"), strangerKey}),
             0);
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    config.keyFile = strangerKey;

    WorkerHarness harness;
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QVERIFY(!record.result.ok());
    const QString message = messageOf(record);
    QVERIFY2(message.contains(QLatin1String("refused the login")), qPrintable(message));
    // The message names the key file tried and why it failed.
    QVERIFY2(message.contains(strangerKey + QLatin1String(": the server does not accept the key")), qPrintable(message));
    QCOMPARE(filesBelow(local.path()), QStringList());
}

void TestSftpMirror::logsInWithAgent()
{
    QTemporaryDir agentDir;
    const QString socket = agentDir.filePath(QStringLiteral("agent"));
    QProcess agent;
    // -D keeps the agent in the foreground, so this QProcess owns it; -a chooses the socket path.
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    QVERIFY(agent.waitForStarted());
    // Waits until the agent has created its socket.
    QTRY_VERIFY(QFileInfo::exists(socket));
    qputenv("SSH_AUTH_SOCK", socket.toLocal8Bit());
    QProcess add;
    add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), m_server.clientKeyFile()});
    // Checked only after the cleanup below, so a failure does not leave the agent running.
    const bool added = add.waitForFinished() && add.exitCode() == 0;

    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // With no key file, only the agent can log in.
    config.keyFile.clear();
    WorkerHarness harness;
    const WorkerRecord record = harness.run(config);
    // Removes the agent and its variable before any check, since a failed QVERIFY returns at once.
    qunsetenv("SSH_AUTH_SOCK");
    agent.terminate();
    agent.waitForFinished();
    QVERIFY(added);
    QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
    QVERIFY2(record.logged(QStringLiteral("Logged in with the SSH agent.")),
             qPrintable(record.messages(LogLevel::Protocol).join('\n')));
}

void TestSftpMirror::pinnedFingerprint_data()
{
    QTest::addColumn<bool>("right");
    QTest::newRow("the server's") << true;
    QTest::newRow("another") << false;
}

void TestSftpMirror::pinnedFingerprint()
{
    QFETCH(bool, right);
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // pinOnly with Refuse means only the pin can make the key acceptable.
    config.certificateTrust.pinOnly = true;
    config.certificateTrust.unknown = UnknownCertificate::Refuse;
    // The key named other is one the server is not using.
    config.certificateTrust.pinnedSha256 = m_server.hostKeySha256Hex(right ? QStringLiteral("first")
                                                                            : QStringLiteral("other"));
    // known_hosts vouching for the key does not count when only the pin may.
    QDir().mkpath(m_home.filePath(QStringLiteral(".ssh")));
    QFile knownHosts(m_home.filePath(QStringLiteral(".ssh/known_hosts")));
    QVERIFY(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(m_server.knownHostsLine());
    knownHosts.close();

    WorkerHarness harness;
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QCOMPARE(record.result.ok(), right);
    // A login is tried only when the pin matched.
    QCOMPARE(m_server.log().contains("userauth-request"), right);
    if (!right)
        QVERIFY2(messageOf(record).contains(m_server.hostKeyOpenSsh()), qPrintable(messageOf(record)));
}

void TestSftpMirror::knownHosts_data()
{
    QTest::addColumn<QString>("listedKey"); // empty: no known_hosts file
    QTest::addColumn<bool>("passes");
    QTest::newRow("listed") << QStringLiteral("first") << true;
    QTest::newRow("another key listed") << QStringLiteral("other") << false;
    QTest::newRow("no known_hosts") << QString() << false;
}

void TestSftpMirror::knownHosts()
{
    QFETCH(QString, listedKey);
    QFETCH(bool, passes);
    if (!listedKey.isEmpty()) {
        QDir().mkpath(m_home.filePath(QStringLiteral(".ssh")));
        QFile knownHosts(m_home.filePath(QStringLiteral(".ssh/known_hosts")));
        QVERIFY(knownHosts.open(QIODevice::WriteOnly));
        // The QFile closes when it leaves scope at the block's end, before the run reads the file.
        knownHosts.write(m_server.knownHostsLine(listedKey));
    }
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // With Refuse, only known_hosts can approve the key here.
    config.certificateTrust.unknown = UnknownCertificate::Refuse;

    WorkerHarness harness;
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QVERIFY2(record.result.ok() == passes, qPrintable(messageOf(record)));
    QCOMPARE(m_server.log().contains("userauth-request"), passes);
}

void TestSftpMirror::readsLargeFileOverChannels_data()
{
    QTest::addColumn<QString>("serverConfig");
    QTest::addColumn<int>("channels");
    // A large file is read over four channels of one connection; a server
    // that allows fewer gets the file whole over what it allows.
    QTest::newRow("channels allowed") << QString() << 4;
    // MaxSessions 1 allows one channel per connection.
    QTest::newRow("one channel per connection") << QStringLiteral("MaxSessions 1\n") << 1;
}

void TestSftpMirror::readsLargeFileOverChannels()
{
    QFETCH(QString, serverConfig);
    QFETCH(int, channels);
    // Set before start is called again after init, so the server runs with the extra setting.
    m_server.setExtraConfig(serverConfig);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // Outside the served tree, which the other tests compare whole; an odd
    // size, so that the last request is a short one.
    QTemporaryDir served;
    const QString name = QStringLiteral("large.bin");
    // 17 MiB plus 12345 bytes.
    QVERIFY(writeFile(served.filePath(name), 17 * 1024 * 1024 + 12345, kServerTime));
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    config.remoteDir = served.path();
    // One connection, so every SFTP subsystem counted in the log belongs to reading this one file.
    config.parallelDownloads = 1;

    WorkerHarness harness;
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
    QCOMPARE(record.result.downloaded, 1);
    QCOMPARE(sha256Of(local.filePath(name)), sha256Of(served.filePath(name)));
    QCOMPARE(QFileInfo(local.filePath(name)).lastModified().toUTC(), kServerTime);
    QCOMPARE(filesBelow(local.path()), QStringList{name});
    // Every channel the server opened is an SFTP subsystem of its own.
    QCOMPARE(int(m_server.log().count("subsystem request for sftp")), channels);
}

void TestSftpMirror::resumesAfterLostSession()
{
    const QString big = QStringLiteral("deep/er/big.bin");
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    config.parallelDownloads = 1;
    // Slow enough for the session to be dropped well inside the big file.
    config.limitKBps = 16 * 1024;
    // The excludes leave only empty and big.bin, so the run reaches the big file at once.
    config.excludes = {QStringLiteral("*.txt"), QStringLiteral("Ü*")};

    WorkerHarness harness;
    // Short pauses between reconnect attempts keep the test fast.
    harness.setReconnectPauses({100, 100, 100});
    int dropped = 0;
    bool bigStarted = false;
    // Progress names a file when it starts, and only counts bytes after.
    connect(harness.worker(), &MirrorWorker::progress, this, [&](const QString &file, qint64 received, qint64) {
        if (!file.isEmpty())
            bigStarted = file.endsWith(QLatin1String("big.bin"));
        else if (bigStarted && dropped == 0 && received > 1024 * 1024)
            dropped = m_server.dropSessions();
    });
    const WorkerRecord record = harness.run(config);
    QVERIFY(record.finished);
    QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
    QVERIFY(dropped > 0);
    QCOMPARE(sha256Of(local.filePath(big)), sha256Of(m_server.servedRoot() + QLatin1Char('/') + big));
    QCOMPARE(QFileInfo(local.filePath(big)).lastModified().toUTC(), kServerTime);
    // The resumption is logged as a warning naming big.bin.
    const QString resumed = record.messages(LogLevel::Warning).filter(QStringLiteral("Resuming")).join('\n');
    QVERIFY2(resumed.contains(QLatin1String("big.bin")), qPrintable(record.messages(LogLevel::Warning).join('\n')));
}

void TestSftpMirror::stopsDuringSlowTransfer()
{
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // 32 KB/s keeps the first file transferring when the stop arrives.
    config.limitKBps = 32;
    config.parallelDownloads = 1;

    WorkerHarness harness;
    QElapsedTimer sinceStop;
    MirrorWorker *worker = harness.worker();
    // Called as each file starts. The timer's validity lets only the first call request the stop.
    harness.onFileStarted = [&](const QString &) {
        if (!sinceStop.isValid()) {
            sinceStop.start();
            worker->requestStop();
        }
    };
    // Stays -1 if finished never fires.
    qint64 stopTookMs = -1;
    connect(worker, &MirrorWorker::finished, this, [&] { stopTookMs = sinceStop.elapsed(); });
    const WorkerRecord record = harness.run(config, 60000);
    QVERIFY(record.finished);
    QVERIFY(sinceStop.isValid());
    QVERIFY(record.result.stopped());
    // Stop is promised within a second.
    QVERIFY2(stopTookMs >= 0 && stopTookMs < 1000, qPrintable(QString::number(stopTookMs)));
    // What arrived of the file cut off is left for the next run, under a
    // name that says what it began from; nothing else half-written.
    QStringList leftovers;
    // Each .part left must parse as the part of a tree file in the same folder, carrying its size
    // and time; an empty target fails.
    for (const QString &file : filesBelow(local.path())) {
        if (!file.endsWith(QLatin1String(".part")))
            continue;
        const PartName name(QFileInfo(file).fileName());
        QString target;
        for (const auto &[path, size] : kTree) {
            if (name.belongsTo(QFileInfo(path).fileName()) && QFileInfo(file).path() == QFileInfo(path).path()
                && name.size() == size && name.time() == kServerTime)
                target = path;
        }
        QVERIFY2(!target.isEmpty(), qPrintable(file));
        leftovers.append(target);
    }
    // At most one file is cut off.
    QVERIFY(leftovers.size() <= 1);
}

void TestSftpMirror::resumesAStoppedRun()
{
    const QString big = QStringLiteral("deep/er/big.bin");
    const qint64 bigSize = 64 * 1024 * 1024 + 17;
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    config.parallelDownloads = 1;
    config.excludes = {QStringLiteral("*.txt"), QStringLiteral("Ü*")};
    MirrorConfig slow = config;
    // The throttled copy is for the stopped run; the unthrottled config is for the resume.
    slow.limitKBps = 16 * 1024;

    WorkerHarness harness;
    bool bigStarted = false;
    bool stopAsked = false;
    // Progress names a file when it starts, and only counts bytes after.
    connect(harness.worker(), &MirrorWorker::progress, this, [&](const QString &file, qint64 received, qint64) {
        if (!file.isEmpty())
            bigStarted = file.endsWith(QLatin1String("big.bin"));
        else if (bigStarted && !stopAsked && received > 2 * 1024 * 1024) {
            stopAsked = true;
            harness.worker()->requestStop();
        }
    });
    const WorkerRecord stopped = harness.run(slow);
    QVERIFY(stopped.result.stopped());
    const QStringList leftovers = filesBelow(local.path()).filter(QStringLiteral(".part"));
    // Exactly one part file, for big.bin in deep/er, carrying its size and time.
    QCOMPARE(leftovers.size(), 1);
    const PartName name(QFileInfo(leftovers.first()).fileName());
    QVERIFY(leftovers.first().startsWith(QStringLiteral("deep/er/")));
    QVERIFY(name.belongsTo(QStringLiteral("big.bin")));
    QCOMPARE(name.size(), bigSize);
    QCOMPARE(name.time(), kServerTime);
    const qint64 kept = QFileInfo(local.filePath(leftovers.first())).size();
    // The kept bytes lie between the stop point and the full size.
    QVERIFY2(kept > 2 * 1024 * 1024 && kept < bigSize, qPrintable(QString::number(kept)));

    // The unthrottled run must pick up the part file.
    const WorkerRecord next = harness.run(config);
    QVERIFY2(next.result.ok(), qPrintable(messageOf(next)));
    QCOMPARE(sha256Of(local.filePath(big)), sha256Of(m_server.servedRoot() + QLatin1Char('/') + big));
    QCOMPARE(QFileInfo(local.filePath(big)).lastModified().toUTC(), kServerTime);
    // Expects exactly one resume warning, giving the remote path, the kept bytes and the total.
    // For example, with 3145728 kept it reads at 3145728 of 67108881 bytes.
    QCOMPARE(next.messages(LogLevel::Warning).filter(QStringLiteral("Resuming '")),
             QStringList{QStringLiteral("Resuming '%1/%2' at %3 of %4 bytes.")
                             .arg(m_server.servedRoot(), big)
                             .arg(kept)
                             .arg(bigSize)});
    // Only the finished files remain after the resume, with no part file.
    QCOMPARE(filesBelow(local.path()), (QStringList{QStringLiteral("deep/er/big.bin"), QStringLiteral("empty")}));
}

void TestSftpMirror::stopsDuringHandshake()
{
    // It accepts the connection and never sends the SSH greeting.
    SilentServer silent;
    QTemporaryDir local;
    MirrorConfig config = configFor(local.path());
    // Points the config at the silent server's port instead of the SSH server's.
    config.port = silent.serverPort();
    // A 60 s timeout means only the stop can end the run in time.
    config.timeoutMs = 60000;

    WorkerHarness harness;
    MirrorWorker *worker = harness.worker();
    QElapsedTimer sinceStop;
    // Requests the stop after half a second, while the worker waits for the greeting.
    QTimer::singleShot(500, this, [&] {
        sinceStop.start();
        worker->requestStop();
    });
    qint64 stopTookMs = -1;
    // Records -1 if finished fires before the stop was requested.
    connect(worker, &MirrorWorker::finished, this, [&] { stopTookMs = sinceStop.isValid() ? sinceStop.elapsed() : -1; });
    const WorkerRecord record = harness.run(config, 30000);
    QVERIFY(record.finished);
    QVERIFY(record.result.stopped());
    QVERIFY2(stopTookMs >= 0 && stopTookMs < 1000, qPrintable(QString::number(stopTookMs)));
}

void TestSftpMirror::runnerMirrorsWithKeyAndFingerprint()
{
    QTemporaryDir local;
    QProcess runner;
    // Starts the runner at the SKERRYPULL_RUNNER path, with every setting given as an option and
    // the fingerprint in OpenSSH form.
    runner.start(QStringLiteral(SKERRYPULL_RUNNER),
                 {QStringLiteral("--sftp"), QStringLiteral("--key"), m_server.clientKeyFile(), QStringLiteral("--host"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(m_server.port()),
                  QStringLiteral("--user"), m_server.user(), QStringLiteral("--fingerprint"),
                  m_server.hostKeyOpenSsh(), QStringLiteral("--remote"), m_server.servedRoot(),
                  QStringLiteral("--local"), local.path()});
    QVERIFY(runner.waitForFinished(60000));
    const QString output = QString::fromUtf8(runner.readAllStandardOutput());
    QVERIFY2(runner.exitCode() == 0, qPrintable(output + QString::fromUtf8(runner.readAllStandardError())));
    // downloaded=5 is followed by a space, so a larger number starting with 5 does not match.
    QVERIFY2(output.contains(QStringLiteral("result ok=1 stopped=0 downloaded=%1 ").arg(kTree.size())),
             qPrintable(output));
}

QTEST_GUILESS_MAIN(TestSftpMirror)
#include "tst_sftpmirror.moc"
