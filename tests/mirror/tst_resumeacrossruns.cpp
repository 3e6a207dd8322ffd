// A run goes on with the temporary file an earlier run left behind (stopped,
// killed or cut off) when the server still lists the file with the size and
// time the leftover's name carries, and asks only for the rest: each real
// server's own account of the bytes it sent shows it (vsftpd's and ProFTPD's
// xferlog, pyftpdlib's log, OpenSSH's sftp-server log). A changed file is
// fetched anew and its leftover removed; files that only look like ours are
// never touched.

#include "ftptestserver.h"
#include "sshtestserver.h"
#include "treefixture.h"
#include "workerharness.h"

#include "remote/partname.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

enum class Server { Vsftpd, Proftpd, Pyftpdlib, Sftp };

// What the local folder holds when the run starts.
enum class Situation {
    Unchanged,   // a leftover started from the file as the server lists it now
    OtherSize,   // a leftover started when the server listed another size
    OtherTime,   // ... another time
    LookAlikes,  // no leftover; someone else's "movie.mkv.part", and a server file with a leftover's name
};

constexpr qint64 kSize = 3 * 1024 * 1024;
constexpr qint64 kLeft = 1024 * 1024; // what the earlier run wrote
constexpr qint64 kSshOwnBytes = 128 * 1024;
const QString kName = QStringLiteral("movie.mkv");
const QDateTime kTime = TreeFixture::fixedTime(5);
const QString kForeign = QStringLiteral("movie.mkv.part");
const QDateTime kForeignTime = TreeFixture::fixedTime(1);
// A server file with the name a download of the unchanged file could have.
const QString kServedLookAlike = PartName::compose(kName, kSize, kTime, QStringLiteral("s3rv3d00"));
const QByteArray kServedContent = "served, not a leftover";
const QDateTime kServedTime = TreeFixture::fixedTime(2);

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// Every file below root: its path, bytes and time to the millisecond.
// The name the earlier run gave its download: after the size and time the
// server listed then.
QString leftoverName(Situation situation)
{
    const qint64 sizeThen = situation == Situation::OtherSize ? kSize + 1 : kSize;
    const QDateTime timeThen = situation == Situation::OtherTime ? kTime.addSecs(-3600) : kTime;
    return PartName::compose(kName, sizeThen, timeThen, QStringLiteral("k3j2h1g0"));
}

QStringList stateOf(const QString &root)
{
    QStringList state;
    for (const QString &path : TreeFixture::listTree(root)) {
        const QFileInfo info(root + QLatin1Char('/') + path);
        state.append(QStringLiteral("%1 %2 %3")
                         .arg(path)
                         .arg(QString::fromLatin1(
                             QCryptographicHash::hash(readAll(info.filePath()), QCryptographicHash::Sha256).toHex()))
                         .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    return state;
}

FtpTestServer::Kind ftpKind(Server server)
{
    return server == Server::Vsftpd    ? FtpTestServer::Kind::Vsftpd
           : server == Server::Proftpd ? FtpTestServer::Kind::Proftpd
                                       : FtpTestServer::Kind::Pyftpdlib;
}

QString serverName(Server server)
{
    return server == Server::Sftp ? QStringLiteral("sshd") : FtpTestServer::kindName(ftpKind(server));
}

QString situationName(Situation situation)
{
    switch (situation) {
    case Situation::Unchanged:
        return QStringLiteral("unchanged file");
    case Situation::OtherSize:
        return QStringLiteral("file of another size");
    case Situation::OtherTime:
        return QStringLiteral("file of another time");
    case Situation::LookAlikes:
        return QStringLiteral("names like ours");
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Situation)

class TestResumeAcrossRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void goesOnWithWhatAnEarlierRunLeft_data();
    void goesOnWithWhatAnEarlierRunLeft();

private:
    // Serves servedRoot() from server; false with the reason in *error.
    bool startServer(Server server, QString *error);
    MirrorConfig configFor(Server server);
    void leaveWhatAnEarlierRunLeft(Situation situation, const QByteArray &content);
    void verifyBytesSent(Server server, qint64 missing);
    QString servedRoot() const { return m_scratch->filePath(QStringLiteral("served")); }
    QString localRoot() const { return m_scratch->filePath(QStringLiteral("local")); }

    SshTestServer m_ssh;
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    std::unique_ptr<QTemporaryDir> m_scratch;
    std::unique_ptr<FtpTestServer> m_ftp;
};

void TestResumeAcrossRuns::initTestCase()
{
    QVERIFY(m_home.isValid());
    // known_hosts, the agent and the folder locks are the user's: not here.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY2(m_ssh.prepare(), qPrintable(m_ssh.errorString()));
}

void TestResumeAcrossRuns::cleanupTestCase()
{
    m_ssh.stop();
    qputenv("HOME", m_oldHome);
}

void TestResumeAcrossRuns::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    // The FTP servers' anonymous accounts serve a folder inside it.
    FtpTestServer::makeWorldReadable(m_scratch->path());
    QVERIFY(QDir().mkpath(servedRoot()));
    QVERIFY(QDir().mkpath(localRoot()));
}

void TestResumeAcrossRuns::cleanup()
{
    m_ftp.reset();
    m_ssh.stop();
    m_scratch.reset();
}

bool TestResumeAcrossRuns::startServer(Server server, QString *error)
{
    if (server == Server::Sftp) {
        // Started anew: its log, and so its count of bytes, begins empty.
        const bool started = m_ssh.start();
        *error = m_ssh.errorString();
        return started;
    }
    FtpTestServer::Options options;
    options.kind = ftpKind(server);
    options.rootPath = servedRoot();
    options.transferLog = true;
    m_ftp = std::make_unique<FtpTestServer>();
    const bool started = m_ftp->start(options);
    *error = m_ftp->errorString();
    return started;
}

MirrorConfig TestResumeAcrossRuns::configFor(Server server)
{
    MirrorConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.localDir = localRoot();
    config.timeoutMs = 20000;
    config.parallelDownloads = 1;
    if (server == Server::Sftp) {
        config.protocol = RemoteProtocol::Sftp;
        config.port = m_ssh.port();
        config.user = m_ssh.user();
        config.keyFile = m_ssh.clientKeyFile();
        config.certificateTrust.pinnedSha256 = m_ssh.hostKeySha256Hex();
        config.certificateTrust.unknown = UnknownCertificate::Refuse;
        config.remoteDir = servedRoot();
    } else {
        config.port = m_ftp->port();
        config.user = QStringLiteral("anonymous");
        config.password = QStringLiteral("guest@example.org");
        config.remoteDir = QStringLiteral("/");
    }
    return config;
}

void TestResumeAcrossRuns::goesOnWithWhatAnEarlierRunLeft_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<Situation>("situation");
    for (const Server server : {Server::Vsftpd, Server::Proftpd, Server::Pyftpdlib, Server::Sftp}) {
        for (const Situation situation :
             {Situation::Unchanged, Situation::OtherSize, Situation::OtherTime, Situation::LookAlikes}) {
            const QString name = serverName(server) + QStringLiteral(", ") + situationName(situation);
            QTest::newRow(qPrintable(name)) << server << situation;
        }
    }
}

// What the earlier run left in the local folder, or, with LookAlikes, the
// files that only look like it: someone else's "movie.mkv.part", and a server
// file named like the leftover of an unchanged download, whose copy is up to
// date.
void TestResumeAcrossRuns::leaveWhatAnEarlierRunLeft(Situation situation, const QByteArray &content)
{
    if (situation == Situation::LookAlikes) {
        QVERIFY(TreeFixture::writeFile(localRoot() + QLatin1Char('/') + kForeign, "someone else's", kForeignTime));
        for (const QString &root : {servedRoot(), localRoot()})
            QVERIFY(TreeFixture::writeFile(root + QLatin1Char('/') + kServedLookAlike, kServedContent, kServedTime));
        return;
    }
    // The first MiB of the file as it was when the download began, under the
    // name it got then.
    const QByteArray begun = situation == Situation::Unchanged ? content.left(kLeft) : randomBytes(kLeft, 8);
    QVERIFY(TreeFixture::writeFile(localRoot() + QLatin1Char('/') + leftoverName(situation), begun,
                                   QDateTime::currentDateTimeUtc()));
}

// The server's own count of what it sent of the file: only what was missing.
void TestResumeAcrossRuns::verifyBytesSent(Server server, qint64 missing)
{
    if (server != Server::Sftp) {
        QTRY_COMPARE(m_ftp->bytesSent(kName), QList<qint64>{missing});
        return;
    }
    // sshd counts what it sent encrypted, SSH's own messages included: some
    // KiB more than the file's bytes, far less than the MiB that was kept.
    QTRY_VERIFY(m_ssh.bytesSent() >= missing);
    QVERIFY2(m_ssh.bytesSent() < missing + kSshOwnBytes, qPrintable(QString::number(m_ssh.bytesSent())));
}

void TestResumeAcrossRuns::goesOnWithWhatAnEarlierRunLeft()
{
    QFETCH(Server, server);
    QFETCH(Situation, situation);
    const QByteArray content = randomBytes(kSize, 7);
    QVERIFY(TreeFixture::writeFile(servedRoot() + QLatin1Char('/') + kName, content, kTime));
    leaveWhatAnEarlierRunLeft(situation, content);
    if (QTest::currentTestFailed())
        return;
    QString error;
    if (!startServer(server, &error))
        QSKIP(qPrintable(serverName(server) + QStringLiteral(" did not start: ") + error));

    WorkerHarness harness;
    const MirrorConfig config = configFor(server);
    // A dry run changes nothing, leftovers included.
    const QStringList before = stateOf(localRoot());
    const WorkerRecord plan = harness.plan(config);
    QVERIFY2(plan.result.ok(), qPrintable(plan.result.message));
    QCOMPARE(stateOf(localRoot()), before);

    const WorkerRecord record = harness.run(config);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 1);
    const QString local = localRoot() + QLatin1Char('/') + kName;
    QCOMPARE(QCryptographicHash::hash(readAll(local), QCryptographicHash::Sha256),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    QCOMPARE(QFileInfo(local).lastModified().toUTC(), kTime);

    const bool resumed = situation == Situation::Unchanged;
    const QString remotePath = (server == Server::Sftp ? servedRoot() : QString()) + QLatin1Char('/') + kName;
    const QString resuming = QStringLiteral("Resuming '%1' at %2 of %3 bytes.").arg(remotePath).arg(kLeft).arg(kSize);
    QCOMPARE(record.messages(LogLevel::Warning).filter(QStringLiteral("Resuming '")),
             resumed ? QStringList{resuming} : QStringList());
    if (server != Server::Sftp)
        QCOMPARE(record.messages(LogLevel::Protocol).contains(QStringLiteral("> REST %1").arg(kLeft)), resumed);
    verifyBytesSent(server, resumed ? kSize - kLeft : kSize);

    if (situation == Situation::OtherSize || situation == Situation::OtherTime) {
        QVERIFY(record.logged(
            QStringLiteral("Removed the leftover temporary file %1/%2").arg(localRoot(), leftoverName(situation))));
    }
    if (situation != Situation::LookAlikes) {
        QCOMPARE(TreeFixture::temporaryFiles(localRoot()), QStringList());
        return;
    }
    QCOMPARE(readAll(localRoot() + QLatin1Char('/') + kForeign), QByteArray("someone else's"));
    QCOMPARE(QFileInfo(localRoot() + QLatin1Char('/') + kForeign).lastModified().toUTC(), kForeignTime);
    QCOMPARE(readAll(localRoot() + QLatin1Char('/') + kServedLookAlike), kServedContent);
    QCOMPARE(QFileInfo(localRoot() + QLatin1Char('/') + kServedLookAlike).lastModified().toUTC(), kServedTime);
    QCOMPARE(TreeFixture::temporaryFiles(localRoot()), QStringList{kServedLookAlike});
}

QTEST_GUILESS_MAIN(TestResumeAcrossRuns)
#include "tst_resumeacrossruns.moc"
