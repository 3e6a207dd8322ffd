#include "mirror/downloadqueue.h"
#include "mirror/transferboard.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

// What a run shows while several connections download at once, and the
// queue they share.
class TestTransferBoard : public QObject
{
    Q_OBJECT

private slots:
    void shownFile_data();
    void shownFile();
    void rateIsTheSum();
    void smallFilesShowARate();
    void runProgress_data();
    void runProgress();
    void runProgressIsToldSparingly();
    void folderCountsFollowTheirTasks();
    void listingsAheadOfTheWalk();
    void waitingConnectionsEndWithTheQueue_data();
    void waitingConnectionsEndWithTheQueue();
};

// Steps: "s<connection>" starts a file named after its connection, "e<c>"
// ends it, "p<c>" reports progress. `shown` is the file shown afterwards
// (as the last view handed out), `switched` whether the last step changed it.
void TestTransferBoard::shownFile_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("lastStepShows");

    QTest::newRow("one file") << QStringList{"s1", "p1"} << "f1" << true;
    QTest::newRow("the latest start is shown") << QStringList{"s1", "s2", "p2"} << "f2" << true;
    QTest::newRow("progress of a file not shown stays hidden") << QStringList{"s1", "s2", "p1"} << "f2" << false;
    QTest::newRow("its end shows the newest still going") << QStringList{"s1", "s2", "s3", "e3"} << "f2" << true;
    QTest::newRow("the end of a hidden file changes nothing") << QStringList{"s1", "s2", "e1"} << "f2" << false;
    QTest::newRow("the last end leaves nothing to show") << QStringList{"s1", "e1"} << "f1" << false;
    QTest::newRow("a connection's next file replaces its last") << QStringList{"s1", "s2", "s1", "e1"} << "f2" << true;
}

void TestTransferBoard::shownFile()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    QFETCH(bool, lastStepShows);

    TransferBoard board([] { return qint64(0); });
    QString lastShown;
    bool lastShows = false;
    for (const QString &step : steps) {
        const int connection = step.mid(1).toInt();
        TransferBoard::View view;
        switch (step.at(0).toLatin1()) {
        case 's':
            view = board.started(connection, QStringLiteral("f%1").arg(connection), 100);
            lastShows = true;
            break;
        case 'e':
            lastShows = board.ended(connection, &view);
            break;
        default:
            lastShows = board.advanced(connection, 10, &view);
            if (lastShows)
                QCOMPARE(view.done, qint64(10));
            break;
        }
        if (lastShows && !view.file.isEmpty())
            lastShown = view.file;
    }
    QCOMPARE(lastShown, shown);
    QCOMPARE(lastShows, lastStepShows);
}

void TestTransferBoard::rateIsTheSum()
{
    qint64 now = 1000;
    TransferBoard board([&now] { return now; });
    TransferBoard::View view;
    board.started(1, QStringLiteral("a"), 1 << 20);
    board.started(2, QStringLiteral("b"), 1 << 20);
    double rate = 0;
    now += 100;
    board.advanced(1, 30000, &view);
    board.advanced(2, 20000, &view);
    QVERIFY(!board.rateDue(false, &rate)); // too early for a sample
    now += 150;
    board.advanced(1, 60000, &view);
    QVERIFY(board.rateDue(false, &rate));
    // 60 000 + 20 000 bytes in 250 ms, over both connections.
    QCOMPARE(rate, 320000.0);
    // The next sample counts only what came since.
    now += 500;
    board.advanced(2, 70000, &view);
    QVERIFY(board.rateDue(false, &rate));
    QCOMPARE(rate, 100000.0);
}

void TestTransferBoard::smallFilesShowARate()
{
    qint64 now = 0;
    TransferBoard board([&now] { return now; });
    TransferBoard::View view;
    double rate = 0;
    // A file of 8 KB in 20 ms is too little to judge by ...
    board.started(1, QStringLiteral("a"), 8000);
    now += 20;
    board.advanced(1, 8000, &view);
    board.ended(1, &view);
    QVERIFY(!board.rateDue(true, &rate));
    // ... but a few of them are.
    for (int i = 0; i < 4; ++i) {
        board.started(1, QStringLiteral("b"), 8000);
        now += 20;
        board.advanced(1, 8000, &view);
        board.ended(1, &view);
    }
    QVERIFY(board.rateDue(true, &rate));
    QCOMPARE(rate, 40000.0 * 1000.0 / 100.0);
    // After an idle pause the rate starts afresh instead of averaging it in.
    now += 5000;
    board.started(1, QStringLiteral("c"), 1 << 20);
    now += 250;
    board.advanced(1, 100000, &view);
    QVERIFY(board.rateDue(false, &rate));
    QCOMPARE(rate, 400000.0);
}

// Steps: "d<size>" the walk decides a file, "s<c>:<size>" connection c
// starts a file of that listed size, "p<c>:<bytes>" it has received so many,
// "e<c>" it ended downloaded, "f<c>" failed, "u<c>" unfinished (back in
// line), "w" the walk finished.
void TestTransferBoard::runProgress_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("filesDone");
    QTest::addColumn<int>("filesDecided");
    QTest::addColumn<qint64>("bytesDone");
    QTest::addColumn<qint64>("bytesDecided");
    QTest::addColumn<bool>("walkFinished");

    QTest::newRow("decided, nothing fetched") << QStringList{"d100", "d50"} << 0 << 2 << qint64(0) << qint64(150) << false;
    QTest::newRow("in flight counts") << QStringList{"d100", "d50", "s1:100", "p1:40"} << 0 << 2 << qint64(40)
                                      << qint64(150) << false;
    QTest::newRow("two connections") << QStringList{"d100", "d50", "s1:100", "s2:50", "p1:40", "p2:10"} << 0 << 2
                                     << qint64(50) << qint64(150) << false;
    QTest::newRow("done counts its listed size")
        << QStringList{"d100", "d50", "s1:100", "p1:100", "e1", "w"} << 1 << 2 << qint64(100) << qint64(150) << true;
    // A file that grew on the server is not counted past its listed size.
    QTest::newRow("no more than listed") << QStringList{"d100", "s1:100", "p1:180"} << 0 << 1 << qint64(100)
                                         << qint64(100) << false;
    QTest::newRow("a failed file leaves the totals")
        << QStringList{"d100", "d50", "s1:100", "p1:30", "f1", "w"} << 0 << 1 << qint64(0) << qint64(50) << true;
    QTest::newRow("an unfinished file stays to be fetched")
        << QStringList{"d100", "s1:100", "p1:30", "u1"} << 0 << 1 << qint64(0) << qint64(100) << false;
    QTest::newRow("a restart counts from where it is") << QStringList{"d100", "s1:100", "p1:60", "p1:10"} << 0 << 1
                                                       << qint64(10) << qint64(100) << false;
    QTest::newRow("zero-byte files") << QStringList{"d0", "d0", "s1:0", "e1", "s1:0", "e1", "w"} << 2 << 2
                                     << qint64(0) << qint64(0) << true;
    QTest::newRow("size not listed") << QStringList{"d-1", "s1:-1", "p1:70"} << 0 << 1 << qint64(0) << qint64(0)
                                     << false;
}

void TestTransferBoard::runProgress()
{
    QFETCH(QStringList, steps);
    QFETCH(int, filesDone);
    QFETCH(int, filesDecided);
    QFETCH(qint64, bytesDone);
    QFETCH(qint64, bytesDecided);
    QFETCH(bool, walkFinished);

    TransferBoard board([] { return qint64(0); });
    for (const QString &step : steps) {
        const QStringList parts = step.mid(1).split(QLatin1Char(':'));
        const qint64 number = parts.first().toLongLong();
        const qint64 argument = parts.size() > 1 ? parts.at(1).toLongLong() : 0;
        TransferBoard::View view;
        switch (step.at(0).toLatin1()) {
        case 'd':
            board.decided(number);
            break;
        case 's':
            board.started(int(number), QStringLiteral("f%1").arg(number), argument);
            break;
        case 'p':
            board.advanced(int(number), argument, &view);
            break;
        case 'e':
            board.ended(int(number), &view, TransferBoard::Ending::Downloaded);
            break;
        case 'f':
            board.ended(int(number), &view, TransferBoard::Ending::Failed);
            break;
        case 'u':
            board.ended(int(number), &view, TransferBoard::Ending::Unfinished);
            break;
        case 'w':
            board.walkFinished();
            break;
        default:
            QFAIL(qPrintable(step));
        }
    }
    const RunProgress progress = board.runProgress();
    QCOMPARE(progress.filesDone, filesDone);
    QCOMPARE(progress.filesDecided, filesDecided);
    QCOMPARE(progress.bytesDone, bytesDone);
    QCOMPARE(progress.bytesDecided, bytesDecided);
    QCOMPARE(progress.walkFinished, walkFinished);
}

// A walk deciding thousands of files must not send thousands of reports;
// what finishes the run is told at once.
void TestTransferBoard::runProgressIsToldSparingly()
{
    qint64 nowMs = 1000;
    TransferBoard board([&nowMs] { return nowMs; });
    RunProgress told;
    board.decided(10);
    QVERIFY(board.runProgressDue(false, &told));
    QCOMPARE(told.filesDecided, 1);
    board.decided(10);
    QVERIFY(!board.runProgressDue(false, &told));
    nowMs += 100;
    QVERIFY(board.runProgressDue(false, &told));
    QCOMPARE(told.filesDecided, 2);
    // The walk's end is news whenever it comes.
    board.walkFinished();
    QVERIFY(board.runProgressDue(true, &told));
    QVERIFY(told.walkFinished);
    // So is the end of the last download, even right after.
    TransferBoard::View view;
    board.started(1, QStringLiteral("a"), 10);
    QVERIFY(!board.runProgressDue(false, &told));
    board.ended(1, &view, TransferBoard::Ending::Downloaded);
    QVERIFY(!board.runProgressDue(false, &told));
    board.started(1, QStringLiteral("b"), 10);
    board.ended(1, &view, TransferBoard::Ending::Downloaded);
    QVERIFY(board.runProgressDue(false, &told));
    QCOMPARE(told.filesDone, 2);
    QCOMPARE(told.bytesDone, qint64(20));
}

void TestTransferBoard::folderCountsFollowTheirTasks()
{
    DownloadQueue queue;
    for (int i = 0; i < 3; ++i)
        queue.push(DownloadTask{RemoteEntry(), QString(), QStringLiteral("/a/%1").arg(i), QString(), TransferReason::New, 1});
    queue.push(DownloadTask{RemoteEntry(), QString(), QStringLiteral("/b/0"), QString(), TransferReason::New, 2});
    QCOMPARE(queue.outstanding(1), 3);
    QCOMPARE(queue.outstanding(2), 1);

    DownloadTask task;
    QVERIFY(queue.tryTake(task));
    QCOMPARE(task.remotePath, QStringLiteral("/a/0"));
    // A task whose connection ended is still the folder's, and first in line.
    queue.putBack(task);
    QCOMPARE(queue.outstanding(1), 3);
    QVERIFY(queue.tryTake(task));
    QCOMPARE(task.remotePath, QStringLiteral("/a/0"));
    queue.finish(DownloadReport{1, true, 5});
    QCOMPARE(queue.outstanding(1), 2);
    QVERIFY(!queue.idle());
    while (queue.tryTake(task))
        queue.finish(DownloadReport{task.folder, false, 0});
    QCOMPARE(queue.outstanding(1), 0);
    QCOMPARE(queue.outstanding(2), 0);
    QVERIFY(queue.idle());
    const QList<DownloadReport> reports = queue.takeReports();
    QCOMPARE(reports.size(), 4);
    QCOMPARE(reports.first().bytes, qint64(5));
    QVERIFY(queue.takeReports().isEmpty());
}

void TestTransferBoard::listingsAheadOfTheWalk()
{
    DownloadQueue queue;
    const auto never = [] { return false; };
    queue.startListings(QStringLiteral("/"), 64, 3, 1000);
    queue.planListings(QStringLiteral("/"), {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"),
                                             QStringLiteral("/d")});

    // A listing comes before any download.
    queue.push(DownloadTask{RemoteEntry(), QString(), QStringLiteral("/x"), QString(), TransferReason::New, 1});
    ConnectionWork work;
    QVERIFY(queue.take(work));
    QVERIFY(work.isListing);
    QCOMPARE(work.folder, QStringLiteral("/a"));

    // Nobody has taken /b yet: the walk lists it itself, and nobody else will.
    FolderListing listing;
    QVERIFY(!queue.claimListing(QStringLiteral("/b"), listing, never));
    QVERIFY(queue.take(work));
    QCOMPARE(work.folder, QStringLiteral("/c"));
    QVERIFY(queue.take(work));
    QCOMPARE(work.folder, QStringLiteral("/d"));

    // /a is in progress: the walk waits for it and takes what was listed.
    RemoteEntry listed;
    listed.name = QStringLiteral("file.txt");
    const QDateTime listedAt = QDateTime::currentDateTimeUtc().addSecs(-5);
    std::thread connection([&queue, listed, listedAt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queue.deliverListing(QStringLiteral("/a"), true, FolderListing{{listed}, listedAt});
    });
    QVERIFY(queue.claimListing(QStringLiteral("/a"), listing, never));
    connection.join();
    QCOMPARE(listing.entries.size(), 1);
    QCOMPARE(listing.entries.first().name, QStringLiteral("file.txt"));
    QCOMPARE(listing.listedAt, listedAt);

    // A failed listing is the walk's to make again.
    queue.deliverListing(QStringLiteral("/c"), false, {});
    QVERIFY(!queue.claimListing(QStringLiteral("/c"), listing, never));

    // Then the download.
    QVERIFY(queue.take(work));
    QVERIFY(!work.isListing);
    QCOMPARE(work.download.remotePath, QStringLiteral("/x"));

    // The end of the run ends the wait for a listing in progress; the wait
    // may ask the queue itself whether it ended.
    std::thread ending([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queue.abort();
    });
    QVERIFY(!queue.claimListing(QStringLiteral("/d"), listing, [&queue] { return queue.aborted(); }));
    ending.join();
}

void TestTransferBoard::waitingConnectionsEndWithTheQueue_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("tasksTaken");
    // Closing lets the connections take what is left; aborting ends them at once.
    QTest::newRow("closed") << false << 2;
    QTest::newRow("aborted") << true << 0;
}

void TestTransferBoard::waitingConnectionsEndWithTheQueue()
{
    QFETCH(bool, abort);
    QFETCH(int, tasksTaken);

    DownloadQueue queue;
    std::atomic<int> taken{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> connections;
    std::atomic<bool> go{false};
    for (int i = 0; i < 3; ++i) {
        connections.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            ConnectionWork work;
            while (queue.take(work))
                ++taken;
            ++ended;
        });
    }
    queue.push(DownloadTask{});
    queue.push(DownloadTask{});
    if (abort)
        queue.abort();
    else
        queue.close();
    go = true;
    for (std::thread &connection : connections)
        connection.join();
    QCOMPARE(ended.load(), 3);
    QCOMPARE(taken.load(), tasksTaken);
}

QTEST_GUILESS_MAIN(TestTransferBoard)
#include "tst_transferboard.moc"
