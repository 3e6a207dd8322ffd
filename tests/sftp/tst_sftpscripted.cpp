// Mirrors over SFTP from a server that misbehaves on purpose (see
// scripted_sftp_server.py): logins by password and keyboard-interactive,
// connections dropped and stalled mid-transfer, short reads, hostile names,
// sizes that lie, a stop in every phase and a server restarted mid-file.
// Whatever the server does, a run ends, says why, and never leaves a wrong
// file where a good one is expected.

#include "scriptedsftpserver.h"
#include "treefixture.h"
#include "workerharness.h"

#include "remote/partname.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>

namespace {

const QString kBig = QStringLiteral("big.bin");
const qint64 kBigSize = 1024 * 1024 + 333;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QString messageOf(const WorkerRecord &record)
{
    return record.tested ? record.testMessage : record.result.message;
}

QString logOf(const WorkerRecord &record)
{
    QStringList lines;
    for (const auto &entry : record.logs)
        lines.append(entry.second);
    return lines.join(QLatin1Char('\n'));
}

// Our temporary files below root: none may outlive a run that ended well.
QStringList temporaryFilesBelow(const QString &root)
{
    QStringList found;
    for (const QString &relative : TreeFixture::listTree(root)) {
        if (PartName(QFileInfo(relative).fileName()).isOurs())
            found.append(relative);
    }
    return found;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a run cut off or stopped in the middle of big.bin leaves for a later
// run: one temporary file of ours, named after the file's size and time as
// the server lists them, holding the start of the file. Empty when so, else
// what is wrong.
QString leftoverProblem(const QString &localRoot, const QString &servedRoot)
{
    const QStringList found = temporaryFilesBelow(localRoot);
    if (found.size() != 1)
        return QStringLiteral("our temporary files: ") + found.join(QStringLiteral(", "));
    const PartName name(QFileInfo(found.first()).fileName());
    const QFileInfo served(servedRoot + QLatin1Char('/') + kBig);
    if (!name.belongsTo(kBig) || name.size() != served.size() || name.time() != served.lastModified().toUTC())
        return QStringLiteral("not named after the listing of %1: %2").arg(kBig, found.first());
    const QByteArray begun = readAll(localRoot + QLatin1Char('/') + found.first());
    if (begun.isEmpty() || begun != readAll(served.filePath()).left(begun.size()))
        return QStringLiteral("%1 does not hold the start of %2").arg(found.first(), kBig);
    return QString();
}

// The offsets of the reads of `path` the server saw on its connections
// after the `listening`-th time it started listening (1: the first start).
QList<qint64> readOffsetsAfterStart(const ScriptedSftpServer &server, const QByteArray &path, int listening)
{
    QList<qint64> offsets;
    int starts = 0;
    for (const QByteArray &line : server.logLines()) {
        if (line.startsWith("listening "))
            ++starts;
        const QList<QByteArray> words = line.split(' ');
        if (starts >= listening && words.size() == 5 && words.at(0) == "read" && words.at(1) == path)
            offsets.append(words.at(2).toLongLong());
    }
    return offsets;
}

// The bytes of `path` the server sent, over all its connections.
qint64 bytesServed(const ScriptedSftpServer &server, const QByteArray &path)
{
    qint64 bytes = 0;
    for (const QByteArray &line : server.logLines()) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 5 && words.at(0) == "read" && words.at(1) == path)
            bytes += words.at(4).toLongLong();
    }
    return bytes;
}

} // namespace

class TestSftpScripted : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void logsIn_data();
    void logsIn();
    void droppedMidTransfer_data();
    void droppedMidTransfer();
    void shortReads_data();
    void shortReads();
    void hostileNames_data();
    void hostileNames();
    void lyingSize_data();
    void lyingSize();
    void stallDuringTransferTimesOut();
    void stopsInEveryPhase_data();
    void stopsInEveryPhase();
    void resumesAfterServerRestart();

private:
    // Starts `server` serving the usual tree with `scenario`.
    static bool startWithTree(ScriptedSftpServer &server, const QJsonObject &scenario);
    static MirrorConfig configFor(const ScriptedSftpServer &server, const QString &localDir);

    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

void TestSftpScripted::initTestCase()
{
    // known_hosts is the user's: the tests' host keys are trusted on first
    // use, in a home of their own.
    QVERIFY(m_home.isValid());
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
}

void TestSftpScripted::cleanupTestCase()
{
    qputenv("HOME", m_oldHome);
}

bool TestSftpScripted::startWithTree(ScriptedSftpServer &server, const QJsonObject &scenario)
{
    const QString root = server.servedRoot();
    const QDateTime time = TreeFixture::fixedTime(7);
    const bool written = TreeFixture::writeFile(root + QStringLiteral("/readme.txt"), randomBytes(1234), time)
                         && TreeFixture::writeFile(root + QLatin1Char('/') + kBig, randomBytes(kBigSize), time)
                         && TreeFixture::writeFile(root + QStringLiteral("/sub/inner.dat"), randomBytes(70000), time);
    if (!written)
        return false;
    if (!server.start(scenario)) {
        qWarning("%s", qPrintable(server.errorString()));
        return false;
    }
    return true;
}

MirrorConfig TestSftpScripted::configFor(const ScriptedSftpServer &server, const QString &localDir)
{
    MirrorConfig config;
    config.protocol = RemoteProtocol::Sftp;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.user = ScriptedSftpServer::user();
    config.password = ScriptedSftpServer::password();
    config.timeoutMs = 20000;
    config.remoteDir = QStringLiteral("/");
    config.localDir = localDir;
    config.parallelDownloads = 1;
    config.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
    return config;
}

void TestSftpScripted::logsIn_data()
{
    QTest::addColumn<QStringList>("offer");
    QTest::addColumn<bool>("refuseAll");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("connectionTest"); // the job dialog's Test rather than a run
    QTest::addColumn<bool>("loggedIn");
    // Accepted: the method in "Logged in with ..."; refused: what the
    // message must name.
    QTest::addColumn<QStringList>("said");

    const QString right = ScriptedSftpServer::password();
    const QStringList both = {QStringLiteral("password"), QStringLiteral("keyboard-interactive")};
    for (const bool connectionTest : {false, true}) {
        const char *how = connectionTest ? "connection test" : "run";
        QTest::addRow("password, %s", how) << QStringList{QStringLiteral("password")} << false << right
                                           << connectionTest << true << QStringList{QStringLiteral("password")};
        QTest::addRow("keyboard-interactive, %s", how)
            << QStringList{QStringLiteral("keyboard-interactive")} << false << right << connectionTest << true
            << QStringList{QStringLiteral("keyboard-interactive")};
        QTest::addRow("wrong password, %s", how)
            << both << false << QStringLiteral("not it") << connectionTest << false
            << QStringList{QStringLiteral("refused the login as 'mirror'"), QStringLiteral("password: refused"),
                           QStringLiteral("keyboard-interactive: refused")};
        QTest::addRow("everything refused, %s", how)
            << both << true << right << connectionTest << false
            << QStringList{QStringLiteral("password: refused"), QStringLiteral("keyboard-interactive: refused")};
        QTest::addRow("no password for a password server, %s", how)
            << QStringList{QStringLiteral("password")} << false << QString() << connectionTest << false
            << QStringList{QStringLiteral("password: no password given")};
    }
}

void TestSftpScripted::logsIn()
{
    QFETCH(QStringList, offer);
    QFETCH(bool, refuseAll);
    QFETCH(QString, password);
    QFETCH(bool, connectionTest);
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, said);

    ScriptedSftpServer server;
    QVERIFY(startWithTree(server, {{QStringLiteral("offer"), QJsonArray::fromStringList(offer)},
                                   {QStringLiteral("refuse_all"), refuseAll}}));
    QTemporaryDir local;
    MirrorConfig config = configFor(server, local.path());
    config.password = password;

    WorkerHarness harness;
    const WorkerRecord record = connectionTest ? harness.test(config) : harness.run(config);
    QVERIFY(connectionTest ? record.tested : record.finished);
    const bool ok = connectionTest ? record.testOk : record.result.ok();
    QVERIFY2(ok == loggedIn, qPrintable(messageOf(record)));
    if (loggedIn) {
        const QString method = said.constFirst();
        QVERIFY2(record.logged(QStringLiteral("Logged in with %1.").arg(method)), qPrintable(logOf(record)));
        QVERIFY(server.logged(QStringLiteral("auth %1 mirror accepted").arg(method).toUtf8()));
        if (connectionTest)
            QVERIFY2(messageOf(record).startsWith(QStringLiteral("Connected over SFTP. Logged in with %1.").arg(method)),
                     qPrintable(messageOf(record)));
        else
            QVERIFY(TreeFixture::differences(server.servedRoot(), local.path()).isEmpty());
        return;
    }
    for (const QString &text : said)
        QVERIFY2(messageOf(record).contains(text), qPrintable(messageOf(record)));
    if (connectionTest)
        QVERIFY2(messageOf(record).startsWith(QLatin1String("Login failed:")), qPrintable(messageOf(record)));
    QVERIFY(!server.logged("auth password mirror accepted"));
    QVERIFY(!server.logged("opendir"));
    QCOMPARE(TreeFixture::listTree(local.path()), QStringList());
}

void TestSftpScripted::droppedMidTransfer_data()
{
    QTest::addColumn<bool>("everyTime");
    QTest::addColumn<bool>("mustComplete");
    // Once: the next connection resumes the file. Every time: each
    // connection brings a little more, and the run either gets there or
    // gives up saying why.
    QTest::newRow("once") << false << true;
    QTest::newRow("every time") << true << false;
}

void TestSftpScripted::droppedMidTransfer()
{
    QFETCH(bool, everyTime);
    QFETCH(bool, mustComplete);
    ScriptedSftpServer server;
    QVERIFY(startWithTree(server, {{QStringLiteral("drop_after"), 300000},
                                   {QStringLiteral("drop_every_time"), everyTime}}));
    QTemporaryDir local;
    WorkerHarness harness;
    harness.setReconnectPauses({50, 50, 50});
    const WorkerRecord record = harness.run(configFor(server, local.path()));
    QVERIFY(record.finished);
    QVERIFY(server.logged("drop "));
    const QString copy = local.filePath(kBig);
    if (mustComplete || record.result.ok()) {
        QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
        QCOMPARE(temporaryFilesBelow(local.path()), QStringList());
        QCOMPARE(TreeFixture::differences(server.servedRoot(), local.path()), QStringList());
        const QStringList resumed = record.messages(LogLevel::Warning).filter(QStringLiteral("Resuming '/big.bin'"));
        QVERIFY2(!resumed.isEmpty(), qPrintable(logOf(record)));
        return;
    }
    // Given up: said so, and no copy of the file that was cut; what arrived
    // is left for a later run.
    QVERIFY(!messageOf(record).isEmpty());
    QVERIFY2(!QFileInfo::exists(copy), qPrintable(messageOf(record)));
    QVERIFY2(logOf(record).contains(QLatin1String("Failed: /big.bin")), qPrintable(logOf(record)));
    const QString leftover = leftoverProblem(local.path(), server.servedRoot());
    QVERIFY2(leftover.isEmpty(), qPrintable(leftover));
}

void TestSftpScripted::shortReads_data()
{
    QTest::addColumn<int>("answerBytes");
    QTest::newRow("one byte short of a chunk") << 32 * 1024 - 1;
    QTest::newRow("4000 bytes") << 4000;
    QTest::newRow("an odd 777 bytes") << 777;
}

void TestSftpScripted::shortReads()
{
    QFETCH(int, answerBytes);
    ScriptedSftpServer server;
    QVERIFY(startWithTree(server, {{QStringLiteral("short_reads"), answerBytes}}));
    QTemporaryDir local;
    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, local.path()));
    QVERIFY(record.finished);
    QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
    QCOMPARE(record.result.downloaded, 3);
    QCOMPARE(TreeFixture::differences(server.servedRoot(), local.path()), QStringList());
    // A short answer is not the end: the client asked on, one connection.
    QVERIFY(!server.logged("connection 2"));
    // ...for what the server gives: not asking the same bytes again and
    // again for every short answer.
    const qint64 answersNeeded = (kBigSize + answerBytes - 1) / answerBytes;
    const qint64 reads = readOffsetsAfterStart(server, "/big.bin", 1).size();
    QVERIFY2(reads <= 2 * answersNeeded + 64, qPrintable(QStringLiteral("%1 reads for %2 answers").arg(reads).arg(answersNeeded)));
}

void TestSftpScripted::hostileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsafe");   // skipped as unsafe, rather than refused locally
    QTest::addColumn<bool>("warned");   // the skip is worth a warning
    // Every server lists these two: skipped without a word.
    QTest::newRow("..") << QStringLiteral("..") << true << false;
    QTest::newRow(".") << QStringLiteral(".") << true << false;
    QTest::newRow("a path") << QStringLiteral("../escaped") << true << true;
    QTest::newRow("an absolute path") << QStringLiteral("/tmp/escaped") << true << true;
    QTest::newRow("a slash inside") << QStringLiteral("sub/escaped") << true << true;
    QTest::newRow("a control character") << QStringLiteral("bell\aname") << true << true;
    QTest::newRow("a line break") << QStringLiteral("two\nlines") << true << true;
    QTest::newRow("empty") << QString() << true << true;
    QTest::newRow("only spaces") << QStringLiteral("   ") << true << true;
    // Longer than a local file name may be: that file fails, nothing else.
    QTest::newRow("very long") << QString(300, QLatin1Char('x')) << false << false;
}

void TestSftpScripted::hostileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, unsafe);
    QFETCH(bool, warned);
    ScriptedSftpServer server;
    // A backslash is an ordinary character in a Unix name: that file is
    // mirrored under its own name, inside the folder.
    const QString backslashed = QStringLiteral("back\\slash");
    QVERIFY(TreeFixture::writeFile(server.servedRoot() + QLatin1Char('/') + backslashed, "plain\n",
                                   TreeFixture::fixedTime(3)));
    QVERIFY(startWithTree(server, {{QStringLiteral("extra_entries"), QJsonArray{name}}}));
    QTemporaryDir outside;
    const QString local = outside.filePath(QStringLiteral("mirror"));
    QVERIFY(QDir().mkpath(local));

    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, local));
    QVERIFY(record.finished);
    // Nothing beside the local folder, nothing in it but the real tree.
    QCOMPARE(TreeFixture::listTree(outside.path()).filter(QRegularExpression(QStringLiteral("^(?!mirror/|mirror$)"))),
             QStringList());
    QCOMPARE(TreeFixture::differences(server.servedRoot(), local), QStringList());
    QVERIFY(QFileInfo::exists(local + QLatin1Char('/') + backslashed));
    if (unsafe) {
        QVERIFY2(record.result.ok(), qPrintable(messageOf(record)));
        const QStringList skipped = record.messages(LogLevel::Warning).filter(QStringLiteral("Skipping unsafe remote name"));
        QVERIFY2(skipped.size() == (warned ? 1 : 0), qPrintable(logOf(record)));
        // Never asked for: the server saw no open of anything but the tree's files.
        for (const QByteArray &line : server.logLines()) {
            if (line.startsWith("open "))
                QVERIFY2(QFileInfo(server.servedRoot() + QString::fromUtf8(line.mid(5))).isFile(), line.constData());
        }
        return;
    }
    QVERIFY(!record.result.ok());
    QCOMPARE(record.result.failed, 1);
    QCOMPARE(record.result.downloaded, 4);
    const QStringList failures = record.messages(LogLevel::Error).filter(QStringLiteral("Failed: /") + name);
    QVERIFY2(failures.size() == 1, qPrintable(logOf(record)));
}

void TestSftpScripted::lyingSize_data()
{
    QTest::addColumn<int>("lie"); // bytes added to the listed size
    QTest::addColumn<QString>("why");
    const QString shorter = QStringLiteral("Size mismatch for '/big.bin': expected %1 bytes, got %2");
    const QString longer = QStringLiteral("The server sent more than the %1 bytes it listed for the file");
    QTest::newRow("bigger") << 5000 << shorter.arg(kBigSize + 5000).arg(kBigSize);
    QTest::newRow("one byte bigger") << 1 << shorter.arg(kBigSize + 1).arg(kBigSize);
    QTest::newRow("smaller") << -5000 << longer.arg(kBigSize - 5000);
    QTest::newRow("one byte smaller") << -1 << longer.arg(kBigSize - 1);
    QTest::newRow("listed empty") << int(-kBigSize) << longer.arg(0);
}

void TestSftpScripted::lyingSize()
{
    QFETCH(int, lie);
    QFETCH(QString, why);
    ScriptedSftpServer server;
    QVERIFY(startWithTree(server, {{QStringLiteral("size_lies"), QJsonObject{{kBig, lie}}}}));
    QTemporaryDir local;
    // The copy already there must survive a download that cannot be trusted.
    const QByteArray older = "the copy the user already has\n";
    QVERIFY(TreeFixture::writeFile(local.filePath(kBig), older, TreeFixture::fixedTime(1)));

    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, local.path()));
    QVERIFY(record.finished);
    QVERIFY2(!record.result.ok(), qPrintable(logOf(record)));
    QCOMPARE(record.result.failed, 1);
    QCOMPARE(record.result.downloaded, 2);
    // The file's own line says what was wrong with it.
    const QStringList failures = record.messages(LogLevel::Error).filter(QStringLiteral("Failed: /big.bin"));
    QVERIFY2(failures.size() == 1, qPrintable(logOf(record)));
    QVERIFY2(failures.first().contains(why), qPrintable(failures.first()));
    // What goes on past the listed size is not read to its end: a server
    // that never stops would otherwise fill the disk.
    const qint64 listed = kBigSize + lie;
    const qint64 served = bytesServed(server, "/big.bin");
    QVERIFY2(served <= listed + 64 * 1024, qPrintable(QString::number(served)));
    // The session was not given up for it: one connection did everything.
    QVERIFY(!server.logged("connection 2"));
    QFile copy(local.filePath(kBig));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), older);
    QCOMPARE(temporaryFilesBelow(local.path()), QStringList());
    // The honest files came whole; only the old copy differs from the server's.
    const QStringList onlyTheOldCopy = {
        QStringLiteral("different bytes in big.bin"),
        QStringLiteral("time of big.bin: %1 != %2")
            .arg(TreeFixture::fixedTime(1).toSecsSinceEpoch())
            .arg(TreeFixture::fixedTime(7).toSecsSinceEpoch()),
    };
    QCOMPARE(TreeFixture::differences(server.servedRoot(), local.path()), onlyTheOldCopy);
}

void TestSftpScripted::stallDuringTransferTimesOut()
{
    ScriptedSftpServer server;
    QVERIFY(startWithTree(server, {{QStringLiteral("stall"), QStringLiteral("read")},
                                   {QStringLiteral("stall_after"), 100000}}));
    QTemporaryDir local;
    MirrorConfig config = configFor(server, local.path());
    config.timeoutMs = 1000;

    WorkerHarness harness;
    harness.setReconnectPauses({50});
    const WorkerRecord record = harness.run(config, 60000);
    QVERIFY2(record.finished, "the run hangs on a server that stopped answering");
    QVERIFY(server.logged("stall read /big.bin"));
    QVERIFY(!record.result.ok());
    QVERIFY(!record.result.stopped());
    QVERIFY2(logOf(record).contains(QLatin1String("Timed out waiting for the file's data")), qPrintable(logOf(record)));
    QVERIFY(!QFileInfo::exists(local.filePath(kBig)));
    // The session was lost: what arrived is left for a later run.
    const QString leftover = leftoverProblem(local.path(), server.servedRoot());
    QVERIFY2(leftover.isEmpty(), qPrintable(leftover));
}

void TestSftpScripted::stopsInEveryPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("greeting") << QStringLiteral("banner");
    QTest::newRow("key exchange") << QStringLiteral("kex");
    QTest::newRow("login") << QStringLiteral("auth");
    QTest::newRow("opening a listing") << QStringLiteral("opendir");
    QTest::newRow("reading a listing") << QStringLiteral("readdir");
    QTest::newRow("transfer") << QStringLiteral("read");
}

void TestSftpScripted::stopsInEveryPhase()
{
    QFETCH(QString, phase);
    ScriptedSftpServer server;
    QVERIFY(startWithTree(server, {{QStringLiteral("stall"), phase}, {QStringLiteral("stall_after"), 65536}}));
    QTemporaryDir local;
    MirrorConfig config = configFor(server, local.path());
    config.timeoutMs = 60000; // only the stop may end these waits

    WorkerHarness harness;
    MirrorWorker *worker = harness.worker();
    // Both ends are taken on one clock: the stop on this thread, the end on
    // the worker's, as it happens rather than when its signal arrives here.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> stoppedAtMs{-1};
    std::atomic<qint64> finishedAtMs{-1};
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (stoppedAtMs < 0 && server.logged("stall " + phase.toUtf8())) {
            stoppedAtMs = clock.elapsed();
            worker->requestStop();
        }
    });
    watch.start(20);
    connect(worker, &MirrorWorker::finished, worker, [&] { finishedAtMs = clock.elapsed(); }, Qt::DirectConnection);
    const WorkerRecord record = harness.run(config, 30000);
    QVERIFY(record.finished);
    QVERIFY2(stoppedAtMs >= 0, "the server never reached the phase");
    QVERIFY2(record.result.stopped(), qPrintable(messageOf(record)));
    // A stop is promised within a second; the bound leaves room for a busy machine.
    const qint64 stopTookMs = finishedAtMs - stoppedAtMs;
    QVERIFY2(stopTookMs >= 0 && stopTookMs < 1500, qPrintable(QString::number(stopTookMs)));
    QVERIFY(!QFileInfo::exists(local.filePath(kBig)));
    // Stopped inside the file, what arrived is left for a later run.
    if (phase == QLatin1String("read")) {
        const QString leftover = leftoverProblem(local.path(), server.servedRoot());
        QVERIFY2(leftover.isEmpty(), qPrintable(leftover));
    } else {
        QCOMPARE(temporaryFilesBelow(local.path()), QStringList());
    }
}

void TestSftpScripted::resumesAfterServerRestart()
{
    ScriptedSftpServer server;
    const qint64 cutAt = 8 * 32 * 1024;
    QVERIFY(startWithTree(server, {{QStringLiteral("stall"), QStringLiteral("read")},
                                   {QStringLiteral("stall_after"), cutAt}}));
    QTemporaryDir local;
    WorkerHarness harness;
    // Room for the restart on a busy machine: a reconnection that finds the
    // port closed waits and tries again.
    harness.setReconnectPauses({500, 2000, 8000});
    // Once the server stands still in the file it is killed and started
    // again, on the same port with the same host key, behaving this time.
    bool restarted = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (restarted || !server.logged("stall read /big.bin"))
            return;
        restarted = true;
        server.kill();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    });
    watch.start(20);
    const WorkerRecord record = harness.run(configFor(server, local.path()));
    QVERIFY(record.finished);
    QVERIFY(restarted);
    QVERIFY2(record.result.ok(), qPrintable(logOf(record)));
    QCOMPARE(TreeFixture::differences(server.servedRoot(), local.path()), QStringList());

    // The cut file went on where it stopped, and the restarted server was
    // asked from there, not from the start.
    const QStringList resumed = record.messages(LogLevel::Warning).filter(QStringLiteral("Resuming '/big.bin' at "));
    QCOMPARE(resumed.size(), 1);
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("at (\\d+) of (\\d+) bytes")).match(resumed.first());
    QVERIFY2(at.hasMatch(), qPrintable(resumed.first()));
    const qint64 offset = at.captured(1).toLongLong();
    QVERIFY2(offset > 0 && offset <= cutAt, qPrintable(resumed.first()));
    QCOMPARE(at.captured(2).toLongLong(), kBigSize);
    const QList<qint64> afterRestart = readOffsetsAfterStart(server, "/big.bin", 2);
    QVERIFY(!afterRestart.isEmpty());
    QCOMPARE(afterRestart.first(), offset);
}

QTEST_GUILESS_MAIN(TestSftpScripted)
#include "tst_sftpscripted.moc"
