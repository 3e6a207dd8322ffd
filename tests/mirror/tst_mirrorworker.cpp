/*
 * Exercises the mirror worker end to end, against real FTP servers started by FtpTestServer and
 * against ScriptedFtpServer, whose replies come from handlers each test installs. Each test fills
 * the scratch folder's "remote" tree or a scripted listing, runs the worker through WorkerHarness,
 * and checks the returned WorkerRecord: result counts and message, logged lines by level, the
 * status sequence, rates, and the local tree on disk. init creates a fresh scratch folder before
 * every test and data row, and cleanup deletes it, so remoteRoot, localRoot and startServer are
 * only usable between the two. Data functions turn a test into rows per server kind and, where it
 * matters, plain and FTPS. The helpers in the anonymous namespaces build configurations, payloads
 * and tree snapshots that several tests share.
 */
#include "ftptestserver.h"
#include "mirror/localfolderlock.h"
#include "remote/partname.h"
#include "scriptedftpserver.h"
#include "silentserver.h"
#include "treefixture.h"
#include "workerharness.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace TreeFixture;

namespace {

using Kind = FtpTestServer::Kind;
using Status = ConnectionStatus;
using Statuses = QList<ConnectionStatus>;

// Builds a payload of size bytes from a generator seeded with seed; tests write it into the served
// tree or hand it to a scripted server, then compare the mirrored file against it byte for byte.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // fillRange counts in quint32 values, so size / 4 words are written; for example 1048576 bytes
    // give 262144 words.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Base configuration for a run against host and port into localDir, logging in as anonymous; every
// other field keeps MirrorConfig's defaults, which parallelRunMirrorsFaithfully shows leave
// parallelDownloads at four.
MirrorConfig configFor(const QString &host, quint16 port, const QString &localDir)
{
    MirrorConfig config;
    config.host = host;
    config.port = port;
    config.user = QStringLiteral("anonymous");
    config.password = QStringLiteral("guest@example.com");
    config.localDir = localDir;
    config.timeoutMs = 10000;
    return config;
}

// The scripted server holds one session at a time, and its tests follow the
// conversation of that one.
MirrorConfig configFor(const ScriptedFtpServer &server, const QString &localDir)
{
    // Reuses the host-and-port overload so both overloads share the same login and timeout, and
    // only the download count differs.
    MirrorConfig config = configFor(server.host(), server.port(), localDir);
    config.parallelDownloads = 1;
    return config;
}

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one; tests that need the difference check existence on their own.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// Rows "kind" and "tls": each real server, plain and FTPS.
void everyServerPlainAndFtps()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("tls");
    // Three kinds times two TLS settings make six rows, each named after the server kind with ",
    // FTPS" appended on the TLS row.
    for (const Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib, Kind::Proftpd}) {
        for (const bool tls : {false, true}) {
            const QString name = FtpTestServer::kindName(kind) + (tls ? QStringLiteral(", FTPS") : QString());
            QTest::newRow(qPrintable(name)) << kind << tls;
        }
    }
}

// A small file system of its own, mounted at path while the object lives.
class SmallFileSystem
{
public:
    // Creates the mount point, then runs mount for a tmpfs capped at size over it; m_mounted is
    // true only when mount exits with 0, which without root it does not, and
    // fullDiskKeepsTheOldCopy then skips.
    SmallFileSystem(const QString &path, const QString &size)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                               QStringLiteral("-o"), QStringLiteral("size=") + size,
                                                               QStringLiteral("tmpfs"), path})
                    == 0;
    }
    // Unmounts only what it mounted; -l detaches at once even if something inside is still open.
    // The object lives on the test's stack, so this runs before cleanup deletes the scratch folder
    // beneath it.
    ~SmallFileSystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    }
    bool isMounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace

// QtTest runs each private slot as a test; init and cleanup bracket every test and every data row,
// so each row starts with a scratch folder of its own.
class TestMirrorWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mirrorsATreeFaithfully_data();
    void mirrorsATreeFaithfully();
    void transferDecisions_data();
    void transferDecisions();
    void prunesWhatLeftTheServer();
    void nonRecursiveLeavesSubFolders();
    void depthLimit();
    void connectionTest_data();
    void connectionTest();
    void unreachableServer();
    void localRootCannotBeCreated();
    void missingRemoteFolderCreatesNoLocalFolder();
    void stopDuringADownload();
    void sessionKilledDuringADownload();
    void failedFileKeepsOldCopyAndRunGoesOn();
    void hostileNamesNeverLeaveTheLocalRoot();
    void localLinksAreNeverFollowed();
    void partFileLinkIsNeverFollowed();
    void leftoverTemporaryFilesAreRemoved();
    void relativeLocalFolderIsRefused();
    void folderInUseByAnotherRun_data();
    void folderInUseByAnotherRun();
    void fullDiskKeepsTheOldCopy();
    void timeTheFileSystemCannotKeep();
    void timesLearntFromAListingAreReused();
    void mdtmRepliesOutOfStepGiveNoFileAnothersTime_data();
    void mdtmRepliesOutOfStepGiveNoFileAnothersTime();
    void stopBelongsToItsRun();
    void reconnectsAndResumes();
    void mlsdNamesAreTakenExactly();
    void reconnectGivesUp_data();
    void reconnectGivesUp();
    void serverRestartedMidRun_data();
    void serverRestartedMidRun();
    void signalTypesKnownByName_data();
    void signalTypesKnownByName();
    void parallelRunMirrorsFaithfully_data();
    void parallelRunMirrorsFaithfully();
    void serverAllowingOneSession_data();
    void serverAllowingOneSession();
    void stopWithSeveralFilesInFlight();

private:
    // A fresh folder per test holding "remote" (served) and "local" (mirror).
    std::unique_ptr<QTemporaryDir> scratch;
    // Both paths lie inside the scratch folder; init creates only the remote one, so the local
    // root does not exist until a test or the worker makes it, which several tests check.
    QString remoteRoot() const { return scratch->path() + QStringLiteral("/remote"); }
    QString localRoot() const { return scratch->path() + QStringLiteral("/local"); }
    // Both overloads make the scratch tree world-readable and point the server at remoteRoot; they
    // warn and return false rather than fail, so the caller chooses between QVERIFY and QSKIP.
    bool startServer(FtpTestServer &server, Kind kind);
    bool startServer(FtpTestServer &server, FtpTestServer::Options options);
};

void TestMirrorWorker::init()
{
    // A new QTemporaryDir per test and row means no file from an earlier test can be taken for a
    // leftover or an extraneous entry.
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    QVERIFY(QDir().mkpath(remoteRoot()));
}

void TestMirrorWorker::cleanup()
{
    // Resetting the pointer deletes the temporary folder with everything in it, the local mirror
    // included.
    scratch.reset();
}

bool TestMirrorWorker::startServer(FtpTestServer &server, Kind kind)
{
    FtpTestServer::Options options;
    options.kind = kind;
    return startServer(server, options);
}

// Takes options by value so the root path can be set here without changing the caller's copy.
bool TestMirrorWorker::startServer(FtpTestServer &server, FtpTestServer::Options options)
{
    FtpTestServer::makeWorldReadable(scratch->path());
    options.rootPath = remoteRoot();
    if (!server.start(options)) {
        qWarning("%s did not start: %s", qPrintable(FtpTestServer::kindName(options.kind)),
                 qPrintable(server.errorString()));
        return false;
    }
    return true;
}

void TestMirrorWorker::mirrorsATreeFaithfully_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("vsftpd (LIST and MDTM)") << Kind::Vsftpd;
    QTest::newRow("pyftpdlib (MLSD)") << Kind::Pyftpdlib;
}

void TestMirrorWorker::mirrorsATreeFaithfully()
{
    QFETCH(Kind, kind);
    const QString remote = remoteRoot();
    // The tree holds an ordinary file, a zero-length file, a folder and file name with spaces and
    // non-ASCII letters, a file three folders down, a 20 MiB file, an empty folder and a relative
    // symbolic link to readme.txt.
    QVERIFY(writeFile(remote + QStringLiteral("/readme.txt"), "hello\n", fixedTime(1)));
    QVERIFY(writeFile(remote + QStringLiteral("/empty.dat"), QByteArray(), fixedTime(2)));
    QVERIFY(writeFile(remote + QStringLiteral("/with space/Grüße ünd Öl.txt"), "non-ascii\n", fixedTime(3)));
    QVERIFY(writeFile(remote + QStringLiteral("/nested/deeper/deepest/leaf.bin"), randomBytes(70001, 7),
                      fixedTime(4)));
    QVERIFY(writeFile(remote + QStringLiteral("/nested/big.bin"), randomBytes(20 * 1024 * 1024, 20), fixedTime(5)));
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/empty folder")));
    QVERIFY(QFile::link(QStringLiteral("readme.txt"), remote + QStringLiteral("/latest")));

    FtpTestServer server;
    QVERIFY(startServer(server, kind));
    WorkerHarness harness;
    const MirrorConfig config = configFor(server.host(), server.port(), localRoot());

    // The first run starts with no local root at all, so everything is downloaded; differences
    // compares the served and mirrored trees and lists every mismatch.
    const WorkerRecord first = harness.run(config);
    QVERIFY(first.finished);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    QCOMPARE(first.result.failed, 0);
    QStringList differences = TreeFixture::differences(remote, localRoot());
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));

    // A link the server shows as a link is skipped; one it shows as a file
    // (pyftpdlib follows links) arrives as a plain file.
    const bool linkSkipped = first.logged(QStringLiteral("Skipped 1 symbolic link on the server (links are not followed): latest"));
    // Whether "latest" exists locally is tied to the log line, so each server kind passes on the
    // branch its own listing leads to.
    QCOMPARE(QFileInfo::exists(localRoot() + QStringLiteral("/latest")), !linkSkipped);
    // Five regular files, plus a sixth, the copy of readme.txt behind "latest", when the server
    // listed the link as a file.
    const int fileCount = linkSkipped ? 5 : 6;
    QCOMPARE(first.result.downloaded, fileCount);
    QCOMPARE(first.result.upToDate, 0);
    // Bytes add up as readme.txt 6 + the non-ASCII file 10 + leaf.bin 70001 + big.bin 20971520,
    // plus 6 more when "latest" arrives as a copy; the empty file adds 0.
    QCOMPARE(first.result.bytes, qint64(6 + 10 + 70001 + 20 * 1024 * 1024 + (linkSkipped ? 0 : 6)));
    // Statuses open with Connecting then Connected, pass through Transferring at least once, and
    // end at Idle after a successful run.
    QCOMPARE(first.statuses.first(), Status::Connecting);
    QCOMPARE(first.statuses.at(1), Status::Connected);
    QVERIFY(first.statuses.contains(Status::Transferring));
    QCOMPARE(first.statuses.last(), Status::Idle);
    // The summary gives the total in whole KB by integer division: 21041537 bytes / 1024 gives
    // 20548, and the extra 6 bytes of a copied link leave it at 20548.
    QVERIFY(first.lineStartingWith(QStringLiteral("Finished in ")).endsWith(
        QStringLiteral(" s - %1 downloaded, 0 up to date, 0 deleted, 0 failed (%2 KB).")
            .arg(fileCount)
            .arg(first.result.bytes / 1024)));
    // The large file reports its own rate after it arrived; the run ends with 0.
    QVERIFY(first.rates.size() >= 2);
    QCOMPARE(first.rates.last(), 0.0);
    // max_element needs a non-empty range, which the size check above guarantees.
    QVERIFY(*std::max_element(first.rates.cbegin(), first.rates.cend()) > 0.0);

    // The same harness and configuration again: every file now counts as up to date, and no
    // Transferring status appears between Connected and Idle.
    const WorkerRecord second = harness.run(config);
    QVERIFY2(second.result.ok(), qPrintable(second.result.message));
    QCOMPARE(second.result.downloaded, 0);
    QCOMPARE(second.result.upToDate, fileCount);
    QCOMPARE(second.statuses, (Statuses{Status::Connecting, Status::Connected, Status::Idle}));
    differences = TreeFixture::differences(remote, localRoot());
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
}

void TestMirrorWorker::transferDecisions_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<SyncMode>("syncMode");
    QTest::addColumn<CompareBy>("compareBy");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason"); // empty: not downloaded again

    const struct
    {
        Kind kind;
        const char *name;
    } servers[] = {{Kind::Vsftpd, "vsftpd"}, {Kind::Pyftpdlib, "pyftpdlib"}, {Kind::Proftpd, "ProFTPD"}};
    const SyncMode newAndChanged = SyncMode::NewAndChanged;
    const CompareBy sizeAndTime = CompareBy::SizeAndTime;
    // Every decision is a row of the in-memory server's table (mirrorrun);
    // here each real server shows that its listing feeds them end to end.
    for (const auto &server : servers) {
        // row opens a named row for the current server with its kind already in place, so each
        // call appends only the remaining four columns.
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s: %s", server.name, what) << server.kind;
        };
        row("size+time, newer") << newAndChanged << sizeAndTime << "newer"
                                << "newer on server";
        // Moving the time 2 s with the size unchanged counts as equal, while 3 s in the "newer"
        // row is downloaded again, so the allowed difference lies between those two.
        row("size+time, 2 s newer is equal") << newAndChanged << sizeAndTime << "newer2"
                                             << "";
        row("size+time, grown") << newAndChanged << sizeAndTime << "grown"
                                << "size changed";
    }
}

void TestMirrorWorker::transferDecisions()
{
    QFETCH(Kind, kind);
    QFETCH(SyncMode, syncMode);
    QFETCH(CompareBy, compareBy);
    QFETCH(QString, change);
    QFETCH(QString, reason);

    const QString remoteFile = remoteRoot() + QStringLiteral("/data.txt");
    const QDateTime original = fixedTime(10);
    // fixedTime(10) is the baseline: the first run copies the file together with this time.
    QVERIFY(writeFile(remoteFile, "version one\n", original));
    FtpTestServer server;
    QVERIFY(startServer(server, kind));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    // The first run uses the default sync mode and comparison; only the second run takes the row's
    // settings.
    QVERIFY(harness.run(config).result.ok());

    // Each change alters one thing: "newer" and "newer2" move only the time, by 3 s and 2 s;
    // "grown" keeps the time but lengthens the content from 12 to 19 bytes.
    if (change == QLatin1String("newer"))
        QVERIFY(setModified(remoteFile, original.addSecs(3)));
    else if (change == QLatin1String("newer2"))
        QVERIFY(setModified(remoteFile, original.addSecs(2)));
    else if (change == QLatin1String("grown"))
        QVERIFY(writeFile(remoteFile, "version one, grown\n", original));

    config.syncMode = syncMode;
    config.compareBy = compareBy;
    const WorkerRecord again = harness.run(config);
    QVERIFY2(again.result.ok(), qPrintable(again.result.message));
    // An empty reason demands no download and one file up to date; otherwise the log line carries
    // the reason in parentheses and the local copy must equal the server's.
    if (reason.isEmpty()) {
        QCOMPARE(again.result.downloaded, 0);
        QCOMPARE(again.result.upToDate, 1);
    } else {
        QCOMPARE(again.result.downloaded, 1);
        QVERIFY(again.logged(QStringLiteral("Downloading /data.txt (%1)").arg(reason)));
        QCOMPARE(readAll(localRoot() + QStringLiteral("/data.txt")), readAll(remoteFile));
    }
}

void TestMirrorWorker::prunesWhatLeftTheServer()
{
    const QString remote = remoteRoot();
    QVERIFY(writeFile(remote + QStringLiteral("/kept.txt"), "kept", fixedTime(1)));
    QVERIFY(writeFile(remote + QStringLiteral("/gone.txt"), "gone", fixedTime(2)));
    QVERIFY(writeFile(remote + QStringLiteral("/old/inside.txt"), "inside", fixedTime(3)));
    QVERIFY(writeFile(remote + QStringLiteral("/sub/keep.txt"), "keep", fixedTime(4)));
    FtpTestServer server;
    QVERIFY(startServer(server, Kind::Pyftpdlib));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    // The excludes are given as " *.tmp " with outer spaces and in lower case; the outcome shows
    // they are trimmed and matched without regard to case, so scratch.TMP survives, and that
    // "cache" spares only the folder of exactly that name, not cache2.
    config.deleteExtraneous = true;
    config.excludes = {QStringLiteral(" *.tmp "), QStringLiteral("cache")};
    QVERIFY(harness.run(config).result.ok());

    QVERIFY(QFile::remove(remote + QStringLiteral("/gone.txt")));
    QVERIFY(QDir(remote + QStringLiteral("/old")).removeRecursively());
    const QString local = localRoot();
    // Between runs the server loses a file and a folder, while the local side gains a foreign
    // .part file, excluded entries, a stray file in a kept folder and a hidden file.
    QVERIFY(writeFile(local + QStringLiteral("/report.pdf.part"), "partial", fixedTime(5)));
    QVERIFY(writeFile(local + QStringLiteral("/scratch.TMP"), "excluded", fixedTime(5)));
    QVERIFY(writeFile(local + QStringLiteral("/cache/x"), "excluded folder", fixedTime(5)));
    QVERIFY(writeFile(local + QStringLiteral("/cache2/x"), "not excluded", fixedTime(5)));
    QVERIFY(writeFile(local + QStringLiteral("/sub/stray.txt"), "stray", fixedTime(5)));
    QVERIFY(writeFile(local + QStringLiteral("/.hidden"), "hidden", fixedTime(5)));

    const WorkerRecord again = harness.run(config);
    QVERIFY2(again.result.ok(), qPrintable(again.result.message));
    // Kept are the mirrored files, the excluded entries and report.pdf.part, which lacks the
    // worker's own temporary-file spelling; the five deletions are gone.txt, the folder old, the
    // folder cache2, sub/stray.txt and .hidden, so a hidden name is no protection.
    QCOMPARE(listTree(local), (QStringList{"cache", "cache/x", "kept.txt", "report.pdf.part", "scratch.TMP", "sub",
                                           "sub/keep.txt"}));
    QCOMPARE(again.result.deleted, 5);
    QVERIFY(again.logged(QStringLiteral("Deleted %1/gone.txt").arg(local)));
    QVERIFY(again.logged(QStringLiteral("Deleted folder %1/old").arg(local)));
    QVERIFY(again.logged(QStringLiteral("Deleted folder %1/cache2").arg(local)));
    QVERIFY(again.logged(QStringLiteral("Deleted %1/sub/stray.txt").arg(local)));
    QVERIFY(again.logged(QStringLiteral("Deleted %1/.hidden").arg(local)));
}

void TestMirrorWorker::nonRecursiveLeavesSubFolders()
{
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/top.txt"), "top", fixedTime(1)));
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/sub/below.txt"), "below", fixedTime(2)));
    QVERIFY(writeFile(localRoot() + QStringLiteral("/localonly/x.txt"), "local", fixedTime(3)));
    QVERIFY(writeFile(localRoot() + QStringLiteral("/sub/own.txt"), "own", fixedTime(3)));
    FtpTestServer server;
    QVERIFY(startServer(server, Kind::Vsftpd));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    // With recursion off only top-level files are mirrored and no folder is entered, so
    // sub/below.txt is not fetched and neither localonly nor sub/own.txt is pruned despite
    // deleteExtraneous.
    config.recursive = false;
    config.deleteExtraneous = true;

    const WorkerRecord record = harness.run(config);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 1);
    QCOMPARE(record.result.deleted, 0);
    QCOMPARE(listTree(localRoot()),
             (QStringList{"localonly", "localonly/x.txt", "sub", "sub/own.txt", "top.txt"}));
}

void TestMirrorWorker::depthLimit()
{
    QString path = remoteRoot();
    // Seventy nested folders named d, with bottom.txt inside the seventieth.
    for (int depth = 1; depth <= 70; ++depth)
        path += QStringLiteral("/d");
    QVERIFY(writeFile(path + QStringLiteral("/bottom.txt"), "bottom", fixedTime(1)));
    // A shallow file in the first d shows the walk still mirrors what lies above the limit; it is
    // the only download counted.
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/d/top.txt"), "top", fixedTime(2)));
    FtpTestServer server;
    QVERIFY(startServer(server, Kind::Pyftpdlib));
    WorkerHarness harness;

    const WorkerRecord record = harness.run(configFor(server.host(), server.port(), localRoot()));
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 1);
    // The walk creates local folders down to depth 64 and skips the remote folder at depth 65 with
    // a warning naming its full path, so bottom.txt at depth 70 never arrives.
    QString remoteAt65;
    QString localAt64 = localRoot();
    for (int depth = 1; depth <= 65; ++depth)
        remoteAt65 += QStringLiteral("/d");
    for (int depth = 1; depth <= 64; ++depth)
        localAt64 += QStringLiteral("/d");
    QVERIFY(record.messages(LogLevel::Warning)
                .contains(QStringLiteral("Maximum depth reached, skipping '%1'.").arg(remoteAt65)));
    QVERIFY(QFileInfo(localAt64).isDir());
    QVERIFY(!QFileInfo::exists(localAt64 + QStringLiteral("/d")));
}

void TestMirrorWorker::connectionTest_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("mode");
    // mode is the listing command the test message must name for each server kind.
    QTest::newRow("vsftpd") << Kind::Vsftpd << "LIST";
    QTest::newRow("pyftpdlib") << Kind::Pyftpdlib << "MLSD";
}

void TestMirrorWorker::connectionTest()
{
    QFETCH(Kind, kind);
    QFETCH(QString, mode);
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/pub/a.txt"), "a", fixedTime(1)));
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/pub/b/c.txt"), "c", fixedTime(1)));
    FtpTestServer server;
    QVERIFY(startServer(server, kind));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    config.remoteDir = QStringLiteral("/pub");

    // harness.test only connects and checks the remote folder: it reports a message and statuses,
    // and the local root is never created.
    const WorkerRecord record = harness.test(config);
    QVERIFY(record.tested);
    QVERIFY(record.testOk);
    QCOMPARE(record.testMessage,
             QStringLiteral("Connected. '/pub' contains 2 items (listed with %1).").arg(mode));
    QCOMPARE(record.statuses, (Statuses{Status::Connecting, Status::Connected, Status::Idle}));
    QVERIFY(!QFileInfo::exists(localRoot()));

    // The same harness serves a second check, whose status sequence starts again at Connecting, so
    // each record covers one call only.
    config.remoteDir = QStringLiteral("/missing");
    const WorkerRecord missing = harness.test(config);
    QVERIFY(!missing.testOk);
    QCOMPARE(missing.testMessage,
             QStringLiteral("Remote folder not found or not readable: Cannot change to remote directory '/missing'"));
    QCOMPARE(missing.statuses, (Statuses{Status::Connecting, Status::Connected, Status::Error}));
}

void TestMirrorWorker::unreachableServer()
{
    WorkerHarness harness;
    // A connection to this port fails, as the expected "Cannot connect to" message shows, so the
    // run ends at the connect step.
    const quint16 port = refusingPort();
    const WorkerRecord record = harness.run(configFor(QStringLiteral("127.0.0.1"), port, localRoot()));
    QVERIFY(!record.result.ok());
    // A failure that was not asked for is not reported as stopped.
    QVERIFY(!record.result.stopped());
    QVERIFY2(record.result.message.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:%1 (").arg(port)),
             qPrintable(record.result.message));
    // The statuses jump from Connecting to Error, the last status detail repeats the result
    // message, and no "Finished in" summary is logged.
    QCOMPARE(record.statuses, (Statuses{Status::Connecting, Status::Error}));
    QCOMPARE(record.statusDetails.last(), record.result.message);
    QVERIFY(record.lineStartingWith(QStringLiteral("Finished in")).isEmpty());
}

void TestMirrorWorker::localRootCannotBeCreated()
{
    const QString blocker = scratch->path() + QStringLiteral("/a-file");
    QVERIFY(writeFile(blocker, "x", fixedTime(1)));
    WorkerHarness harness;
    // The local root would lie below a regular file, so it cannot be created; the run fails before
    // any connection, with that error as its only log line and no status at all.
    const QString local = blocker + QStringLiteral("/below");
    const WorkerRecord record = harness.run(configFor(QStringLiteral("127.0.0.1"), refusingPort(), local));
    QVERIFY(!record.result.ok());
    QCOMPARE(record.result.message, QStringLiteral("Cannot create the local folder '%1'").arg(local));
    QCOMPARE(record.logs, (QList<QPair<LogLevel, QString>>{{LogLevel::Error, record.result.message}}));
    QVERIFY(record.statuses.isEmpty());
}

void TestMirrorWorker::missingRemoteFolderCreatesNoLocalFolder()
{
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/pub/a.txt"), "a", fixedTime(1)));
    FtpTestServer server;
    QVERIFY(startServer(server, Kind::Pyftpdlib));
    WorkerHarness harness;
    // The local root is two levels down inside scratch, so neither it nor its parent "local"
    // exists yet; both must stay absent when the remote folder is missing.
    const QString local = localRoot() + QStringLiteral("/deeper");
    MirrorConfig config = configFor(server.host(), server.port(), local);
    config.remoteDir = QStringLiteral("/missing");

    const WorkerRecord missing = harness.run(config);
    QVERIFY(!missing.result.ok());
    QVERIFY(!missing.result.stopped());
    QCOMPARE(missing.result.message, QStringLiteral("Cannot change to remote directory '/missing'"));
    QVERIFY(!QFileInfo::exists(local));
    QVERIFY(!QFileInfo::exists(localRoot()));

    // With the folder present, the same harness creates both levels and copies a.txt, so the
    // earlier absence came from the missing remote folder and not from an inability to create
    // folders.
    config.remoteDir = QStringLiteral("/pub");
    const WorkerRecord found = harness.run(config);
    QVERIFY2(found.result.ok(), qPrintable(found.result.message));
    QCOMPARE(readAll(local + QStringLiteral("/a.txt")), QByteArray("a"));
}

void TestMirrorWorker::stopDuringADownload()
{
    ScriptedFtpServer server;
    const QByteArray big = randomBytes(1024 * 1024, 3);
    // The listing names the 1 MiB big.bin before after.txt, so big.bin is fetched first and the
    // stop lands while it is in flight.
    server.setListing("-rw-r--r-- 1 ftp ftp 1048576 Jan 01 2024 big.bin\r\n"
                      "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 after.txt\r\n");
    server.addFile(QStringLiteral("/after.txt"), "after");
    WorkerHarness harness;
    // The transfer pauses at byte 100000 and calls requestStop from onPause, then has 1000 more
    // bytes to send and keeps the data connection open, so the run cannot end by the transfer
    // completing.
    server.on(QStringLiteral("RETR"), [&](const QString &) {
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        transfer.payload = big;
        transfer.pauseAt = 100000;
        transfer.onPause = [&harness] { harness.worker()->requestStop(); };
        transfer.afterPause = big.mid(100000, 1000);
        transfer.then = ScriptedTransfer::Then::KeepDataOpen;
        reply.transfer = transfer;
        return reply;
    });
    // A local big.bin with other content forces the download and lets the test see that a stopped
    // download leaves the old copy in place.
    QVERIFY(writeFile(localRoot() + QStringLiteral("/big.bin"), "the old copy", fixedTime(1)));

    const WorkerRecord record = harness.run(configFor(server, localRoot()));
    QVERIFY(record.result.stopped());
    QVERIFY(!record.result.ok());
    QCOMPARE(record.result.message, QStringLiteral("Stopped at your request."));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/big.bin")), QByteArray("the old copy"));
    // Only big.bin remains: after.txt was never fetched, and nothing else is left in the folder.
    QCOMPARE(listTree(localRoot()), QStringList{QStringLiteral("big.bin")});
    // A single RETR shows the worker neither retried big.bin nor went on to after.txt after the
    // stop.
    QCOMPARE(server.count(QStringLiteral("RETR")), 1);
    QCOMPARE(record.statuses.last(), Status::Error);
    // The file cut off is the one left undone; the run's line says it stopped.
    QCOMPARE(record.result.notDone, 1);
    QCOMPARE(record.result.failed, 0);
    QVERIFY(record.lineStartingWith(QStringLiteral("Finished in")).isEmpty());
    QVERIFY2(record.lineStartingWith(QStringLiteral("Stopped after ")).contains(QStringLiteral("1 not done")),
             qPrintable(record.lineStartingWith(QStringLiteral("Stopped after "))));

    // A stop requested between runs does not carry over.
    harness.worker()->requestStop();
    // The new handler serves both files whole, with no pause, so the next run can only fail if the
    // earlier stop were applied to it.
    server.on(QStringLiteral("RETR"), [&](const QString &path) {
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        transfer.payload = path == QLatin1String("/big.bin") ? big : QByteArray("after");
        reply.transfer = transfer;
        return reply;
    });
    const WorkerRecord next = harness.run(configFor(server, localRoot()));
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/big.bin")), big);
}

void TestMirrorWorker::sessionKilledDuringADownload()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 1048576 Jan 01 2024 big.bin\r\n"
                      "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 later.txt\r\n");
    server.addFile(QStringLiteral("/later.txt"), "later");
    // Every RETR, whatever the file, sends 200000 of 1048576 bytes and then closes the control and
    // data connections, so each new session is lost the same way.
    server.on(QStringLiteral("RETR"), [](const QString &) {
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        transfer.payload = QByteArray(1024 * 1024, 'x');
        transfer.pauseAt = 200000;
        transfer.then = ScriptedTransfer::Then::CloseEverything;
        reply.transfer = transfer;
        return reply;
    });
    // stale.txt would be removed by pruning, so its survival shows pruning never ran after the
    // walk ended on the failure.
    QVERIFY(writeFile(localRoot() + QStringLiteral("/stale.txt"), "would be pruned", fixedTime(1)));
    WorkerHarness harness;
    // Short 20 ms reconnect pauses keep the retries quick.
    harness.setReconnectPauses({20, 20, 20});
    MirrorConfig config = configFor(server, localRoot());
    config.deleteExtraneous = true;

    const WorkerRecord record = harness.run(config);
    QVERIFY(!record.result.ok());
    QVERIFY(!record.result.stopped());
    QCOMPARE(record.result.failed, 1);
    const QString failedLine = record.lineStartingWith(QStringLiteral("Failed: /big.bin ("));
    QVERIFY(!failedLine.isEmpty());
    // Unlike a run where files merely fail, the result message here is the connection error
    // itself, the same text the Failed line gives in parentheses.
    QCOMPARE(failedLine, QStringLiteral("Failed: /big.bin (%1)").arg(record.result.message));
    QVERIFY(!record.result.message.isEmpty());
    // Every new session lost the same way: after the last try the walk ended,
    // nothing after the failure, nothing pruned.
    QCOMPARE(server.count(QStringLiteral("RETR")), 3);
    // Three RETRs with two reconnections make the first session plus two new ones, each losing
    // big.bin, before the worker gave the file up.
    QCOMPARE(record.messages(LogLevel::Warning).filter(QStringLiteral("Reconnected to ")).size(), 2);
    QCOMPARE(listTree(localRoot()), QStringList{QStringLiteral("stale.txt")});
}

void TestMirrorWorker::failedFileKeepsOldCopyAndRunGoesOn()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 9 Jan 01 2024 refused.txt\r\n"
                      "-rw-r--r-- 1 ftp ftp 9 Jan 01 2024 blocked.txt\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 fine.txt\r\n");
    server.addFile(QStringLiteral("/blocked.txt"), "new bytes");
    server.addFile(QStringLiteral("/fine.txt"), "fine");
    // refused.txt is answered with 550; the others are sent whole, fine.txt as "fine" and
    // blocked.txt as "new bytes".
    const auto defaultRetr = [](const QString &path) -> ScriptedReply {
        if (path == QLatin1String("/refused.txt"))
            return "550 Permission denied.\r\n";
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        transfer.payload = path == QLatin1String("/fine.txt") ? QByteArray("fine") : QByteArray("new bytes");
        reply.transfer = transfer;
        return reply;
    };
    server.on(QStringLiteral("RETR"), defaultRetr);
    // An old refused.txt must come through its failed download unchanged.
    QVERIFY(writeFile(localRoot() + QStringLiteral("/refused.txt"), "old", fixedTime(1)));
    // A folder where a file should go cannot be replaced, even by root.
    QVERIFY(writeFile(localRoot() + QStringLiteral("/blocked.txt/inside"), "occupied", fixedTime(1)));

    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, localRoot()));
    QVERIFY(!record.result.ok());
    // Two failures and one download: the refusal and the blocked replacement do not stop fine.txt,
    // which comes after both in the listing.
    QCOMPARE(record.result.failed, 2);
    QCOMPARE(record.result.downloaded, 1);
    // With files that failed, the message is a general summary and the last status detail is
    // empty; each reason goes to its own Failed line.
    QCOMPARE(record.result.message, QStringLiteral("The mirror did not complete."));
    QCOMPARE(record.statuses.last(), Status::Error);
    QCOMPARE(record.statusDetails.last(), QString());
    QVERIFY(record.logged(QStringLiteral("Failed: /refused.txt (Server refused to send '/refused.txt')")));
    QVERIFY(record.logged(
        QStringLiteral("Failed: /blocked.txt (Cannot replace '%1/blocked.txt': Is a directory)").arg(localRoot())));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/refused.txt")), QByteArray("old"));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/fine.txt")), QByteArray("fine"));
    QCOMPARE(listTree(localRoot()),
             (QStringList{"blocked.txt", "blocked.txt/inside", "fine.txt", "refused.txt"}));
}

void TestMirrorWorker::hostileNamesNeverLeaveTheLocalRoot()
{
    ScriptedFtpServer server;
    // Six of these names are expected to be refused with a warning: those holding "..", a slash, a
    // leading slash, a carriage return or a tab. good.txt is the only file downloaded, and the
    // bare ".." entry is not among the warned names.
    server.setListing("-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 ../x\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 a/b\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 /etc-passwd\r\n"
                      "drwxr-xr-x 2 ftp ftp 0 Jan 01 2024 ..\r\n"
                      "drwxr-xr-x 2 ftp ftp 0 Jan 01 2024 ../up\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 evil\rname\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 tab\there\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 good.txt\r\n");
    // Every refused name also has a file at the path it would form under the server root, so a
    // RETR for it would succeed rather than fail.
    for (const char *path : {"/../x", "/a/b", "//etc-passwd", "/evil\rname", "/tab\there", "/good.txt"})
        server.addFile(QString::fromLatin1(path), "data");
    // sibling is where "../x" would land beside the local root, inside scratch.
    const QString sibling = scratch->path() + QStringLiteral("/x");
    WorkerHarness harness;
    MirrorConfig config = configFor(server, localRoot());
    config.deleteExtraneous = true;

    const WorkerRecord record = harness.run(config);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 1);
    QCOMPARE(record.result.failed, 0);
    QCOMPARE(listTree(localRoot()), QStringList{QStringLiteral("good.txt")});
    // The scratch folder holds only local, its good.txt and remote, so nothing was written
    // anywhere beside the local root.
    QCOMPARE(listTree(scratch->path()), (QStringList{"local", "local/good.txt", "remote"}));
    QVERIFY(!QFileInfo::exists(sibling));
    const QStringList warnings = record.messages(LogLevel::Warning);
    // Control characters appear escaped in the warnings, a carriage return as backslash-r and a
    // tab as backslash-t.
    for (const char *shown : {"../x", "a/b", "/etc-passwd", "../up", "evil\\rname", "tab\\there"})
        QVERIFY2(warnings.contains(QStringLiteral("Skipping unsafe remote name '%1'.").arg(QLatin1String(shown))),
                 shown);
    // No command sent to the server contains ".." or "evil", so the unsafe entries were dropped
    // before any request was made for them.
    for (const QString &command : server.commands())
        QVERIFY2(!command.contains(QLatin1String("..")) && !command.contains(QLatin1String("evil")),
                 qPrintable(command));
}

void TestMirrorWorker::localLinksAreNeverFollowed()
{
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/sub/new.txt"), "new", fixedTime(1)));
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/top.txt"), "top", fixedTime(2)));
    const QString outside = scratch->path() + QStringLiteral("/outside");
    QVERIFY(writeFile(outside + QStringLiteral("/precious.txt"), "precious", fixedTime(3)));
    QVERIFY(QDir().mkpath(localRoot()));
    // One link where the server has a folder, one that the server does not name.
    QVERIFY(QFile::link(outside, localRoot() + QStringLiteral("/sub")));
    QVERIFY(QFile::link(outside, localRoot() + QStringLiteral("/elsewhere")));

    FtpTestServer server;
    QVERIFY(startServer(server, Kind::Pyftpdlib));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    // With pruning on, the link named elsewhere is removed as extraneous, while sub, a folder on
    // the server, is refused as a target and counted as one failure.
    config.deleteExtraneous = true;
    const WorkerRecord record = harness.run(config);

    // outside is reachable through both links, so its unchanged listing and content show that
    // new.txt was not written through sub and precious.txt was not deleted through elsewhere.
    QCOMPARE(listTree(outside), QStringList{QStringLiteral("precious.txt")});
    QCOMPARE(readAll(outside + QStringLiteral("/precious.txt")), QByteArray("precious"));
    QVERIFY(record.logged(QStringLiteral("Deleted %1/elsewhere").arg(localRoot())));
    // The deletion removes the link itself; the folder it pointed to stays, as the checks on
    // outside show.
    QVERIFY(!QFileInfo(localRoot() + QStringLiteral("/elsewhere")).isSymLink());
    QVERIFY(record.logged(
        QStringLiteral("Cannot mirror into '%1/sub': it is a symbolic link.").arg(localRoot())));
    QCOMPARE(record.result.failed, 1);
    QVERIFY(!record.result.ok());
    // top.txt still arrives: refusing sub fails the run but not the rest of the walk.
    QCOMPARE(readAll(localRoot() + QStringLiteral("/top.txt")), QByteArray("top"));
}

void TestMirrorWorker::partFileLinkIsNeverFollowed()
{
    // Someone who can write into the local folder plants links where the
    // temporary file used to be made.
    const QString outside = scratch->path() + QStringLiteral("/outside");
    QVERIFY(writeFile(outside + QStringLiteral("/victim.txt"), "precious", fixedTime(3)));
    QVERIFY(QDir().mkpath(localRoot()));
    // top.txt.part points at an existing file outside, new.txt.part at a path that does not exist
    // yet, so both writing through a link and creating a file through a dangling one are covered.
    QVERIFY(QFile::link(outside + QStringLiteral("/victim.txt"), localRoot() + QStringLiteral("/top.txt.part")));
    QVERIFY(QFile::link(outside + QStringLiteral("/planted.txt"), localRoot() + QStringLiteral("/new.txt.part")));

    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 10 May 06 2024 top.txt\r\n"
                      "-rw-r--r-- 1 ftp ftp 3 May 06 2024 new.txt\r\n");
    // The scripted files carry fixedTime(9) in UTC, the time the mirrored copies must receive.
    server.addFile(QStringLiteral("/top.txt"), "remote top", fixedTime(9).toUTC());
    server.addFile(QStringLiteral("/new.txt"), "new", fixedTime(9).toUTC());
    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, localRoot()));
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));

    QCOMPARE(readAll(outside + QStringLiteral("/victim.txt")), QByteArray("precious"));
    // victim.txt keeps both its content and its time, so the worker set no time through the link
    // either.
    QCOMPARE(QFileInfo(outside + QStringLiteral("/victim.txt")).lastModified(), fixedTime(3));
    QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/planted.txt")));
    for (const char *name : {"top.txt", "new.txt"}) {
        const QFileInfo mirrored(localRoot() + QLatin1Char('/') + QLatin1String(name));
        QVERIFY2(mirrored.isFile() && !mirrored.isSymLink(), name);
        QCOMPARE(mirrored.lastModified(), fixedTime(9));
    }
    QCOMPARE(readAll(localRoot() + QStringLiteral("/top.txt")), QByteArray("remote top"));
    // The links are not ours: left as they are.
    QVERIFY(QFileInfo(localRoot() + QStringLiteral("/top.txt.part")).isSymLink());
    QVERIFY(QFileInfo(localRoot() + QStringLiteral("/new.txt.part")).isSymLink());
}

void TestMirrorWorker::leftoverTemporaryFilesAreRemoved()
{
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/a.txt"), "a", fixedTime(1)));
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/sub/b.txt"), "b", fixedTime(1)));
    // A server file may have a name like ours; it is data, not a leftover.
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/served.skerrypull-aaaaaaaa.part"), "served", fixedTime(1)));
    const QString local = localRoot();
    // These leftovers use the worker's own spelling, the file name followed by its tag, eight
    // lower-case letters or digits and .part; those beside a mirrored file, in a subfolder, or for
    // a file the server no longer has are all removed.
    QVERIFY(writeFile(local + QStringLiteral("/a.txt.skerrypull-0a1b2c3d.part"), "killed run", fixedTime(2)));
    QVERIFY(writeFile(local + QStringLiteral("/sub/b.txt.skerrypull-zz99zz99.part"), "killed run", fixedTime(2)));
    QVERIFY(writeFile(local + QStringLiteral("/gone.skerrypull-00000000.part"), "remote file gone", fixedTime(2)));
    QVERIFY(writeFile(local + QStringLiteral("/served.skerrypull-aaaaaaaa.part"), "old copy", fixedTime(2)));
    QVERIFY(writeFile(local + QStringLiteral("/report.pdf.part"), "someone else's", fixedTime(2)));
    // The same tag with a suffix in capitals does not match the worker's spelling, so the file is
    // kept like any foreign one.
    QVERIFY(writeFile(local + QStringLiteral("/x.skerrypull-SHOUTING.part"), "not our spelling", fixedTime(2)));

    FtpTestServer server;
    QVERIFY(startServer(server, Kind::Pyftpdlib));
    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server.host(), server.port(), local));
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));

    QCOMPARE(listTree(local), (QStringList{"a.txt", "report.pdf.part", "served.skerrypull-aaaaaaaa.part", "sub",
                                           "sub/b.txt", "x.skerrypull-SHOUTING.part"}));
    // The served file of that spelling replaced the local old copy with the server's content, so
    // it was treated as data and not removed as a leftover.
    QCOMPARE(readAll(local + QStringLiteral("/served.skerrypull-aaaaaaaa.part")), QByteArray("served"));
    QVERIFY(record.logged(
        QStringLiteral("Removed the leftover temporary file %1/sub/b.txt.skerrypull-zz99zz99.part").arg(local)));
    // Removing leftovers is not pruning: deleteExtraneous is off here and nothing counts as
    // deleted.
    QCOMPARE(record.result.deleted, 0);
}

void TestMirrorWorker::relativeLocalFolderIsRefused()
{
    const QString previous = QDir::currentPath();
    // The current folder moves into scratch, so a relative local root, if it were resolved, would
    // appear there, where the final check looks.
    QVERIFY(QDir::setCurrent(scratch->path()));
    WorkerHarness harness;
    const WorkerRecord record = harness.run(
        configFor(QStringLiteral("127.0.0.1"), refusingPort(), QStringLiteral("relative/mirror")));
    // Restored before any check can fail, since a failing QVERIFY returns at once and would leave
    // the process inside a folder that cleanup then deletes.
    QDir::setCurrent(previous);

    QVERIFY(!record.result.ok());
    QCOMPARE(record.result.message, QStringLiteral("The local folder 'relative/mirror' is not a full path."));
    QVERIFY(!QFileInfo::exists(scratch->path() + QStringLiteral("/relative")));
    QVERIFY(record.statuses.isEmpty());
}

void TestMirrorWorker::folderInUseByAnotherRun_data()
{
    QTest::addColumn<QString>("held"); // relative to the local root
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("the same folder") << "" << "Another run is already mirroring into '%1'.";
    QTest::newRow("a folder inside") << "sub" << "Another run is mirroring into '%1/sub', which is inside '%1'.";
    // At the check, %1 is replaced by the local root and %2 by the scratch folder that contains
    // it.
    QTest::newRow("the folder above") << ".." << "Another run is mirroring into '%2', which contains '%1'.";
}

void TestMirrorWorker::folderInUseByAnotherRun()
{
    QFETCH(QString, held);
    QFETCH(QString, expectedError);
    // XDG_RUNTIME_DIR points at a private temporary folder while the lock is taken and the run
    // goes, and is unset again after the run.
    QTemporaryDir registry;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(registry.path()));

    QVERIFY(writeFile(localRoot() + QStringLiteral("/file.txt"), "untouched", fixedTime(1)));
    LocalFolderLock other;
    // The other lock is held in this process under the job name "Holder" for the whole run;
    // cleanPath turns the empty row into the local root itself and the ".." row into the scratch
    // folder.
    QVERIFY(other.acquire(QDir::cleanPath(localRoot() + QLatin1Char('/') + held), QStringLiteral("Holder")));
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 3 Jan 01 2024 file.txt\r\n");
    server.addFile(QStringLiteral("/file.txt"), "new");
    WorkerHarness harness;
    MirrorConfig config = configFor(server, localRoot());
    config.syncMode = SyncMode::FullSync;
    const WorkerRecord record = harness.run(config);
    qunsetenv("XDG_RUNTIME_DIR");

    QVERIFY(!record.result.ok());
    const QString expected = QString(expectedError)
                                 .replace(QLatin1String("%1"), localRoot())
                                 .replace(QLatin1String("%2"), scratch->path());
    // The holding run is named; when it started, the lock's own test checks.
    const QString holder = QStringLiteral(" That run is tst_mirrorworker, process %1, job 'Holder', since ")
                               .arg(QCoreApplication::applicationPid());
    // The message gives the conflict first, then names the holder by program, process id and job;
    // the start time after "since" is not compared.
    QVERIFY2(record.result.message.startsWith(expected + holder), qPrintable(record.result.message));
    QCOMPARE(record.logs, (QList<QPair<LogLevel, QString>>{{LogLevel::Error, record.result.message}}));
    // No command reached the server and file.txt is untouched, so the lock check comes before
    // connecting and before any local change.
    QCOMPARE(server.commands(), QStringList());
    QCOMPARE(readAll(localRoot() + QStringLiteral("/file.txt")), QByteArray("untouched"));
}

void TestMirrorWorker::fullDiskKeepsTheOldCopy()
{
    // A 256 KiB tmpfs over the local root holds the old copy and small.txt but not the 1 MiB
    // big.bin.
    SmallFileSystem disk(localRoot(), QStringLiteral("256k"));
    if (!disk.isMounted())
        QSKIP("mounting a small file system needs root");
    QVERIFY(writeFile(localRoot() + QStringLiteral("/big.bin"), "the old copy", fixedTime(1)));
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 1048576 Jan 01 2024 big.bin\r\n"
                      "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 small.txt\r\n");
    server.addFile(QStringLiteral("/big.bin"), randomBytes(1024 * 1024, 5));
    server.addFile(QStringLiteral("/small.txt"), "small");
    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, localRoot()));

    QVERIFY(!record.result.ok());
    QCOMPARE(record.result.failed, 1);
    const QString failed = record.lineStartingWith(QStringLiteral("Failed: /big.bin ("));
    // The error names the temporary .part file, showing the download was written to a separate
    // file and never into big.bin.
    QVERIFY2(failed.endsWith(QStringLiteral(".part': No space left on device)")), qPrintable(failed));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/big.bin")), QByteArray("the old copy"));
    // The space the failed download took is given back, so the next file fits.
    QCOMPARE(readAll(localRoot() + QStringLiteral("/small.txt")), QByteArray("small"));
    // Here the failed .part file is gone, whereas after a cut connection reconnectGivesUp finds
    // the partial file kept.
    QCOMPARE(temporaryFiles(localRoot()), QStringList());
}

void TestMirrorWorker::timeTheFileSystemCannotKeep()
{
    // Year 9999: ext4 keeps 2446 instead, without an error.
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 6 Dec 31 9999 future.txt\r\n");
    // The listing date and the scripted file time agree on the last second of the year 9999, in
    // UTC.
    const QDateTime future(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    server.addFile(QStringLiteral("/future.txt"), "future", future);
    WorkerHarness harness;
    const WorkerRecord first = harness.run(configFor(server, localRoot()));
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    QCOMPARE(first.result.downloaded, 1);
    QCOMPARE(readAll(localRoot() + QStringLiteral("/future.txt")), QByteArray("future"));
    const QDateTime kept = QFileInfo(localRoot() + QStringLiteral("/future.txt")).lastModified();
    // The warning is checked only when the time did not stick, so the test passes both on file
    // systems that can store the date and on those that cannot.
    if (kept != future) {
        const QString warning = first.messages(LogLevel::Warning).value(0);
        QCOMPARE(warning, QStringLiteral("Cannot set the modification time of '%1/future.txt' to "
                                         "9999-12-31T23:59:59Z: the file system keeps %2 instead")
                              .arg(localRoot(), kept.toUTC().toString(Qt::ISODate)));
    }

    // Not downloaded again for that alone.
    const WorkerRecord second = harness.run(configFor(server, localRoot()));
    // The second run counts the file up to date even though the local time differs from the
    // server's.
    QVERIFY2(second.result.ok(), qPrintable(second.result.message));
    QCOMPARE(second.result.downloaded, 0);
    QCOMPARE(second.result.upToDate, 1);
}

// On a LIST server the next run asks MDTM only for files whose listing line
// changed or whose time was too recent to be sure of; a change at the same
// size shows in the listing and is caught. The one change it cannot see is
// written down with the memory: a file replaced by another of the same size
// whose time was set back to the same day (for an old file) as before.
void TestMirrorWorker::timesLearntFromAListingAreReused()
{
    ScriptedFtpServer server;
    const QDateTime old(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
    // c.txt is ten minutes old, so its listing field has hour and minute instead of a year, as
    // LIST shows recent files; the C locale keeps the month name in English.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QByteArray recentField = QLocale::c().toString(recent, QStringLiteral("MMM dd HH:mm")).toLatin1();
    const auto listing = [&](const QByteArray &bField) -> QByteArray {
        return "-rw-r--r-- 1 ftp ftp 3 Jan 01 2024 a.txt\r\n-rw-r--r-- 1 ftp ftp 3 " + bField
               + " b.txt\r\n-rw-r--r-- 1 ftp ftp 3 " + recentField + " c.txt\r\n";
    };
    server.setListing(listing("Jan 01 2024"));
    server.addFile(QStringLiteral("/a.txt"), "aaa", old);
    server.addFile(QStringLiteral("/b.txt"), "bbb", old);
    server.addFile(QStringLiteral("/c.txt"), "ccc", recent);
    QTemporaryDir memoryDir;
    MirrorConfig config = configFor(server, localRoot());
    // Setting listingMemoryFile turns the memory on; it is cleared further down to compare a run
    // without it.
    config.listingMemoryFile = memoryDir.filePath(QStringLiteral("listings/job.tsv"));
    WorkerHarness harness;

    const WorkerRecord first = harness.run(config);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    QCOMPARE(first.result.downloaded, 3);
    // One MDTM per file on the first run, three in all.
    QCOMPARE(server.count(QStringLiteral("MDTM")), 3);

    // Nothing changed: only the recent file is asked again.
    const WorkerRecord second = harness.run(config);
    QVERIFY2(second.result.ok(), qPrintable(second.result.message));
    QCOMPARE(second.result.upToDate, 3);
    // The server's MDTM count is cumulative: 3 becomes 4, a single question this run, for c.txt,
    // whose listed time is too recent to be sure of.
    QCOMPARE(server.count(QStringLiteral("MDTM")), 4);

    // b.txt changed at the same size: its listing line changed with it.
    server.setListing(listing("Jan 02 2024"));
    // b.txt's listing field becomes Jan 02 2024 and its content changes while keeping 3 bytes.
    server.addFile(QStringLiteral("/b.txt"), "bbx", old.addDays(1));
    const WorkerRecord third = harness.run(config);
    QVERIFY2(third.result.ok(), qPrintable(third.result.message));
    QCOMPARE(third.result.downloaded, 1);
    QCOMPARE(readAll(localRoot() + QStringLiteral("/b.txt")), QByteArray("bbx"));
    // Two more questions, 4 + 2 = 6: b.txt because its line changed, and c.txt again as recent.
    QCOMPARE(server.count(QStringLiteral("MDTM")), 6);

    // The written-down blind spot: same size, time set back within the day
    // the listing shows. Without the memory the run would ask and download.
    server.addFile(QStringLiteral("/a.txt"), "aax", old.addSecs(3600));
    // a.txt gets new content of the same 3 bytes and a time one hour later, still on Jan 01 2024,
    // so its listing line is unchanged; with the memory the time learnt earlier is reused and
    // nothing is downloaded.
    const WorkerRecord fourth = harness.run(config);
    QCOMPARE(fourth.result.downloaded, 0);
    // Without the memory MDTM is asked, reports the new time, and a.txt is downloaded.
    config.listingMemoryFile.clear();
    const WorkerRecord withoutMemory = harness.run(config);
    QCOMPARE(withoutMemory.result.downloaded, 1);
    QCOMPARE(readAll(localRoot() + QStringLiteral("/a.txt")), QByteArray("aax"));
}

namespace {

// A server that offers REST STREAM and cuts the first download of big.bin
// off, with its whole session, after `cutAt` bytes; later sessions serve
// what REST asks for.
struct CuttingServer
{
    ScriptedFtpServer server;
    QByteArray big = randomBytes(1000000, 11);
    // The counters sit behind shared_ptr and atomics because the handlers run on the server's
    // thread while the test reads them.
    std::shared_ptr<std::atomic<qint64>> restOffset = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<int>> bigRequests = std::make_shared<std::atomic<int>>(0);
    std::function<void()> onCut; // on the server's thread, when the session has been cut

    explicit CuttingServer(qint64 cutAt)
    {
        // FEAT lists REST STREAM among the features, so the worker may resume a download with
        // REST.
        server.on(QStringLiteral("FEAT"), "211-Features:\r\n MDTM\r\n EPSV\r\n REST STREAM\r\n211 End\r\n");
        server.setListing("-rw-r--r-- 1 ftp ftp 1000000 May 06 2024 big.bin\r\n"
                          "-rw-r--r-- 1 ftp ftp 5 May 06 2024 after.txt\r\n");
        server.addFile(QStringLiteral("/big.bin"), big, fixedTime(4).toUTC());
        server.addFile(QStringLiteral("/after.txt"), "after", fixedTime(4).toUTC());
        // REST stores its offset for the next RETR, which consumes it with exchange(0), so a RETR
        // without a REST before it starts from byte 0.
        server.on(QStringLiteral("REST"), [offset = restOffset](const QString &argument) {
            *offset = argument.toLongLong();
            return ScriptedReply("350 Restarting at " + argument.toLatin1() + ".\r\n");
        });
        server.on(QStringLiteral("RETR"), [this, cutAt](const QString &path) {
            ScriptedReply reply("150 Opening data connection.\r\n");
            ScriptedTransfer transfer;
            if (path != QLatin1String("/big.bin")) {
                transfer.payload = "after";
            } else if (++*bigRequests == 1) {
                // Only the first RETR of big.bin is cut; later ones send big from the stored
                // offset, for example 1000000 - 400000 = 600000 bytes after REST 400000.
                transfer.payload = big;
                transfer.pauseAt = cutAt;
                transfer.then = ScriptedTransfer::Then::CloseEverything;
                transfer.onPause = [this] {
                    if (onCut)
                        onCut();
                };
            } else {
                transfer.payload = big.mid(restOffset->exchange(0));
            }
            reply.transfer = transfer;
            return reply;
        });
    }
};

} // namespace

void TestMirrorWorker::mlsdNamesAreTakenExactly()
{
    ScriptedFtpServer server;
    // FEAT offers MLSD, so the listing lines below are read as facts followed by a space and the
    // name.
    server.on(QStringLiteral("FEAT"), "211-Features:\r\n MLSD\r\n EPSV\r\n211 End\r\n");
    // The name is everything after the single space that ends the facts: "  lead.txt" yields "
    // lead.txt", "trail.txt " keeps its trailing space, a size of "what" is tolerated, and a name
    // of three spaces is refused.
    server.setListing("type=file;size=5;modify=20240101000000;  lead.txt\r\n"
                      "type=file;size=5;modify=20240101000000; trail.txt \r\n"
                      "type=file;size=what;modify=20240101000000; unsized.txt\r\n"
                      "type=file;size=5;modify=20240101000000;    \r\n");
    server.on(QStringLiteral("RETR"), [](const QString &path) {
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        // Each payload is the last five bytes of the requested path, so the content shows which
        // path was asked for: "/trail.txt " yields ".txt ".
        transfer.payload = path.toUtf8().right(5);
        reply.transfer = transfer;
        return reply;
    });
    WorkerHarness harness;
    const WorkerRecord record = harness.run(configFor(server, localRoot()));
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 3);
    // Names exactly as listed, outer spaces and all; a size that cannot be
    // read is no reason to fail; a name of spaces alone is refused.
    QVERIFY(server.commands().contains(QStringLiteral("RETR / lead.txt")));
    QVERIFY(server.commands().contains(QStringLiteral("RETR /trail.txt ")));
    QCOMPARE(listTree(localRoot()), (QStringList{" lead.txt", "trail.txt ", "unsized.txt"}));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/trail.txt ")), QByteArray(".txt "));
    QVERIFY(
        record.messages(LogLevel::Warning).contains(QStringLiteral("Skipping unsafe remote name '   '.")));
}

void TestMirrorWorker::stopBelongsToItsRun()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n");
    server.addFile(QStringLiteral("/one.txt"), "hello");
    WorkerHarness harness;
    const MirrorConfig config = configFor(server, localRoot());

    // A stop for a run that has been handed over but has not begun is kept.
    harness.worker()->requestStop(7);
    // The third argument is the id of the run; a stop asked for id 7 before that run began is
    // applied when it starts.
    const WorkerRecord stopped = harness.run(config, 120000, 7);
    QVERIFY(stopped.result.stopped());
    QCOMPARE(stopped.result.message, QStringLiteral("Stopped at your request."));
    // The stop takes effect before any command is sent and before the local root is created.
    QCOMPARE(server.commands(), QStringList());
    QVERIFY(!QFileInfo::exists(localRoot()));

    // It belongs to that run: the next one is not touched by it, nor by a
    // late stop of the run that has ended.
    harness.worker()->requestStop(7);
    const WorkerRecord next = harness.run(config, 120000, 8);
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/one.txt")), QByteArray("hello"));

    // A stop names one run: a later one's leaves the runs before it alone.
    harness.worker()->requestStop(11);
    // Run 10 ignores a stop addressed to 11, which then stops run 11 when it comes.
    QVERIFY2(harness.run(config, 120000, 10).result.ok(), "run 10 took run 11's stop");
    QVERIFY(harness.run(config, 120000, 11).result.stopped());

    // A stop of every run stops the next one too.
    harness.worker()->requestStop(MirrorWorker::kEveryRun);
    QVERIFY(harness.run(config, 120000, 12).result.stopped());
}

void TestMirrorWorker::mdtmRepliesOutOfStepGiveNoFileAnothersTime_data()
{
    QTest::addColumn<bool>("reversed"); // else one 213 too many inside the first batch
    QTest::newRow("one reply nobody asked for") << false;
    QTest::newRow("a batch answered in reverse order") << true;
}

// Forty files, a day or more apart, listed with their dates: a server that
// gets its MDTM replies wrong must not give any file another file's time,
// this run or the next against a sound server.
void TestMirrorWorker::mdtmRepliesOutOfStepGiveNoFileAnothersTime()
{
    QFETCH(bool, reversed);
    ScriptedFtpServer server;
    QHash<QString, QDateTime> times;
    QByteArray listing;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        // Files are three days apart from 2023-01-01 at 10:20:30 UTC, so file00 to file39 span 117
        // days and no two share a listed date.
        const QDateTime time(QDate(2023, 1, 1).addDays(3 * i), QTime(10, 20, 30), Qt::UTC);
        times.insert(name, time);
        // The listing field carries the year, so only the date shows; the time of day comes from
        // MDTM alone.
        listing += "-rw-r--r-- 1 ftp ftp 10 " + QLocale::c().toString(time, QStringLiteral("MMM dd yyyy")).toLatin1()
                   + " " + name.toLatin1() + "\r\n";
        server.addFile(QLatin1Char('/') + name, QByteArray(10, char('a' + i % 26)), time);
    }
    server.setListing(listing);
    const auto reply = [times](const QString &name) -> QByteArray {
        return "213 " + times.value(name).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "\r\n";
    };
    // The counter is shared by pointer, so every copy of the handler, captured by value with [=],
    // counts the same requests.
    auto asked = std::make_shared<std::atomic<int>>(0);
    // In the plain row the fifth reply carries an extra 213 line with file39's time that no
    // request asked for; in the reversed row the replies to the first 32 requests are marked
    // heldBack.
    server.on(QStringLiteral("MDTM"), [=](const QString &name) {
        ScriptedReply answer(reply(name));
        const int number = ++*asked;
        if (!reversed && number == 5)
            answer.text += reply(QStringLiteral("file39.txt"));
        answer.heldBack = reversed && number <= 32;
        return answer;
    });
    MirrorConfig config = configFor(server, localRoot());
    // A listing memory is on, so a time wrongly taken in the first run would be remembered and
    // show again in the second.
    config.listingMemoryFile = scratch->path() + QStringLiteral("/memory.tsv");
    WorkerHarness harness;

    // Returns the first file whose local time differs from its own, with the time found, or an
    // empty string when every file matches; both sides are compared in UTC.
    const auto everyFileHasItsOwnTime = [&]() -> QString {
        for (auto file = times.cbegin(); file != times.cend(); ++file) {
            const QFileInfo local(localRoot() + QLatin1Char('/') + file.key());
            if (local.lastModified().toUTC() != file.value())
                return file.key() + QStringLiteral(" has ") + local.lastModified().toUTC().toString(Qt::ISODate);
        }
        return QString();
    };
    const WorkerRecord first = harness.run(config);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    QCOMPARE(first.result.downloaded, 40);
    QCOMPARE(everyFileHasItsOwnTime(), QString());

    // The second run meets sound MDTM replies; all 40 up to date with their own times shows
    // nothing wrong from the first run was kept.
    server.on(QStringLiteral("MDTM"), [=](const QString &name) { return ScriptedReply(reply(name)); });
    const WorkerRecord second = harness.run(config);
    QVERIFY2(second.result.ok(), qPrintable(second.result.message));
    QCOMPARE(second.result.upToDate, 40);
    QCOMPARE(everyFileHasItsOwnTime(), QString());
}

void TestMirrorWorker::reconnectsAndResumes()
{
    // The first session to fetch big.bin is cut after 400000 bytes.
    CuttingServer cutting(400000);
    WorkerHarness harness;
    harness.setReconnectPauses({50, 50, 50});
    const WorkerRecord record = harness.run(configFor(cutting.server, localRoot()));

    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 2);
    QCOMPARE(record.result.failed, 0);
    // 1000000 bytes for big.bin plus 5 for after.txt: the run counts each file's full size once,
    // the part before the cut included.
    QCOMPARE(record.result.bytes, qint64(1000005));
    QCOMPARE(readAll(localRoot() + QStringLiteral("/big.bin")), cutting.big);
    QCOMPARE(readAll(localRoot() + QStringLiteral("/after.txt")), QByteArray("after"));
    QCOMPARE(QFileInfo(localRoot() + QStringLiteral("/big.bin")).lastModified(), fixedTime(4));
    QCOMPARE(temporaryFiles(localRoot()), QStringList());

    // Only the rest was asked for, on a second session.
    QVERIFY(cutting.server.commands().contains(QStringLiteral("REST 400000")));
    // Two USER commands mean one reconnection; the three RETRs are the cut big.bin, its resumed
    // request and after.txt.
    QCOMPARE(cutting.server.count(QStringLiteral("USER")), 2);
    QCOMPARE(cutting.server.count(QStringLiteral("RETR")), 3);
    const QStringList warnings = record.messages(LogLevel::Warning);
    // Exactly three warnings, in order: the lost connection with attempt 1 of 3 and a pause of
    // 0.05 s from the 50 ms setting, the reconnection, then the resume at 400000 of 1000000 bytes.
    QCOMPARE(warnings.size(), 3);
    QVERIFY2(warnings.at(0).startsWith(QStringLiteral("Connection lost (")), qPrintable(warnings.at(0)));
    QVERIFY2(warnings.at(0).endsWith(QStringLiteral("). Reconnecting in 0.05 s, attempt 1 of 3.")),
             qPrintable(warnings.at(0)));
    QCOMPARE(warnings.at(1), QStringLiteral("Reconnected to 127.0.0.1."));
    QCOMPARE(warnings.at(2), QStringLiteral("Resuming '/big.bin' at 400000 of 1000000 bytes."));
    QVERIFY(record.messages(LogLevel::Error).isEmpty());
}

void TestMirrorWorker::reconnectGivesUp_data()
{
    QTest::addColumn<QString>("after"); // what the server does once the session is cut
    QTest::addColumn<int>("reconnectLines");
    QTest::addColumn<QString>("message");
    // "gone" makes every new session greet with 421 and close, using all three attempts; "refuse"
    // fails the login of the first new session, which ends the retrying at once; "stop" asks for a
    // stop during the first pause.
    QTest::newRow("server gone") << "gone" << 3 << "Unexpected greeting: 421 Service not available.";
    QTest::newRow("login refused") << "refuse" << 1 << "Login rejected by the server: 530 Login incorrect.";
    QTest::newRow("stop during the pause") << "stop" << 1 << "Stopped at your request.";
}

void TestMirrorWorker::reconnectGivesUp()
{
    QFETCH(QString, after);
    QFETCH(int, reconnectLines);
    QFETCH(QString, message);

    CuttingServer cutting(400000);
    // onCut changes how later sessions are greeted or logged in; the first session has already
    // been served by then.
    cutting.onCut = [&cutting, after] {
        if (after == QLatin1String("gone")) {
            ScriptedReply goneReply("421 Service not available.\r\n");
            goneReply.closeAfter = true;
            cutting.server.setGreeting(goneReply);
        } else if (after == QLatin1String("refuse")) {
            cutting.server.on(QStringLiteral("PASS"), "530 Login incorrect.\r\n");
        }
    };
    QVERIFY(writeFile(localRoot() + QStringLiteral("/big.bin"), "the old copy", fixedTime(1)));
    WorkerHarness harness;
    const bool stopping = after == QLatin1String("stop");
    // The stop row uses minute-long pauses, so finishing quickly shows the stop cut the pause
    // short instead of waiting it out.
    harness.setReconnectPauses(stopping ? QList<int>{60000, 60000, 60000} : QList<int>{20, 20, 20});
    QElapsedTimer clock;
    // The stop is asked for from the log signal as soon as the lost connection is reported, and
    // the clock starts at that moment.
    connect(harness.worker(), &MirrorWorker::log, this, [&](const QString &line, LogLevel) {
        if (stopping && line.startsWith(QLatin1String("Connection lost"))) {
            clock.start();
            harness.worker()->requestStop();
        }
    });
    const WorkerRecord record = harness.run(configFor(cutting.server, localRoot()));

    QVERIFY(!record.result.ok());
    QCOMPARE(record.result.stopped(), stopping);
    QCOMPARE(record.result.message, message);
    // Under one second from the stop request to the end, against a pause of 60 s.
    if (stopping)
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(record.messages(LogLevel::Warning).filter(QStringLiteral("Reconnecting in")).size(),
             reconnectLines);
    QCOMPARE(record.result.downloaded, 0);
    QCOMPARE(readAll(localRoot() + QStringLiteral("/big.bin")), QByteArray("the old copy"));
    // What arrived before the cut is left for the next run, under a name
    // that says how the server listed the file.
    const QStringList leftovers = temporaryFiles(localRoot());
    QCOMPARE(leftovers.size(), 1);
    // PartName reads the leftover's name: it belongs to big.bin and records the listed size of
    // 1000000 bytes and the time fixedTime(4).
    const PartName name(leftovers.first());
    QVERIFY(name.belongsTo(QStringLiteral("big.bin")));
    QCOMPARE(name.size(), qint64(cutting.big.size()));
    QCOMPARE(name.time(), fixedTime(4));
    // The leftover holds exactly the 400000 bytes that arrived before the cut.
    QCOMPARE(readAll(localRoot() + QLatin1Char('/') + leftovers.first()), cutting.big.left(400000));
}

void TestMirrorWorker::serverRestartedMidRun_data()
{
    everyServerPlainAndFtps();
}

void TestMirrorWorker::serverRestartedMidRun()
{
    QFETCH(Kind, kind);
    QFETCH(bool, tls);

    // Two big files, each larger than what the socket buffers hold, so that
    // a crash certainly cuts both off.
    constexpr qint64 kBigSize = 64 * 1024 * 1024;
    // Listed first, so that two connections start on them at once.
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/a/big.bin"), randomBytes(kBigSize, 21), fixedTime(2)));
    // big2.bin is one byte larger, so its size alone tells the two files apart in progress
    // reports.
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/b/big2.bin"), randomBytes(kBigSize + 1, 22), fixedTime(4)));
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/c/first.txt"), "first", fixedTime(1)));
    QVERIFY(writeFile(remoteRoot() + QStringLiteral("/c/last.txt"), "last", fixedTime(3)));
    // Keyed by size so the progress handler can turn a report's total into the path of the file
    // reporting.
    const QMap<qint64, QString> bigFiles{{kBigSize, QStringLiteral("/a/big.bin")},
                                         {kBigSize + 1, QStringLiteral("/b/big2.bin")}};
    FtpTestServer server;
    FtpTestServer::makeWorldReadable(scratch->path());
    FtpTestServer::Options options;
    options.kind = kind;
    options.rootPath = remoteRoot();
    options.tls = tls;
    // Started here rather than through startServer, so a server kind that cannot start skips the
    // row instead of failing it.
    if (!server.start(options))
        QSKIP(qPrintable(FtpTestServer::kindName(kind) + QStringLiteral(" did not start: ") + server.errorString()));

    WorkerHarness harness;
    // Pauses grow from 0.3 s to 3 s, leaving the restarted server time to come back.
    harness.setReconnectPauses({300, 1000, 3000});
    // The crash comes from the run's own threads past a quarter of the big
    // file the panel shows, once the other big file has started as well (as
    // a rule it is still on its way then, and both downloads are cut off).
    const QString local = localRoot();
    // A big file has started once its final file or a temporary .part of the worker's spelling
    // exists where it will go.
    const auto started = [local](const QString &remotePath) {
        const QFileInfo file(local + remotePath);
        return file.exists()
               || !file.dir().entryList({file.fileName() + QStringLiteral(".skerrypull-*.part")}, QDir::Files).isEmpty();
    };
    std::atomic<bool> crashing{false};
    std::atomic<bool> crashed{false}; // the restart waits for the crash to be complete
    QString cutOff;                   // written before `crashed`, read after it
    // The handler runs on the run's own threads; total tells which big file reports, and once it
    // passes a quarter of its size and the other has started, the server is crashed and the cut
    // file recorded.
    QObject::connect(harness.worker(), &MirrorWorker::progress, [&](const QString &, qint64 done, qint64 total) {
        if (!bigFiles.contains(total) || done < total / 4)
            return;
        const QString other = bigFiles.value(total == kBigSize ? kBigSize + 1 : kBigSize);
        // exchange lets only the first caller crash the server, even if both files report at the
        // same moment.
        if (started(other) && !crashing.exchange(true)) {
            server.crash();
            cutOff = bigFiles.value(total);
            // crashed is set last, so the timer that reads it after seeing true also sees cutOff
            // written.
            crashed = true;
        }
    });
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    config.protocol = tls ? RemoteProtocol::Ftps : RemoteProtocol::Ftp;
    // Taken on first use, then required of the restarted server as well.
    config.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
    bool restarted = false;
    QTimer restarter;
    // Runs on the test's thread every 20 ms during the run and restarts the server once, only
    // after the crash is complete.
    connect(&restarter, &QTimer::timeout, this, [&] {
        if (crashed && !restarted) {
            restarted = true;
            QVERIFY2(server.startAgain(), qPrintable(server.errorString()));
        }
    });
    restarter.start(20);
    const WorkerRecord record = harness.run(config);
    restarter.stop();

    QVERIFY(crashed);
    QVERIFY(restarted);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message + QLatin1Char('\n')
                                          + record.messages(LogLevel::Warning).join(QLatin1Char('\n'))));
    // Four downloads: both big files and both small ones.
    QCOMPARE(record.result.downloaded, 4);
    QCOMPARE(differences(remoteRoot(), localRoot()), QStringList());
    QCOMPARE(temporaryFiles(localRoot()), QStringList());
    // The big file went on from where it was cut off: only the rest was sent.
    const QString resumed = record.messages(LogLevel::Warning)
                                .filter(QStringLiteral("Resuming '%1' at ").arg(cutOff))
                                .value(0);
    QVERIFY2(!resumed.isEmpty(), qPrintable(record.messages(LogLevel::Warning).join(QLatin1Char('\n'))));
    // The offset is the fourth space-separated word of "Resuming '<path>' at <offset> of <size>
    // bytes."; it must lie at or past a quarter of the file and short of its end.
    const qint64 offset = resumed.section(QLatin1Char(' '), 3, 3).toLongLong();
    const qint64 size = bigFiles.key(cutOff);
    QVERIFY2(offset >= size / 4 && offset < size, qPrintable(resumed));
    // The log names the protocol the run used; the restarted server's
    // certificate was the one taken on first use.
    QCOMPARE(record.messages(LogLevel::Info).first(),
             QStringLiteral("Mirroring %1://127.0.0.1:%2/ -> %3")
                 .arg(tls ? "ftps" : "ftp", QString::number(config.port), localRoot()));
    // With TLS, one trust-on-first-use warning across both server lives shows the restarted server
    // presented the certificate taken at first use.
    QCOMPARE(record.messages(LogLevel::Warning).filter(QStringLiteral("on first use")).size(), tls ? 1 : 0);
}

void TestMirrorWorker::signalTypesKnownByName_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QByteArray>("typeName");

    // Each row names a signal by its normalized signature, the index of one of its parameters and
    // the type name that parameter must resolve to.
    QTest::newRow("log level") << QByteArray("log(QString,LogLevel)") << 1 << QByteArray("LogLevel");
    QTest::newRow("connection status")
        << QByteArray("statusChanged(ConnectionStatus,QString)") << 0 << QByteArray("ConnectionStatus");
}

// The reports cross to the window's thread by queued connections; connections
// made by signature and invokeMethod look the argument types up by name.
void TestMirrorWorker::signalTypesKnownByName()
{
    QFETCH(QByteArray, signal);
    QFETCH(int, parameter);
    QFETCH(QByteArray, typeName);

    const QMetaObject &meta = MirrorWorker::staticMetaObject;
    // indexOfSignal needs the normalized signature, which is how the row strings are written.
    const int index = meta.indexOfSignal(signal.constData());
    QVERIFY2(index >= 0, signal.constData());
    const QMetaType byName = QMetaType::fromName(typeName);
    QVERIFY2(byName.isValid(), typeName.constData());
    // The parameter's meta type must be the very one QMetaType::fromName finds, so a connection
    // made by name resolves the same type.
    QCOMPARE(meta.method(index).parameterMetaType(parameter), byName);
}


namespace {

// Distinct connections a run opened: one protocol line for each login.
int connectionsOpened(const WorkerRecord &record)
{
    return record.messages(LogLevel::Protocol).filter(QRegularExpression(QStringLiteral("^Connecting to "))).size();
}

// Every file below root with its content, for comparing before and after.
QMap<QString, QByteArray> contentsBelow(const QString &root)
{
    QMap<QString, QByteArray> contents;
    for (const QString &path : listTree(root)) {
        // Folders are skipped; only files go into the map, keyed by their path relative to root.
        if (QFileInfo(root + QLatin1Char('/') + path).isFile())
            contents.insert(path, readAll(root + QLatin1Char('/') + path));
    }
    return contents;
}

} // namespace

void TestMirrorWorker::parallelRunMirrorsFaithfully_data()
{
    everyServerPlainAndFtps();
}

void TestMirrorWorker::parallelRunMirrorsFaithfully()
{
    QFETCH(Kind, kind);
    QFETCH(bool, tls);

    // Many small files in several folders and a few large ones, so that
    // every connection has work at once.
    int files = 0;
    qint64 bytes = 0;
    // Four folders, each with twelve files of 1000 + 337 i bytes, 1000 to 4707, and one big.bin of
    // 3 MiB plus the folder number: 52 files in all.
    for (int folder = 0; folder < 4; ++folder) {
        for (int i = 0; i < 12; ++i) {
            const QByteArray content = randomBytes(1000 + 337 * i, uint(folder * 100 + i));
            QVERIFY(writeFile(remoteRoot() + QStringLiteral("/d%1/f%2.txt").arg(folder).arg(i), content,
                              fixedTime(folder * 100 + i)));
            ++files;
            bytes += content.size();
        }
        const QByteArray big = randomBytes(3 * 1024 * 1024 + folder, uint(1000 + folder));
        QVERIFY(writeFile(remoteRoot() + QStringLiteral("/d%1/big.bin").arg(folder), big, fixedTime(900 + folder)));
        ++files;
        bytes += big.size();
    }
    // Left the server: pruned, although downloads into the same folders run
    // on other connections meanwhile.
    QVERIFY(writeFile(localRoot() + QStringLiteral("/d1/gone.txt"), "gone", fixedTime(1)));
    QVERIFY(writeFile(localRoot() + QStringLiteral("/old folder/x.txt"), "gone", fixedTime(1)));

    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = kind;
    options.tls = tls;
    QVERIFY(startServer(server, options));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    config.protocol = tls ? RemoteProtocol::Ftps : RemoteProtocol::Ftp;
    config.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
    config.deleteExtraneous = true;
    // configFor leaves parallelDownloads at four, the level this test exercises.
    QCOMPARE(config.parallelDownloads, 4);

    const WorkerRecord first = harness.run(config);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message + QLatin1Char('\n')
                                         + first.messages(LogLevel::Warning).join(QLatin1Char('\n'))));
    QCOMPARE(first.result.downloaded, files);
    QCOMPARE(first.result.bytes, bytes);
    // d1/gone.txt and the folder "old folder" with its file count as two deletions.
    QCOMPARE(first.result.deleted, 2);
    const QStringList differences = TreeFixture::differences(remoteRoot(), localRoot());
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    QCOMPARE(temporaryFiles(localRoot()), QStringList());
    // Four connections, one per parallel download.
    QCOMPARE(connectionsOpened(first), 4);
    // Every folder listed once, whichever connection listed it.
    const QRegularExpression listing(QStringLiteral("^> (MLSD|LIST -a)$"));
    // Five listings are the root plus d0 to d3.
    QCOMPARE(first.messages(LogLevel::Protocol).filter(listing).size(), 5);
    // Every file asked for once, also those asked for ahead of their turn,
    // and the server never refused a command sent ahead.
    QCOMPARE(first.messages(LogLevel::Protocol).filter(QRegularExpression(QStringLiteral("^> RETR "))).size(), files);
    // Any 4xx or 5xx reply counts as a refusal, so the RETR count above and an empty list here
    // together show the 52 files were each asked for once without a refused command.
    QStringList refusals =
        first.messages(LogLevel::Protocol).filter(QRegularExpression(QStringLiteral("^< [45]\\d\\d")));
    // pyftpdlib speaks UTF-8 but refuses to be asked to (OPTS UTF8 ON), once per login.
    if (kind == Kind::Pyftpdlib)
        refusals.removeAll(QStringLiteral("< 501 Invalid argument."));
    QVERIFY2(refusals.isEmpty(), qPrintable(refusals.join(QLatin1Char('\n'))));
    // No PASV was sent on any connection.
    QCOMPARE(first.messages(LogLevel::Protocol).filter(QStringLiteral("> PASV")), QStringList());
    // One line per file, and the certificate taken once for every connection.
    QCOMPARE(first.messages(LogLevel::Info).filter(QStringLiteral("Downloading ")).size(), files);
    QCOMPARE(first.messages(LogLevel::Warning).filter(QStringLiteral("on first use")).size(), tls ? 1 : 0);
    QCOMPARE(first.statuses.last(), Status::Idle);
    QCOMPARE(first.rates.last(), 0.0);

    // Up to date: nothing to download. The other connections list folders
    // ahead of the walk, on a LIST server with their MDTM questions too.
    const WorkerRecord second = harness.run(config);
    // The second run again opens four connections and lists the five folders, though nothing needs
    // downloading.
    QVERIFY2(second.result.ok(), qPrintable(second.result.message));
    QCOMPARE(second.result.upToDate, files);
    QCOMPARE(second.result.downloaded, 0);
    QCOMPARE(connectionsOpened(second), 4);
    QCOMPARE(second.messages(LogLevel::Protocol).filter(listing).size(), 5);
}

void TestMirrorWorker::serverAllowingOneSession_data()
{
    QTest::addColumn<Kind>("kind");
    for (const Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib, Kind::Proftpd})
        QTest::newRow(qPrintable(FtpTestServer::kindName(kind))) << kind;
}

void TestMirrorWorker::serverAllowingOneSession()
{
    QFETCH(Kind, kind);
    // Ten files of 5000 bytes, split between d0 for even i and d1 for odd i.
    for (int i = 0; i < 10; ++i)
        QVERIFY(writeFile(remoteRoot() + QStringLiteral("/d%1/f%2.txt").arg(i % 2).arg(i), randomBytes(5000, uint(i)),
                          fixedTime(i)));

    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = kind;
    // The server allows one session per client address, so the further parallel connections are
    // refused.
    options.sessionsPerAddress = 1;
    QVERIFY(startServer(server, options));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    // Long enough (over a second) for every refusal to arrive before the end,
    // even on a loaded machine.
    config.limitKBps = 40;
    // 50000 bytes at 40 KB per second take over a second whichever size of KB applies.
    const WorkerRecord record = harness.run(config);

    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 10);
    const QStringList differences = TreeFixture::differences(remoteRoot(), localRoot());
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    // Told once, however many connections were refused; no file failed.
    const QStringList refusals =
        record.messages(LogLevel::Warning).filter(QStringLiteral("Cannot open another connection ("));
    // Exactly one warning however many connections were refused, ending with the count still in
    // use, one.
    QVERIFY2(refusals.size() == 1, qPrintable(record.messages(LogLevel::Warning).join(QLatin1Char('\n'))
                                              + record.messages(LogLevel::Protocol).join(QLatin1Char('\n'))));
    QVERIFY2(refusals.first().endsWith(QStringLiteral("going on with 1 connection.")), qPrintable(refusals.first()));
    QVERIFY(record.messages(LogLevel::Error).isEmpty());
}

void TestMirrorWorker::stopWithSeveralFilesInFlight()
{
    // Four files of 8 MiB, each with an old local copy of other content, so all four must be
    // downloaded.
    constexpr int kFiles = 4;
    constexpr qint64 kSize = 8 * 1024 * 1024;
    QMap<QString, QByteArray> served;
    QMap<QString, QDateTime> servedTimes;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        served.insert(name, randomBytes(kSize, uint(50 + i)));
        servedTimes.insert(name, fixedTime(10 + i));
        QVERIFY(writeFile(remoteRoot() + QLatin1Char('/') + name, served.value(name), servedTimes.value(name)));
        QVERIFY(writeFile(localRoot() + QLatin1Char('/') + name, "the old copy", fixedTime(1)));
    }
    // Snapshot of the local contents, compared after the stop once partial files are taken out.
    const QMap<QString, QByteArray> before = contentsBelow(localRoot());

    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = Kind::Pyftpdlib;
    // transferLog is turned on here, the one test that reads server.bytesSent.
    options.transferLog = true;
    QVERIFY(startServer(server, options));
    WorkerHarness harness;
    MirrorConfig config = configFor(server.host(), server.port(), localRoot());
    config.limitKBps = 2000; // slow enough that every file is still on its way
    // The stop comes once three files have started and one of them has
    // something on disk.
    QSet<QString> started;
    std::atomic<bool> someArrived{false};
    QElapsedTimer sinceStop;
    // started collects the files the worker has begun; the stop waits for three of them.
    harness.onFileStarted = [&](const QString &file) { started.insert(file); };
    QObject::connect(harness.worker(), &MirrorWorker::progress, this, [&](const QString &, qint64 done, qint64) {
        someArrived = someArrived || done > 0;
        // sinceStop also guards against a second request: once started it is valid, and the stop
        // is not asked for again.
        if (started.size() >= 3 && someArrived && !sinceStop.isValid()) {
            harness.worker()->requestStop();
            sinceStop.start();
        }
    });
    const WorkerRecord record = harness.run(config, 60000);

    QVERIFY(sinceStop.isValid());
    // The run ends within a second of the stop, with several transfers in flight.
    QVERIFY2(sinceStop.elapsed() < 1000, qPrintable(QString::number(sinceStop.elapsed())));
    QVERIFY(record.result.stopped());
    QCOMPARE(record.result.message, QStringLiteral("Stopped at your request."));
    QCOMPARE(record.result.downloaded, 0);
    QCOMPARE(record.statuses.last(), Status::Error);
    // Every old copy is whole. What arrived is kept, each under a name that
    // says which file it began and how the server listed it then.
    QMap<QString, QByteArray> after = contentsBelow(localRoot());
    QMap<QString, qint64> kept; // file name -> bytes kept
    // Each temporary file must belong to one served file, carry the listed size and time, and hold
    // a non-empty prefix of that file's content; taking it out of after leaves only the other
    // files.
    for (const QString &path : temporaryFiles(localRoot())) {
        const PartName name(QFileInfo(path).fileName());
        QString of;
        for (auto it = served.cbegin(); it != served.cend(); ++it) {
            if (name.belongsTo(it.key()))
                of = it.key();
        }
        QVERIFY2(!of.isEmpty() && name.carriesListing(), qPrintable(path));
        QCOMPARE(name.size(), kSize);
        QCOMPARE(name.time(), servedTimes.value(of));
        const QByteArray begun = after.take(path);
        QVERIFY(!begun.isEmpty());
        QCOMPARE(begun, served.value(of).left(begun.size()));
        kept.insert(of, begun.size());
    }
    // What remains equals the snapshot: every old copy whole, nothing else added.
    QCOMPARE(after, before);
    QVERIFY(!kept.isEmpty());

    // The next run goes on with each from where it stopped.
    const WorkerRecord next = harness.run(configFor(server.host(), server.port(), localRoot()));
    // The next run downloads all four, resuming each file that kept a part.
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    QCOMPARE(next.result.downloaded, kFiles);
    QCOMPARE(differences(remoteRoot(), localRoot()), QStringList());
    QCOMPARE(temporaryFiles(localRoot()), QStringList());
    // One resume warning per kept file, each at exactly the number of bytes kept.
    QCOMPARE(next.messages(LogLevel::Warning).filter(QStringLiteral("Resuming '")).size(), kept.size());
    // For each resumed file the server's count for its last transfer must end with the remaining
    // bytes, kSize minus those kept; QTRY_VERIFY2 retries until that holds or times out.
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        QVERIFY(next.messages(LogLevel::Warning)
                    .contains(QStringLiteral("Resuming '/%1' at %2 of %3 bytes.").arg(it.key()).arg(it.value()).arg(kSize)));
        // The server's count of the last transfer: the rest only.
        QTRY_VERIFY2(server.bytesSent(it.key()).endsWith(kSize - it.value()), qPrintable(it.key()));
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication with no display, and the .moc include
// supplies the meta-object code for the Q_OBJECT class defined here.
QTEST_GUILESS_MAIN(TestMirrorWorker)
#include "tst_mirrorworker.moc"
