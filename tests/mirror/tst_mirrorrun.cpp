/*
 * Runs MirrorWorker end to end through WorkerHarness against a FakeServer, and checks both the
 * local tree and what the run logged and counted. init gives every test and row a new temporary
 * folder, server and harness, wires the harness to the server's session factory, and sets three
 * reconnect pauses of zero; cleanup tears them down in the reverse order. A case fills the server,
 * then runs or plans a job from config(), changes the server or the local folder, and runs again.
 * It compares the outcome with differences, snapshot, changesOf and the server's operation counts.
 */
#include "fakeremote.h"
#include "treefixture.h"
#include "workerharness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace TreeFixture;

// Lets FakeServer operations be a data column in recoversALostSession.
Q_DECLARE_METATYPE(FakeServer::Operation)

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so callers that care must also check that the
    // file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Differences between what the server holds and the local folder: every
// file with its bytes and (to the second) its time, nothing else.
QStringList differences(const FakeServer &server, const QString &local,
                        const QHash<QString, QDateTime> &times)
{
    QStringList problems;
    const QMap<QString, QByteArray> files = server.files();
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = local + QLatin1Char('/') + file.key();
        // The isFile check keeps a missing local copy from matching an empty server file, since
        // readAll gives empty for both.
        if (readAll(path) != file.value() || !QFileInfo(path).isFile())
            problems.append(QStringLiteral("content of ") + file.key());
        else if (times.contains(file.key())
                 && QFileInfo(path).lastModified().toUTC().toSecsSinceEpoch()
                        != times.value(file.key()).toSecsSinceEpoch())
            problems.append(QStringLiteral("time of ") + file.key());
    }
    // Only extra files are reported; folders, empty or not, are never counted as extra.
    for (const QString &path : listTree(local)) {
        if (QFileInfo(local + QLatin1Char('/') + path).isFile() && !files.contains(path))
            problems.append(QStringLiteral("extra ") + path);
    }
    return problems;
}

// The local tree with every file's size and time, to see that nothing changed.
QStringList snapshot(const QString &root)
{
    QStringList lines;
    for (const QString &path : listTree(root)) {
        const QFileInfo info(root + QLatin1Char('/') + path);
        // A link's line also names its target, so retargeting a link changes the snapshot; times
        // are in milliseconds, so even a rewrite within the same second shows.
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(path, info.isSymLink() ? info.symLinkTarget() : QString())
                         .arg(info.size())
                         .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    return lines;
}

// "Downloading /a (new)" and "Deleted /x" lines of a run, as the plan of a
// dry run would give them.
QStringList changesOf(const WorkerRecord &record)
{
    QStringList changes;
    for (const QString &line : record.messages(LogLevel::Info)) {
        // "Deleted " also matches "Deleted folder" lines, so both kinds of deletion are kept.
        if (line.startsWith(QLatin1String("Downloading ")) || line.startsWith(QLatin1String("Deleted ")))
            changes.append(line);
    }
    // Sorted, since a run with several sessions need not log its changes in plan order.
    changes.sort();
    return changes;
}

QStringList changesOf(const QList<PlannedChange> &plan)
{
    QStringList changes;
    for (const PlannedChange &change : plan) {
        switch (change.kind) {
        case PlannedChange::Kind::Download:
            // Each planned change is worded as the run's own log line is expected to read, so the
            // two lists can be compared line by line.
            changes.append(QStringLiteral("Downloading %1 (%2)").arg(change.remotePath, transferReasonText(change.reason)));
            break;
        case PlannedChange::Kind::DeleteFile:
            changes.append(QStringLiteral("Deleted %1").arg(change.localPath));
            break;
        case PlannedChange::Kind::DeleteFolder:
            changes.append(QStringLiteral("Deleted folder %1").arg(change.localPath));
            break;
        }
    }
    changes.sort();
    return changes;
}

// Rows for a server whose listings carry the times (as MLSD) and one whose
// times are asked file by file (as LIST with MDTM).
void addListingKinds()
{
    // Used by the data functions whose tests fetch only listingHasTimes.
    QTest::addColumn<bool>("listingHasTimes");
    QTest::newRow("times listed") << true;
    QTest::newRow("times asked") << false;
}

} // namespace

class TestMirrorRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void mirrorsATree_data();
    void mirrorsATree();
    void transferDecisions_data();
    void transferDecisions();
    void prunesWhatLeftTheServer();
    void dryRunPlansWhatARunDoes_data();
    void dryRunPlansWhatARunDoes();
    void downloadsOverSeveralSessions_data();
    void downloadsOverSeveralSessions();
    void recoversALostSession_data();
    void recoversALostSession();
    void reconnectWaitsForTheServerToLetGo();
    void refusedListingFailsThatFolderOnly_data();
    void refusedListingFailsThatFolderOnly();
    void listingsAheadKeepTheWalksOrder_data();
    void listingsAheadKeepTheWalksOrder();
    void folderIsPrunedOnlyAfterItsDownloads();
    void fileAskedForAheadComesFirst_data();
    void fileAskedForAheadComesFirst();
    void sizeChangedBetweenListingAndFetch();
    void stopEndsASlowRunWithinASecond();
    void linksAreToldOncePerRun_data();
    void linksAreToldOncePerRun();
    void stoppedRunCountsWhatItLeftUndone_data();
    void stoppedRunCountsWhatItLeftUndone();
    void localFolderThatBecameALinkIsRefused();
    void firstRunIntoALinkedFolderIsRemembered();
    void discardedTimesAreToldOncePerRun();

private:
    QString local() const { return scratch->path() + QStringLiteral("/local"); }
    MirrorConfig config() const;
    void addTree();

    // Recreated in init for every test and row, so no local folder or memory file carries over.
    std::unique_ptr<QTemporaryDir> scratch;
    // Owned here so that cleanup can end the harness and its sessions before the server goes.
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<WorkerHarness> harness;
    QHash<QString, QDateTime> times; // of the server's files, by relative path
};

void TestMirrorRun::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    server = std::make_unique<FakeServer>();
    harness = std::make_unique<WorkerHarness>();
    // Every session the worker opens comes from this server.
    harness->setSessionFactory(server->factory());
    // Three pauses of 0 s: a lost session is retried up to three times without waiting, as the
    // "attempt 1 of 3" lines below expect.
    harness->setReconnectPauses({0, 0, 0});
    times.clear();
}

void TestMirrorRun::cleanup()
{
    // The worker's sessions are gone before their server.
    harness.reset();
    server.reset();
    scratch.reset();
}

MirrorConfig TestMirrorRun::config() const
{
    MirrorConfig config;
    config.host = QStringLiteral("fake.example");
    config.user = QStringLiteral("anonymous");
    config.localDir = local();
    // Kept outside the local folder, so pruning the mirror never reaches it.
    config.listingMemoryFile = scratch->path() + QStringLiteral("/memory/job.tsv");
    return config;
}

void TestMirrorRun::addTree()
{
    const auto add = [this](const char *path, const QByteArray &content, int seed) {
        // The server path gets a leading slash, while times is keyed by the relative path, which
        // is what differences looks up.
        server->addFile(QLatin1Char('/') + QString::fromUtf8(path), content, fixedTime(seed));
        times.insert(QString::fromUtf8(path), fixedTime(seed));
    };
    add("readme.txt", "hello\n", 1);
    add("empty.dat", QByteArray(), 2);
    // A name with a space and non-ASCII letters checks that paths survive the round trip
    // unchanged.
    add("with space/Grüße ünd Öl.txt", "non-ascii\n", 3);
    add("nested/deeper/deepest/leaf.bin", QByteArray(70001, 'x'), 4);
    add("nested/big.bin", QByteArray(300 * 1024, 'b'), 5);
    server->addFolder(QStringLiteral("/empty folder"));
    // A link on the server is never downloaded; the run warns of it once.
    server->addLink(QStringLiteral("/latest"));
}

void TestMirrorRun::mirrorsATree_data()
{
    QTest::addColumn<bool>("listingHasTimes");
    QTest::addColumn<int>("connections");
    QTest::newRow("times in the listing, 1 connection") << true << 1;
    QTest::newRow("times in the listing, 4 connections") << true << 4;
    QTest::newRow("times asked after the listing, 1 connection") << false << 1;
    QTest::newRow("times asked after the listing, 4 connections") << false << 4;
}

void TestMirrorRun::mirrorsATree()
{
    QFETCH(bool, listingHasTimes);
    QFETCH(int, connections);
    server->listingHasTimes = listingHasTimes;
    addTree();
    MirrorConfig job = config();
    job.parallelDownloads = connections;

    const WorkerRecord first = harness->run(job);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    QCOMPARE(first.result.downloaded, 5);
    // Five files of 6 + 0 + 10 + 70001 + 307200 bytes; the empty file adds nothing, and the folder
    // and link are not fetched.
    QCOMPARE(first.result.bytes, qint64(6 + 10 + 70001 + 300 * 1024));
    QCOMPARE(first.messages(LogLevel::Warning).filter(QStringLiteral("symbolic link")),
             QStringList{QStringLiteral("Skipped 1 symbolic link on the server (links are not followed): latest")});
    QVERIFY(QFileInfo(local() + QStringLiteral("/empty folder")).isDir());
    const QStringList problems = differences(*server, local(), times);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The first status reported is Connecting and the last is Idle, whatever lies between.
    QCOMPARE(first.statuses.first(), ConnectionStatus::Connecting);
    QCOMPARE(first.statuses.last(), ConnectionStatus::Idle);

    const WorkerRecord second = harness->run(job);
    QVERIFY2(second.result.ok(), qPrintable(second.result.message));
    QCOMPARE(second.result.downloaded, 0);
    QCOMPARE(second.result.upToDate, 5);
    // Counted over both runs: all five fetches came from the first, so the up-to-date run fetched
    // nothing.
    QCOMPARE(server->count(FakeServer::Operation::Fetch), 5);
}

void TestMirrorRun::transferDecisions_data()
{
    QTest::addColumn<bool>("listingHasTimes");
    QTest::addColumn<SyncMode>("syncMode");
    QTest::addColumn<CompareBy>("compareBy");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason"); // empty: not downloaded again

    const SyncMode changed = SyncMode::NewAndChanged;
    const CompareBy both = CompareBy::SizeAndTime;
    for (const bool listingHasTimes : {false, true}) {
        const char *kind = listingHasTimes ? "times listed" : "times asked";
        // Every row name starts with the listing kind, and the listingHasTimes column is filled
        // before the rest.
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s: %s", kind, what) << listingHasTimes;
        };
        row("size+time, newer") << changed << both << "newer" << "newer on server";
        // A 2 s difference counts as equal and 3 s as newer, which is why the changes below shift
        // the time by 2 and by 3.
        row("size+time, 2 s newer is equal") << changed << both << "newer2" << "";
        // An older time on the server is no reason to download.
        row("size+time, older") << changed << both << "older" << "";
        row("size+time, grown") << changed << both << "grown" << "size changed";
        // Comparing by size alone ignores a newer time.
        row("size only, newer") << changed << CompareBy::SizeOnly << "newer" << "";
        row("size only, grown") << changed << CompareBy::SizeOnly << "grown" << "size changed";
        // Comparing by time alone ignores a changed size.
        row("time only, grown") << changed << CompareBy::TimeOnly << "grown" << "";
        row("time only, newer") << changed << CompareBy::TimeOnly << "newer" << "newer on server";
        // New only downloads files missing locally, whatever changed in those already there.
        row("new only, grown and newer") << SyncMode::NewOnly << both << "grownnewer" << "";
        row("full sync, unchanged") << SyncMode::FullSync << both << "none" << "full re-sync";
        // With neither size nor time the file cannot be judged, so it is downloaded.
        row("no size or time, unchanged") << changed << both << "hidden" << "no size or timestamp available";
    }
}

void TestMirrorRun::transferDecisions()
{
    QFETCH(bool, listingHasTimes);
    QFETCH(SyncMode, syncMode);
    QFETCH(CompareBy, compareBy);
    QFETCH(QString, change);
    QFETCH(QString, reason);

    server->listingHasTimes = listingHasTimes;
    const QString file = QStringLiteral("/data.txt");
    const QDateTime original = fixedTime(10);
    server->addFile(file, "version one\n", original);
    MirrorConfig job = config();
    // The first run leaves a local copy that every change below is judged against.
    QVERIFY(harness->run(job).result.ok());

    // addFile on an existing path replaces that file; "none" and "hidden" leave the file as it
    // was.
    if (change == QLatin1String("newer"))
        server->addFile(file, "version one\n", original.addSecs(3));
    else if (change == QLatin1String("newer2"))
        server->addFile(file, "version one\n", original.addSecs(2));
    else if (change == QLatin1String("older"))
        server->addFile(file, "version one\n", original.addSecs(-3600));
    else if (change == QLatin1String("grown"))
        server->addFile(file, "version one, grown\n", original);
    else if (change == QLatin1String("grownnewer"))
        server->addFile(file, "version one, grown\n", original.addSecs(60));
    // Kept apart from the chain above, because "hidden" keeps the content and time and only hides
    // them from the run.
    if (change == QLatin1String("hidden")) {
        server->hideSize(file);
        server->hideTime(file);
    }

    job.syncMode = syncMode;
    job.compareBy = compareBy;
    const WorkerRecord again = harness->run(job);
    QVERIFY2(again.result.ok(), qPrintable(again.result.message));
    // An empty reason means the file is counted up to date and is not fetched.
    if (reason.isEmpty()) {
        QCOMPARE(again.result.downloaded, 0);
        QCOMPARE(again.result.upToDate, 1);
    } else {
        QCOMPARE(again.result.downloaded, 1);
        QVERIFY(again.logged(QStringLiteral("Downloading /data.txt (%1)").arg(reason)));
        QCOMPARE(readAll(local() + file), server->files().value(QStringLiteral("data.txt")));
    }
}

void TestMirrorRun::prunesWhatLeftTheServer()
{
    server->addFile(QStringLiteral("/kept.txt"), "kept", fixedTime(1));
    server->addFile(QStringLiteral("/gone.txt"), "gone", fixedTime(2));
    server->addFile(QStringLiteral("/old/inside.txt"), "inside", fixedTime(3));
    server->addFile(QStringLiteral("/sub/keep.txt"), "keep", fixedTime(4));
    MirrorConfig job = config();
    job.deleteExtraneous = true;
    // The pattern with spaces around it must still match, and "cache" names a folder, so that
    // folder and everything in it is kept.
    job.excludes = {QStringLiteral(" *.tmp "), QStringLiteral("cache")};
    QVERIFY(harness->run(job).result.ok());

    server->remove(QStringLiteral("/gone.txt"));
    server->remove(QStringLiteral("/old"));
    // A ".part" file is left alone by pruning, as the kept list below shows.
    QVERIFY(writeFile(local() + QStringLiteral("/report.pdf.part"), "partial", fixedTime(5)));
    // Upper-case TMP still matches "*.tmp", so exclusion ignores case.
    QVERIFY(writeFile(local() + QStringLiteral("/scratch.TMP"), "excluded", fixedTime(5)));
    QVERIFY(writeFile(local() + QStringLiteral("/cache/x"), "excluded folder", fixedTime(5)));
    QVERIFY(writeFile(local() + QStringLiteral("/cache2/x"), "not excluded", fixedTime(5)));
    QVERIFY(writeFile(local() + QStringLiteral("/sub/stray.txt"), "stray", fixedTime(5)));
    QVERIFY(writeFile(local() + QStringLiteral("/.hidden"), "hidden", fixedTime(5)));
    // A link leading out of the mirror to the whole temporary folder, memory folder included.
    QVERIFY(QFile::link(scratch->path(), local() + QStringLiteral("/up")));

    const WorkerRecord again = harness->run(job);
    QVERIFY2(again.result.ok(), qPrintable(again.result.message));
    // Kept are the server's files, the excluded file and folder, and the partial file; every other
    // local entry was removed.
    QCOMPARE(listTree(local()), (QStringList{"cache", "cache/x", "kept.txt", "report.pdf.part", "scratch.TMP", "sub",
                                             "sub/keep.txt"}));
    // Six deletions: gone.txt, the old folder with its file, cache2 with its file, sub/stray.txt,
    // .hidden and the link up, each folder counted once.
    QCOMPARE(again.result.deleted, 6);
    QVERIFY(again.logged(QStringLiteral("Deleted %1/gone.txt").arg(local())));
    QVERIFY(again.logged(QStringLiteral("Deleted folder %1/old").arg(local())));
    QVERIFY(again.logged(QStringLiteral("Deleted folder %1/cache2").arg(local())));
    QVERIFY(again.logged(QStringLiteral("Deleted %1/sub/stray.txt").arg(local())));
    // A link is deleted as a link: what it leads to stays.
    QVERIFY(again.logged(QStringLiteral("Deleted %1/up").arg(local())));
    // The memory folder lies behind the link up, so its survival shows that pruning did not follow
    // the link.
    QVERIFY(QFileInfo(scratch->path() + QStringLiteral("/memory")).exists());
}

void TestMirrorRun::dryRunPlansWhatARunDoes_data()
{
    addListingKinds();
}

void TestMirrorRun::dryRunPlansWhatARunDoes()
{
    QFETCH(bool, listingHasTimes);
    server->listingHasTimes = listingHasTimes;
    addTree();
    MirrorConfig job = config();
    job.deleteExtraneous = true;
    job.excludes = {QStringLiteral("*.tmp")};
    // A first real run, so the dry run is compared against a complete mirror.
    QVERIFY(harness->run(job).result.ok());
    // New, changed, unchanged, excluded and extraneous, on both sides.
    server->addFile(QStringLiteral("/new.txt"), "new", fixedTime(20));
    server->addFile(QStringLiteral("/readme.txt"), "hello again\n", fixedTime(1));
    // Same size but a newer time: a change only the time comparison sees.
    server->addFile(QStringLiteral("/nested/big.bin"), QByteArray(300 * 1024, 'b'), fixedTime(30));
    server->addFile(QStringLiteral("/skip.tmp"), "excluded", fixedTime(21));
    // Removing the folder on the server makes its local copy extraneous.
    server->remove(QStringLiteral("/nested/deeper"));
    QVERIFY(writeFile(local() + QStringLiteral("/stray.txt"), "stray", fixedTime(22)));
    QVERIFY(writeFile(local() + QStringLiteral("/mine.tmp"), "excluded", fixedTime(22)));
    const QStringList before = snapshot(local());
    const int loginsBefore = server->count(FakeServer::Operation::Login);

    const WorkerRecord plan = harness->plan(job);
    QVERIFY2(plan.result.ok(), qPrintable(plan.result.message));
    QVERIFY(plan.result.dryRun);
    QCOMPARE(snapshot(local()), before);
    // Three downloads (new.txt, readme.txt, big.bin) and two deletions (nested/deeper and
    // stray.txt); both .tmp files are excluded and left alone.
    QCOMPARE(plan.result.downloaded, 3);
    QCOMPARE(plan.result.deleted, 2);
    // Nothing to download: one session is all a dry run needs.
    QCOMPARE(server->count(FakeServer::Operation::Login), loginsBefore + 1);
    // Still only the five fetches of the first run, so the dry run fetched nothing.
    QCOMPARE(server->count(FakeServer::Operation::Fetch), 5);

    const WorkerRecord run = harness->run(job);
    QVERIFY2(run.result.ok(), qPrintable(run.result.message));
    // The plan lists exactly what the real run then did, both in sorted form.
    QCOMPARE(changesOf(plan.planned), changesOf(run));
    QCOMPARE(changesOf(run).size(), 5);
    // After the real run, a new plan finds nothing left to do.
    QVERIFY(harness->plan(job).planned.isEmpty());
}

void TestMirrorRun::downloadsOverSeveralSessions_data()
{
    QTest::addColumn<int>("serverAllows");
    QTest::addColumn<int>("sessionsUsed");
    // A server allowing more sessions than the job's four still gets only four.
    QTest::newRow("as many as the job wants") << 10 << 4;
    QTest::newRow("a server that allows two") << 2 << 2;
    QTest::newRow("a server that allows one") << 1 << 1;
}

void TestMirrorRun::downloadsOverSeveralSessions()
{
    QFETCH(int, serverAllows);
    QFETCH(int, sessionsUsed);
    // Forty files that differ in size and byte, so a mixed-up download shows in differences.
    for (int i = 0; i < 40; ++i)
        server->addFile(QStringLiteral("/f/%1.bin").arg(i), QByteArray(1000 + i, 'a' + i % 26), fixedTime(i));
    // A delay on each operation keeps the sessions busy long enough to overlap.
    server->setDelay(15);
    server->setMaxSessions(serverAllows);
    MirrorConfig job = config();
    job.parallelDownloads = 4;

    const WorkerRecord record = harness->run(job);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    QCOMPARE(record.result.downloaded, 40);
    // The most sessions the server saw open at the same time.
    QCOMPARE(server->sessionsAtOnce(), sessionsUsed);
    QCOMPARE(server->count(FakeServer::Operation::Fetch), 40);
    const QStringList problems = differences(*server, local(), {});
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    if (serverAllows < 4) {
        // The warning names how many connections the run goes on with, singular for one.
        const QString told = QStringLiteral("Cannot open another connection (421 Too many connections); "
                                            "going on with %1.")
                                 .arg(serverAllows == 1 ? QStringLiteral("1 connection")
                                                        : QStringLiteral("%1 connections").arg(serverAllows));
        QVERIFY2(record.messages(LogLevel::Warning).contains(told),
                 qPrintable(record.messages(LogLevel::Warning).join(QLatin1Char('\n'))));
    }
}

void TestMirrorRun::recoversALostSession_data()
{
    QTest::addColumn<FakeServer::Operation>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("recovered");

    using Op = FakeServer::Operation;
    // The session is lost the given number of times on that operation and path; 100 outlasts the
    // three reconnect attempts, so those rows must fail.
    QTest::newRow("listing the root") << Op::List << "/" << 1 << 1 << true;
    QTest::newRow("listing a subfolder") << Op::List << "/sub" << 2 << 1 << true;
    QTest::newRow("fetching, walk's session") << Op::Fetch << "/sub/b.bin" << 1 << 1 << true;
    QTest::newRow("fetching, several sessions") << Op::Fetch << "/sub/b.bin" << 2 << 4 << true;
    QTest::newRow("listing, lost every time") << Op::List << "/sub" << 100 << 1 << false;
    QTest::newRow("fetching, lost every time") << Op::Fetch << "/sub/b.bin" << 100 << 1 << false;
}

void TestMirrorRun::recoversALostSession()
{
    QFETCH(FakeServer::Operation, operation);
    QFETCH(QString, path);
    QFETCH(int, times);
    QFETCH(int, connections);
    QFETCH(bool, recovered);

    server->addFile(QStringLiteral("/a.txt"), "a", fixedTime(1));
    server->addFile(QStringLiteral("/sub/b.bin"), QByteArray(5000, 'b'), fixedTime(2));
    server->addFile(QStringLiteral("/sub/c.txt"), "c", fixedTime(3));
    server->loseSession(operation, path, times);
    MirrorConfig job = config();
    job.parallelDownloads = connections;

    const WorkerRecord record = harness->run(job);
    // The run must end either way, never hang.
    QVERIFY(record.finished);
    QCOMPARE(record.result.ok(), recovered);
    // The first loss is reported with the first of three attempts, whether or not the run
    // recovers.
    QVERIFY(record.lineStartingWith(QStringLiteral("Connection lost (Connection closed by the server). "
                                                   "Reconnecting in 0 s, attempt 1 of 3."))
                .size()
            > 0);
    if (recovered) {
        QVERIFY(record.logged(QStringLiteral("Reconnected to fake.example.")));
        const QStringList problems = differences(*server, local(), {});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(record.result.outcome, RunOutcome::Failed);
        QVERIFY(!record.result.message.isEmpty());
        // A file whose fetch never succeeded leaves neither a copy nor a ".part" temporary behind.
        QVERIFY(!QFileInfo::exists(local() + QStringLiteral("/sub/b.bin")));
        QVERIFY(listTree(local()).filter(QStringLiteral(".part")).isEmpty());
    }
}

// A server that allows one session may still count the one just lost when
// the reconnect logs in: that refusal is tried again, not taken for a
// refused account.
void TestMirrorRun::reconnectWaitsForTheServerToLetGo()
{
    server->addFile(QStringLiteral("/a.txt"), "a", fixedTime(1));
    server->addFile(QStringLiteral("/sub/b.bin"), QByteArray(5000, 'b'), fixedTime(2));
    server->setMaxSessions(1);
    // The server goes on counting the lost session for one more login, so the first reconnect is
    // refused.
    server->countLostSessionsFor(1);
    server->loseSession(FakeServer::Operation::Fetch, QStringLiteral("/sub/b.bin"));
    MirrorConfig job = config();
    job.parallelDownloads = 1;

    const WorkerRecord record = harness->run(job);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    // A line for attempt 2 shows the refused first attempt was retried rather than ending the run.
    QVERIFY(!record.lineStartingWith(QStringLiteral("Connection lost (Connection closed by the server). "
                                                    "Reconnecting in 0 s, attempt 2 of 3."))
                 .isEmpty());
    QVERIFY(record.logged(QStringLiteral("Reconnected to fake.example.")));
    const QStringList problems = differences(*server, local(), {});
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestMirrorRun::refusedListingFailsThatFolderOnly_data()
{
    QTest::addColumn<bool>("listingHasTimes");
    QTest::addColumn<int>("connections");
    // With several connections the folder is first listed ahead of the walk
    // by another one: the run must end the same way.
    QTest::newRow("1 connection") << true << 1;
    QTest::newRow("4 connections") << true << 4;
    QTest::newRow("4 connections, times asked") << false << 4;
}

void TestMirrorRun::refusedListingFailsThatFolderOnly()
{
    QFETCH(bool, listingHasTimes);
    QFETCH(int, connections);
    server->listingHasTimes = listingHasTimes;
    server->addFile(QStringLiteral("/a.txt"), "a", fixedTime(1));
    // While the walk goes down /aa, the other connections have logged in
    // and list /locked and /z ahead of it.
    server->addFile(QStringLiteral("/aa/x/y/deep.txt"), "d", fixedTime(5));
    server->addFile(QStringLiteral("/locked/secret.txt"), "s", fixedTime(2));
    server->addFile(QStringLiteral("/z/last.txt"), "z", fixedTime(3));
    server->addFile(QStringLiteral("/z/deeper/end.txt"), "e", fixedTime(4));
    // Only /locked refuses to be listed; the folders before and after it must still be mirrored.
    server->refuseListing(QStringLiteral("/locked"));
    // Several connections need a delay so the others list ahead of the walk; alone there is
    // nothing to overlap.
    server->setDelay(connections > 1 ? 20 : 0);
    MirrorConfig job = config();
    job.parallelDownloads = connections;

    const WorkerRecord record = harness->run(job);
    QCOMPARE(record.result.outcome, RunOutcome::Failed);
    // The result's message is the server's reply to the refused listing.
    QCOMPARE(record.result.message, QStringLiteral("550 '/locked': no such folder or not readable"));
    // Four files downloaded (a.txt, deep.txt, last.txt and end.txt), and the refused folder is the
    // one failure.
    QCOMPARE(record.result.downloaded, 4);
    QCOMPARE(record.result.failed, 1);
    // The refusal is logged as an error exactly once, even when a listing ahead met it first.
    QCOMPARE(record.messages(LogLevel::Error),
             QStringList{QStringLiteral("Cannot list '/locked': 550 '/locked': no such folder or not readable")});
    QCOMPARE(readAll(local() + QStringLiteral("/z/last.txt")), QByteArray("z"));
    QCOMPARE(readAll(local() + QStringLiteral("/z/deeper/end.txt")), QByteArray("e"));
    // A folder the server would not list gets no local copy.
    QVERIFY(!QFileInfo::exists(local() + QStringLiteral("/locked")));
}

void TestMirrorRun::listingsAheadKeepTheWalksOrder_data()
{
    addListingKinds();
}

// An up-to-date re-run over four connections lists the folders ahead of the
// walk, in whatever order they come back; what the walk decides and says
// must come in the order a single connection gives.
void TestMirrorRun::listingsAheadKeepTheWalksOrder()
{
    QFETCH(bool, listingHasTimes);
    server->listingHasTimes = listingHasTimes;
    // The empty string stands for the root, so every folder, the root included, gets a stray file.
    QStringList folders{QStringLiteral("")};
    // Five top folders with three subfolders each, plus the root, make 21 folders, each with one
    // kept file and one excluded file.
    for (int d = 0; d < 5; ++d) {
        const QString top = QStringLiteral("/d%1").arg(d);
        folders << top;
        server->addFile(top + QStringLiteral("/f.txt"), QByteArray::number(d), fixedTime(d));
        server->addFile(top + QStringLiteral("/skip.tmp"), "excluded", fixedTime(d));
        for (int s = 0; s < 3; ++s) {
            const QString sub = top + QStringLiteral("/s%1").arg(s);
            folders << sub;
            server->addFile(sub + QStringLiteral("/g.txt"), QByteArray::number(d * 10 + s), fixedTime(s));
            server->addFile(sub + QStringLiteral("/skip.tmp"), "excluded", fixedTime(s));
        }
    }
    MirrorConfig job = config();
    job.deleteExtraneous = true;
    job.excludes = {QStringLiteral("*.tmp")};
    // Excluded and Deleted lines come from the walk's own decisions, so their order must not
    // depend on the number of connections.
    const auto walkLines = [](const WorkerRecord &record) {
        QStringList lines;
        for (const auto &[level, message] : record.logs) {
            if (message.startsWith(QLatin1String("Excluded: ")) || message.startsWith(QLatin1String("Deleted ")))
                lines.append(message);
        }
        return lines;
    };
    const auto runWith = [&](int connections) {
        // Stray files are written again before each run, so each run makes one deletion per
        // folder.
        for (const QString &folder : qAsConst(folders))
            writeFile(local() + folder + QStringLiteral("/stray.txt"), "stray", fixedTime(9));
        job.parallelDownloads = connections;
        return harness->run(job);
    };
    job.parallelDownloads = 1;
    // Builds the mirror first, so both compared runs are up to date except for the strays.
    QVERIFY(harness->run(job).result.ok());
    // Slow enough that listings ahead overlap and come back out of order.
    server->setDelay(10);

    const WorkerRecord alone = runWith(1);
    QVERIFY2(alone.result.ok(), qPrintable(alone.result.message));
    // One stray per folder, 21 deletions in all.
    QCOMPARE(alone.result.deleted, folders.size());
    const int listingsBefore = server->count(FakeServer::Operation::List);
    const WorkerRecord together = runWith(4);
    QVERIFY2(together.result.ok(), qPrintable(together.result.message));
    QCOMPARE(walkLines(together), walkLines(alone));
    QCOMPARE(together.result.upToDate, alone.result.upToDate);
    QCOMPARE(together.result.deleted, folders.size());
    // Every folder listed once, and not all by the walk's own session.
    QCOMPARE(server->count(FakeServer::Operation::List) - listingsBefore, folders.size());
    // More than one session was open, so listings really did run ahead of the walk.
    QVERIFY(server->sessionsAtOnce() > 1);
}

// A folder's stray files are pruned only once its own downloads have ended,
// however far ahead the walk and the listings went meanwhile: a file on its
// way is never taken for one that left the server.
void TestMirrorRun::fileAskedForAheadComesFirst_data()
{
    // Each row puts different work after the five waiting files of d0.
    QTest::addColumn<QStringList>("laterFiles");
    QTest::newRow("files of the next folder follow") << QStringList{"d1/g0", "d1/g1", "d1/g2"};
    QTest::newRow("a subfolder's listing follows") << QStringList{"d1/e/g0", "d1/e/g1"};
    QTest::newRow("nothing follows but the end of the walk") << QStringList{};
}

// The walk's session asks for a waiting file ahead at the end of a listing
// once it is left alone (here: the other login is refused while /d1 is being
// listed, with five files of /d0 waiting). Whatever the walk does next, the
// server must see that file's request first.
void TestMirrorRun::fileAskedForAheadComesFirst()
{
    QFETCH(QStringList, laterFiles);
    QStringList all;
    for (int i = 0; i < 5; ++i)
        all.append(QStringLiteral("d0/f%1").arg(i));
    all += laterFiles;
    for (int i = 0; i < all.size(); ++i)
        server->addFile(QLatin1Char('/') + all.at(i), QByteArray(100 + i, 'a' + char(i)), fixedTime(i));
    // Made explicitly so that /d1 exists in the row where no file lies under it.
    server->addFolder(QStringLiteral("/d1"));
    // With one session allowed and the second login refused while /d1 is listed, the walk's
    // session is left alone with files waiting.
    server->setMaxSessions(1);
    server->refuseLoginsDuringListing(QStringLiteral("/d1"), 1);
    MirrorConfig job = config();
    job.parallelDownloads = 2;

    const WorkerRecord record = harness->run(job);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    // The situation this is about came to pass: a file was asked for ahead.
    QVERIFY(server->askedAhead() > 0);
    QCOMPARE(server->outOfStep(), 0);
    // The single session is never lost along the way.
    QVERIFY2(record.lineStartingWith(QStringLiteral("Connection lost")).isEmpty(),
             qPrintable(record.lineStartingWith(QStringLiteral("Connection lost"))));
    QVERIFY(record.messages(LogLevel::Warning)
                .contains(QStringLiteral("Cannot open another connection (421 Too many connections); going on with "
                                         "1 connection.")));
    QCOMPARE(record.result.downloaded, all.size());
    for (const QString &file : qAsConst(all))
        QCOMPARE(server->count(FakeServer::Operation::Fetch, file), 1);
    const QStringList problems = differences(*server, local(), {});
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestMirrorRun::folderIsPrunedOnlyAfterItsDownloads()
{
    // Six files in /slow that take a while under the delay below, then four later folders the walk
    // reaches meanwhile.
    for (int i = 0; i < 6; ++i)
        server->addFile(QStringLiteral("/slow/%1.bin").arg(i), QByteArray(4000 + i, 'a' + i), fixedTime(i));
    for (int d = 0; d < 4; ++d)
        server->addFile(QStringLiteral("/later%1/x.txt").arg(d), "x", fixedTime(d));
    server->setDelay(30);
    // The only stray, placed in the folder with the slow downloads.
    QVERIFY(writeFile(local() + QStringLiteral("/slow/stray.txt"), "stray", fixedTime(9)));
    MirrorConfig job = config();
    job.deleteExtraneous = true;
    job.parallelDownloads = 4;

    const WorkerRecord record = harness->run(job);
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    // The six slow files and the four later ones.
    QCOMPARE(record.result.downloaded, 10);
    QCOMPARE(record.result.deleted, 1);
    const QStringList problems = differences(*server, local(), {});
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The deletion comes after the last of the folder's downloads began.
    int lastSlowDownload = -1;
    int deletion = -1;
    // Scans the whole log, keeping the last index of a /slow download and the index of the stray's
    // deletion.
    for (int i = 0; i < record.logs.size(); ++i) {
        const QString &message = record.logs.at(i).second;
        if (message.startsWith(QLatin1String("Downloading /slow/")))
            lastSlowDownload = i;
        if (message == QStringLiteral("Deleted %1/slow/stray.txt").arg(local()))
            deletion = i;
    }
    QVERIFY(lastSlowDownload >= 0);
    QVERIFY(deletion > lastSlowDownload);
    QVERIFY(listTree(local()).filter(QStringLiteral(".part")).isEmpty());
}

void TestMirrorRun::sizeChangedBetweenListingAndFetch()
{
    server->addFile(QStringLiteral("/growing.log"), "first version\n", fixedTime(1));
    server->addFile(QStringLiteral("/steady.txt"), "steady", fixedTime(2));
    QVERIFY(harness->run(config()).result.ok());
    server->addFile(QStringLiteral("/growing.log"), "second version\n", fixedTime(5));
    // The size the listing shows differs from what the fetch then delivers.
    server->changeAfterListing(QStringLiteral("/growing.log"), "second version, and more lines\n");

    const WorkerRecord record = harness->run(config());
    // A single mismatch fails the whole run, even though the other file is fine.
    QCOMPARE(record.result.outcome, RunOutcome::Failed);
    QCOMPARE(record.result.failed, 1);
    QVERIFY(record.lineStartingWith(QStringLiteral("Failed: /growing.log (Size mismatch")).size() > 0);
    // The old copy survives, and no temporary file is left.
    QCOMPARE(readAll(local() + QStringLiteral("/growing.log")), QByteArray("first version\n"));
    QCOMPARE(listTree(local()), (QStringList{"growing.log", "steady.txt"}));

    // The next run lists the new size and fetches the file whole.
    const WorkerRecord next = harness->run(config());
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    QCOMPARE(readAll(local() + QStringLiteral("/growing.log")), QByteArray("second version, and more lines\n"));
}

void TestMirrorRun::stopEndsASlowRunWithinASecond()
{
    for (int i = 0; i < 5; ++i)
        server->addFile(QStringLiteral("/%1.txt").arg(i), "x", fixedTime(i));
    // Each operation takes far longer than the test allows, so only the stop can end the run in
    // time.
    server->setDelay(30000);
    MirrorWorker *worker = harness->worker();
    QElapsedTimer took;
    took.start();
    qint64 stoppedAt = -1;
    // From this thread, as the engine stops a run from its own.
    QTimer::singleShot(300, this, [worker, &took, &stoppedAt] {
        stoppedAt = took.elapsed();
        worker->requestStop(MirrorWorker::kEveryRun);
    });
    const WorkerRecord record = harness->run(config(), 10000);
    QVERIFY(record.finished);
    QVERIFY(stoppedAt >= 0);
    // The run must end less than a second after the stop was asked for; on failure the message
    // gives how many milliseconds it took.
    QVERIFY2(took.elapsed() - stoppedAt < 1000, qPrintable(QString::number(took.elapsed() - stoppedAt)));
    QCOMPARE(record.result.outcome, RunOutcome::Stopped);
    // A run stopped before any file arrived leaves either no local folder or an empty one.
    QVERIFY(!QFileInfo::exists(local()) || listTree(local()).isEmpty());
}

void TestMirrorRun::linksAreToldOncePerRun_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("dry");
    QTest::addColumn<QString>("told");

    // Three links, one in docs and two at the root, named in the warning by sorted path.
    const QStringList three{"z-last", "docs/latest", "a-first"};
    // Five links are more than the warning names: only the first three in sorted order appear,
    // then an ellipsis.
    const QStringList five{"e", "d", "sub/c", "b", "a"};
    for (const bool dry : {false, true}) {
        const char *kind = dry ? "dry run" : "run";
        QTest::addRow("%s, no link", kind) << QStringList() << dry << QString();
        QTest::addRow("%s, three links in two folders", kind)
            << three << dry
            << "Skipped 3 symbolic links on the server (links are not followed): a-first, docs/latest, z-last";
        QTest::addRow("%s, more links than are named", kind)
            << five << dry << "Skipped 5 symbolic links on the server (links are not followed): a, b, d, \u2026";
    }
}

// However many links a server shows, a run (or a dry run) tells of them in
// one warning, with the count and the first few by their path in the job.
void TestMirrorRun::linksAreToldOncePerRun()
{
    QFETCH(QStringList, links);
    QFETCH(bool, dry);
    QFETCH(QString, told);
    server->addFile(QStringLiteral("/docs/readme.txt"), "read me", fixedTime(1));
    server->addFile(QStringLiteral("/sub/kept.txt"), "kept", fixedTime(2));
    for (const QString &link : links)
        server->addLink(QLatin1Char('/') + link);

    const WorkerRecord record = dry ? harness->plan(config()) : harness->run(config());
    QVERIFY2(record.result.ok(), qPrintable(record.result.message));
    // The two regular files download whatever links there are; no link counts as downloaded.
    QCOMPARE(record.result.downloaded, 2);
    const QStringList warned = record.messages(LogLevel::Warning).filter(QStringLiteral("symbolic link"));
    QCOMPARE(warned, told.isEmpty() ? QStringList() : QStringList{told});
}

void TestMirrorRun::stoppedRunCountsWhatItLeftUndone_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("held"); // fetches that last until the stop
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("notDone");

    // Alone, the walk fetches each file as it decides on it: what comes after
    // the file cut off was never decided on and is not counted.
    QTest::newRow("alone, the first file cut off")
        << 1 << QStringList{"a.bin", "b.bin", "c.bin"} << QStringList{"a.bin"} << 0 << 1;
    // a and b finish and c is held: two downloaded and one not done.
    QTest::newRow("alone, the last file cut off")
        << 1 << QStringList{"a.bin", "b.bin", "c.bin"} << QStringList{"c.bin"} << 2 << 1;
    // z/deeper.bin lies in a folder the walk never lists, so it is not counted.
    QTest::newRow("alone, a folder never reached")
        << 1 << QStringList{"a.bin", "z/deeper.bin"} << QStringList{"a.bin"} << 0 << 1;
    // With others beside it the walk decides ahead: both files cut off and
    // those waiting behind them count.
    QTest::newRow("two connections, two cut off, two waiting")
        << 2 << QStringList{"a.bin", "b.bin", "c.bin", "d.bin"} << QStringList{"a.bin", "b.bin"} << 0 << 4;
    // With three sessions, a and b finish beside the held c.
    QTest::newRow("three connections, one cut off, the rest done")
        << 3 << QStringList{"a.bin", "b.bin", "c.bin"} << QStringList{"c.bin"} << 2 << 1;
}

// Every file the run decided to download and did not finish is counted once,
// never as failed.
void TestMirrorRun::stoppedRunCountsWhatItLeftUndone()
{
    QFETCH(int, connections);
    QFETCH(QStringList, files);
    QFETCH(QStringList, held);
    QFETCH(int, downloaded);
    QFETCH(int, notDone);
    for (int i = 0; i < files.size(); ++i)
        server->addFile(QLatin1Char('/') + files.at(i), QByteArray(1000, 'x'), fixedTime(i));
    for (const QString &file : held)
        server->holdFetch(QLatin1Char('/') + file);
    MirrorConfig job = config();
    job.parallelDownloads = connections;
    // Stopped once every held file is on its way and the files that are to
    // be done are in place.
    QSet<QString> started;
    // Records each file that began, so the poll knows when the held fetches are on their way.
    harness->onFileStarted = [&](const QString &file) { started.insert(file); };
    MirrorWorker *worker = harness->worker();
    QTimer poll;
    // Polls every 10 ms; once all held files have started and at least the expected number of
    // files are in place, it asks for the stop and stops polling, so the stop is asked for only
    // once.
    connect(&poll, &QTimer::timeout, this, [&] {
        const bool heldOnTheirWay =
            std::all_of(held.cbegin(), held.cend(), [&](const QString &name) { return started.contains(name); });
        const int inPlace = int(std::count_if(files.cbegin(), files.cend(), [&](const QString &name) {
            return QFileInfo(local() + QLatin1Char('/') + name).isFile();
        }));
        if (heldOnTheirWay && inPlace >= downloaded) {
            worker->requestStop(MirrorWorker::kEveryRun);
            poll.stop();
        }
    });
    poll.start(10);

    const WorkerRecord record = harness->run(job, 20000);
    QVERIFY(record.finished);
    QCOMPARE(record.result.outcome, RunOutcome::Stopped);
    QCOMPARE(record.result.downloaded, downloaded);
    QCOMPARE(record.result.notDone, notDone);
    QCOMPARE(record.result.failed, 0);
    const QString stoppedLine = record.lineStartingWith(QStringLiteral("Stopped after "));
    // The stop line repeats the result's counts, with up to date and deleted at zero.
    QVERIFY2(stoppedLine.contains(QStringLiteral("%1 downloaded, 0 up to date, %2 not done, 0 deleted, 0 failed")
                                      .arg(downloaded)
                                      .arg(notDone)),
             qPrintable(stoppedLine));
    // A stopped run says that it stopped, never that it finished.
    QVERIFY(record.lineStartingWith(QStringLiteral("Finished in ")).isEmpty());
}

void TestMirrorRun::localFolderThatBecameALinkIsRefused()
{
    server->addFile(QStringLiteral("/a.txt"), "a", fixedTime(1));
    server->addFile(QStringLiteral("/sub/b.txt"), "b", fixedTime(2));
    MirrorConfig job = config();
    job.deleteExtraneous = true;
    QVERIFY(harness->run(job).result.ok());

    // Somebody's other folder, and the mirror turned into a link to it.
    const QString other = scratch->path() + QStringLiteral("/other");
    QVERIFY(writeFile(other + QStringLiteral("/precious.txt"), "precious", fixedTime(7)));
    QVERIFY(writeFile(other + QStringLiteral("/sub/mine.txt"), "mine", fixedTime(8)));
    QVERIFY(QDir(local()).removeRecursively());
    // The local path is now a link to other, which holds files the job never made.
    QVERIFY(QFile::link(other, local()));
    const QStringList before = snapshot(other);
    const int loginsBefore = server->count(FakeServer::Operation::Login);

    const WorkerRecord refused = harness->run(job);
    QCOMPARE(refused.result.outcome, RunOutcome::Failed);
    // The failure has its own cause, so a caller can tell it apart from other failures.
    QCOMPARE(refused.result.cause, FailureCause::LocalFolderMoved);
    const QString realOther = QFileInfo(other).canonicalFilePath();
    // The message names both the real folder the link leads to and the configured path.
    QVERIFY2(refused.result.message.contains(realOther) && refused.result.message.contains(local()),
             qPrintable(refused.result.message));
    QCOMPARE(snapshot(other), before);
    // Refused before connecting.
    QCOMPARE(server->count(FakeServer::Operation::Login), loginsBefore);
    // A dry run is refused the same way: its plan would be of another folder.
    QCOMPARE(harness->plan(job).result.cause, FailureCause::LocalFolderMoved);
    // Refusing leaves the memory as it was, so the next run is refused again.
    QCOMPARE(harness->run(job).result.cause, FailureCause::LocalFolderMoved);

    // Accepting lets the run go into the other folder and prune it, which removes precious.txt.
    job.acceptMovedLocalFolder = true;
    const WorkerRecord accepted = harness->run(job);
    QVERIFY2(accepted.result.ok(), qPrintable(accepted.result.message));
    QCOMPARE(readAll(other + QStringLiteral("/a.txt")), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(other + QStringLiteral("/precious.txt")));

    // Accepted once: the next runs go there without being told again.
    job.acceptMovedLocalFolder = false;
    QVERIFY(harness->run(job).result.ok());
}

void TestMirrorRun::firstRunIntoALinkedFolderIsRemembered()
{
    server->addFile(QStringLiteral("/a.txt"), "a", fixedTime(1));
    const QString first = scratch->path() + QStringLiteral("/first");
    const QString second = scratch->path() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    // The very first run goes through a link; that is remembered, not refused.
    QVERIFY(QFile::link(first, local()));
    MirrorConfig job = config();

    QVERIFY(harness->run(job).result.ok());
    QCOMPARE(readAll(first + QStringLiteral("/a.txt")), QByteArray("a"));
    // A second run through the same link finds the same place and succeeds.
    QVERIFY(harness->run(job).result.ok());

    QVERIFY(QFile::remove(local()));
    // Retargeting the link counts as a move, refused before anything is written into second.
    QVERIFY(QFile::link(second, local()));
    const WorkerRecord moved = harness->run(job);
    QCOMPARE(moved.result.cause, FailureCause::LocalFolderMoved);
    QVERIFY(listTree(second).isEmpty());
}

void TestMirrorRun::discardedTimesAreToldOncePerRun()
{
    server->listingHasTimes = false;
    for (int i = 0; i < 3; ++i)
        server->addFile(QStringLiteral("/%1.txt").arg(i), "x", fixedTime(i));
    server->discardAskedTimes(true);

    // Two runs, so the warning must come again in a new run and not only in the first.
    for (int run = 0; run < 2; ++run) {
        const WorkerRecord record = harness->run(config());
        QVERIFY2(record.result.ok(), qPrintable(record.result.message));
        // However many files are affected, the warning comes exactly once per run.
        const QStringList told = record.messages(LogLevel::Warning).filter(QStringLiteral("cannot be its own"));
        QCOMPARE(told.size(), 1);
        // Judged by size alone: the second run fetches nothing again.
        QCOMPARE(record.result.downloaded, run == 0 ? 3 : 0);
    }
}

QTEST_GUILESS_MAIN(TestMirrorRun)
#include "tst_mirrorrun.moc"
