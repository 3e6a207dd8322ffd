/*
 * Tests that a ListingMemory saved to a file gives back a remembered modification time only when a
 * later listing still agrees with the remembered one. Each test fills one memory with remember,
 * saves it, and loads a fresh memory from the same path with an origin string. knownTime then
 * answers for a path and its current entry, and an invalid QDateTime means unknown. The cases
 * cover size, listed stamp, how long before the listing the time lies, another origin, and a
 * hand-written file with damaged lines.
 */
#include "mirror/listingmemory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The origin is stored in the file and checked on load; a memory loaded with any other origin
// ignores the stored entries.
const QString kOrigin = QStringLiteral("ftp.example.com:21 anonymous /pub");
const QDateTime kListedAt(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
constexpr quint32 kStamp = 0x80a10000u | 2024u; // what "Jan 01 2024" gives

// Every entry is named a.txt, so the path passed alongside is what tells files apart, as the
// /pub/b.txt lookup shows; modified is left invalid by default, as for a listing that gives no
// time.
RemoteEntry listed(qint64 size, quint32 stamp, const QDateTime &modified = QDateTime())
{
    RemoteEntry entry;
    entry.name = QStringLiteral("a.txt");
    entry.size = size;
    entry.listedStamp = stamp;
    entry.modified = modified;
    return entry;
}

} // namespace

class TestListingMemory : public QObject
{
    Q_OBJECT

private slots:
    void knownTime_data();
    void knownTime();
    void anotherOriginIsIgnored();
    void unreadableLinesAreSkipped();

private:
    QTemporaryDir m_dir;
};

void TestListingMemory::knownTime_data()
{
    QTest::addColumn<qint64>("sizeNow");
    QTest::addColumn<quint32>("stampNow");
    QTest::addColumn<qint64>("secondsBeforeListing"); // of the time learnt
    QTest::addColumn<bool>("known");

    QTest::newRow("same size and field, time long before") << qint64(3) << kStamp << qint64(86400) << true;
    // At 3601 seconds the time is accepted, one second past the 3600 that is refused below.
    QTest::newRow("just over the hour") << qint64(3) << kStamp << qint64(3601) << true;
    // The file may have changed again within the same minute after the
    // listing, or the server's clock may run ahead of ours.
    QTest::newRow("within the hour before the listing") << qint64(3) << kStamp << qint64(3600) << false;
    QTest::newRow("time after the listing") << qint64(3) << kStamp << qint64(-60) << false;
    // Each of these rows differs from the remembered entry in one way only, with the learnt time a
    // full day before the listing.
    QTest::newRow("another size") << qint64(4) << kStamp << qint64(86400) << false;
    QTest::newRow("another field") << qint64(3) << (kStamp + 1) << qint64(86400) << false;
    QTest::newRow("no field now") << qint64(3) << quint32(0) << qint64(86400) << false;
    QTest::newRow("size unknown now") << qint64(-1) << kStamp << qint64(86400) << false;
}

void TestListingMemory::knownTime()
{
    QFETCH(qint64, sizeNow);
    QFETCH(quint32, stampNow);
    QFETCH(qint64, secondsBeforeListing);
    QFETCH(bool, known);
    // Each data row gets its own file, named by its tag, so rows never read another row's memory.
    const QString path = m_dir.filePath(QStringLiteral("memory-%1.tsv").arg(QTest::currentDataTag()));
    const QDateTime learnt = kListedAt.addSecs(-secondsBeforeListing);
    {
        ListingMemory first;
        first.load(path, kOrigin);
        first.remember(QStringLiteral("/pub/a.txt"), listed(3, kStamp, learnt), kListedAt);
        QVERIFY(first.save());
    }
    // The saved file must not be readable by group or others.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    ListingMemory next;
    next.load(path, kOrigin);
    QCOMPARE(next.knownTime(QStringLiteral("/pub/a.txt"), listed(sizeNow, stampNow)), known ? learnt : QDateTime());
    // A path that was never remembered gives no time, even with a matching entry.
    QVERIFY(!next.knownTime(QStringLiteral("/pub/b.txt"), listed(3, kStamp)).isValid());
}

void TestListingMemory::anotherOriginIsIgnored()
{
    const QString path = m_dir.filePath(QStringLiteral("origin.tsv"));
    ListingMemory first;
    first.load(path, kOrigin);
    first.remember(QStringLiteral("/pub/a.txt"), listed(3, kStamp, kListedAt.addDays(-1)), kListedAt);
    QVERIFY(first.save());

    ListingMemory sameOrigin;
    sameOrigin.load(path, kOrigin);
    QVERIFY(sameOrigin.knownTime(QStringLiteral("/pub/a.txt"), listed(3, kStamp)).isValid());
    ListingMemory otherServer;
    // Only the origin differs; the path and the entry are the same as in the lookup that succeeds.
    otherServer.load(path, QStringLiteral("other.example.com:21 anonymous /pub"));
    QVERIFY(!otherServer.knownTime(QStringLiteral("/pub/a.txt"), listed(3, kStamp)).isValid());
}

void TestListingMemory::unreadableLinesAreSkipped()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.tsv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qint64 learnt = kListedAt.addDays(-1).toMSecsSinceEpoch();
    const qint64 at = kListedAt.toMSecsSinceEpoch();
    // A header line and the origin come first, then tab-separated lines: size, stamp, learnt and
    // listed times in milliseconds, and the path.
    file.write("skerrypull listing memory 1\n" + kOrigin.toUtf8() + "\n");
    // The stamp field is not a number, so this whole line must be skipped.
    file.write("3\tx\t" + QByteArray::number(learnt) + "\t" + QByteArray::number(at) + "\t/pub/bad.txt\n");
    // Too few fields for an entry.
    file.write("only\ttwo\n");
    // The path holds a tab, so everything after the fourth tab must be taken as the path, and the
    // line must still load.
    file.write("3\t" + QByteArray::number(kStamp) + "\t" + QByteArray::number(learnt) + "\t" + QByteArray::number(at)
               + "\t/pub/with\ttab.txt\n");
    file.close();

    ListingMemory memory;
    memory.load(path, kOrigin);
    QVERIFY(!memory.knownTime(QStringLiteral("/pub/bad.txt"), listed(3, kStamp)).isValid());
    // A loaded time comes back as UTC milliseconds, equal to the one written.
    QCOMPARE(memory.knownTime(QStringLiteral("/pub/with\ttab.txt"), listed(3, kStamp)),
             QDateTime::fromMSecsSinceEpoch(learnt, Qt::UTC));
}

QTEST_GUILESS_MAIN(TestListingMemory)
#include "tst_listingmemory.moc"
