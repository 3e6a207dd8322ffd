/*
 * Tests LeftoverDownloads, which decides which partial downloads in a folder may be continued.
 * rule() checks the decision for one file: a leftover goes on only if its name is in our spelling
 * and carries exactly the listed size and time, and its size on disk lies between 1 and the listed
 * size. sort walks a folder against a remote listing and a predicate naming the entries the run
 * downloads, and returns the kept and the stale paths without touching any file. adopt then hands
 * out a PartFile for a kept leftover once, by target path, after checking the file again as it is
 * at that moment.
 */
#include "remote/leftoverdownloads.h"
#include "remote/partfile.h"
#include "remote/partname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fixed UTC listing time shared by every row, so composed names and listings agree to the
// millisecond unless a row shifts it on purpose.
const QDateTime kListed(QDate(2024, 3, 14), QTime(9, 30, 0), Qt::UTC);

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An unreadable or missing file reads as an empty array, so a comparison against expected content
// also fails when the file is gone.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a listing entry; the time defaults to kListed, so most entries match leftovers composed
// with it.
RemoteEntry fileEntry(const QString &name, qint64 size, const QDateTime &time = kListed)
{
    RemoteEntry entry;
    entry.name = name;
    entry.size = size;
    entry.modified = time;
    return entry;
}

// The name a download of target listed with size and time gets.
QString leftoverName(const QString &target, qint64 size, const QDateTime &time, const char *random)
{
    // The random part is passed in so that each test knows the exact name its leftover gets.
    return PartName::compose(target, size, time, QString::fromLatin1(random));
}

// Reduces paths to file names and sorts them, so comparisons depend neither on the folder path nor
// on the order sort returns them in.
QStringList namesOf(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    names.sort();
    return names;
}

} // namespace

class TestLeftoverDownloads : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void sortsAFolder();
    void keepsOnlyForFilesTheRunDownloads();
    void adoptsWhatWasKeptOnce();
    void adoptionJudgesTheFileAsItIsNow();
};

// Every row uses the same leftover, composed for movie.mkv with size 1000 and kListed, and changes
// one thing about the disk or the listing.
void TestLeftoverDownloads::rule_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<QString>("target");
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<QDateTime>("listedTime");
    QTest::addColumn<bool>("resumes");

    const QString movie = leftoverName(QStringLiteral("movie.mkv"), 1000, kListed, "0a1b2c3d");
    QTest::newRow("the same file") << movie << qint64(400) << "movie.mkv" << qint64(1000) << kListed << true;
    QTest::newRow("all of it") << movie << qint64(1000) << "movie.mkv" << qint64(1000) << kListed << true;
    QTest::newRow("one byte") << movie << qint64(1) << "movie.mkv" << qint64(1000) << kListed << true;
    // Together with the rows around it this fixes the bound: 0 bytes on disk and 1001 bytes do not
    // resume, while 1 and 1000 do, so 1 <= onDisk <= listedSize.
    QTest::newRow("nothing of it") << movie << qint64(0) << "movie.mkv" << qint64(1000) << kListed << false;
    QTest::newRow("more than all of it") << movie << qint64(1001) << "movie.mkv" << qint64(1000) << kListed << false;
    QTest::newRow("another size") << movie << qint64(400) << "movie.mkv" << qint64(1001) << kListed << false;
    QTest::newRow("a second later") << movie << qint64(400) << "movie.mkv" << qint64(1000) << kListed.addSecs(1)
                                    << false;
    // One millisecond off is enough to refuse, since the composed name carries milliseconds.
    QTest::newRow("a millisecond later") << movie << qint64(400) << "movie.mkv" << qint64(1000)
                                         << kListed.addMSecs(1) << false;
    QTest::newRow("the same moment elsewhere")
        << movie << qint64(400) << "movie.mkv" << qint64(1000) << kListed.toOffsetFromUtc(3600) << true;
    // A listing with no valid time, or a size of -1, never lets a leftover go on.
    QTest::newRow("listed without a time") << movie << qint64(400) << "movie.mkv" << qint64(1000) << QDateTime()
                                           << false;
    QTest::newRow("listed without a size") << movie << qint64(400) << "movie.mkv" << qint64(-1) << kListed << false;
    QTest::newRow("another file") << movie << qint64(400) << "movie.avi" << qint64(1000) << kListed << false;
    // Without size and time in the name there is nothing to hold against the listing, so this
    // leftover does not resume; the name in the next row is not in our spelling at all.
    QTest::newRow("an older version's") << "movie.mkv.skerrypull-0a1b2c3d.part" << qint64(400) << "movie.mkv"
                                        << qint64(1000) << kListed << false;
    QTest::newRow("someone else's") << "movie.mkv.part" << qint64(400) << "movie.mkv" << qint64(1000) << kListed
                                    << false;
}

void TestLeftoverDownloads::rule()
{
    QFETCH(QString, leftover);
    QFETCH(qint64, onDisk);
    QFETCH(QString, target);
    QFETCH(qint64, listedSize);
    QFETCH(QDateTime, listedTime);
    QFETCH(bool, resumes);
    QCOMPARE(LeftoverDownloads::resumes(PartName(leftover), onDisk, target, listedSize, listedTime), resumes);
}

// Lays out one leftover of each kind in a folder and sorts it with a predicate that wants every
// entry. Of the two leftovers for movie.mkv with the listed size and time, only the one with more
// bytes on disk (8 against 4) is kept and the other is stale. Names made for another size or time,
// with no listing, for a target no longer listed, or that are symbolic links are stale too. Names
// not in our spelling and a name that is itself in the listing appear in neither list.
void TestLeftoverDownloads::sortsAFolder()
{
    QTemporaryDir folder;
    const auto at = [&folder](const QString &name) { return folder.filePath(name); };
    const QString smaller = leftoverName(QStringLiteral("movie.mkv"), 100, kListed, "aaaaaaaa");
    const QString larger = leftoverName(QStringLiteral("movie.mkv"), 100, kListed, "bbbbbbbb");
    const QString otherSize = leftoverName(QStringLiteral("movie.mkv"), 99, kListed, "cccccccc");
    const QString otherTime = leftoverName(QStringLiteral("a.bin"), 10, kListed.addSecs(-60), "dddddddd");
    const QString older = QStringLiteral("a.bin.skerrypull-eeeeeeee.part");
    const QString gone = leftoverName(QStringLiteral("gone.bin"), 10, kListed, "ffffffff");
    const QString linked = leftoverName(QStringLiteral("b.bin"), 10, kListed, "gggggggg");
    // A server file of the same name and listing as a leftover would have.
    const QString served = leftoverName(QStringLiteral("c.bin"), 10, kListed, "hhhhhhhh");
    QVERIFY(writeFile(at(smaller), "0123"));
    QVERIFY(writeFile(at(larger), "01234567"));
    QVERIFY(writeFile(at(otherSize), "01"));
    QVERIFY(writeFile(at(otherTime), "01"));
    QVERIFY(writeFile(at(older), "01"));
    QVERIFY(writeFile(at(gone), "01"));
    QVERIFY(writeFile(at(served), "served"));
    QVERIFY(writeFile(at(QStringLiteral("victim")), "precious"));
    QVERIFY(QFile::link(at(QStringLiteral("victim")), at(linked)));
    QVERIFY(writeFile(at(QStringLiteral("movie.mkv.part")), "someone else's"));
    QVERIFY(writeFile(at(QStringLiteral("x.skerrypull-SHOUTING.part")), "not our spelling"));

    const QList<RemoteEntry> listed = {fileEntry(QStringLiteral("movie.mkv"), 100),
                                       fileEntry(QStringLiteral("a.bin"), 10),
                                       fileEntry(QStringLiteral("b.bin"), 10),
                                       fileEntry(QStringLiteral("c.bin"), 10),
                                       fileEntry(served, 6)};
    LeftoverDownloads leftovers;
    const LeftoverDownloads::Sorting sorting =
        leftovers.sort(folder.path(), listed, [](const RemoteEntry &) { return true; });

    // kept holds full paths, not bare names.
    QCOMPARE(sorting.kept, QStringList{at(larger)});
    QStringList stale{smaller, otherSize, otherTime, older, gone, linked};
    stale.sort();
    QCOMPARE(namesOf(sorting.stale), stale);
    // The sorting only says: nothing is removed or changed.
    QCOMPARE(readFile(at(smaller)), QByteArray("0123"));
    QCOMPARE(readFile(at(served)), QByteArray("served"));
    QCOMPARE(readFile(at(QStringLiteral("victim"))), QByteArray("precious"));
}

// A leftover whose target the predicate does not want is stale even though it would otherwise
// resume, and it cannot be adopted afterwards.
void TestLeftoverDownloads::keepsOnlyForFilesTheRunDownloads()
{
    QTemporaryDir folder;
    const QString upToDate = leftoverName(QStringLiteral("done.bin"), 10, kListed, "aaaaaaaa");
    const QString wanted = leftoverName(QStringLiteral("wanted.bin"), 10, kListed, "bbbbbbbb");
    QVERIFY(writeFile(folder.filePath(upToDate), "01"));
    QVERIFY(writeFile(folder.filePath(wanted), "01"));
    const QList<RemoteEntry> listed = {fileEntry(QStringLiteral("done.bin"), 10),
                                       fileEntry(QStringLiteral("wanted.bin"), 10)};
    LeftoverDownloads leftovers;
    QStringList asked;
    const LeftoverDownloads::Sorting sorting =
        leftovers.sort(folder.path(), listed, [&asked](const RemoteEntry &entry) {
            asked.append(entry.name);
            return entry.name == QLatin1String("wanted.bin");
        });
    QCOMPARE(namesOf(sorting.kept), QStringList{wanted});
    QCOMPARE(namesOf(sorting.stale), QStringList{upToDate});
    // Asked only of the files a leftover could go on with.
    asked.sort();
    // The predicate was asked about done.bin as well, whose leftover then ended up stale, so it is
    // asked only once name, size and time match.
    QCOMPARE(asked, (QStringList{"done.bin", "wanted.bin"}));
    QVERIFY(!leftovers.adopt(folder.filePath(QStringLiteral("done.bin")), 10, kListed));
}

// adopt returns nothing before a sort has kept anything, matches a kept leftover by the target's
// cleaned path, and hands it out only once. The five bytes on disk plus five written reach the
// listed 10, so finishDownload moves the leftover into the target.
void TestLeftoverDownloads::adoptsWhatWasKeptOnce()
{
    QTemporaryDir folder;
    const QString kept = leftoverName(QStringLiteral("movie.mkv"), 10, kListed, "aaaaaaaa");
    QVERIFY(writeFile(folder.filePath(kept), "01234"));
    const QString target = folder.filePath(QStringLiteral("movie.mkv"));
    LeftoverDownloads leftovers;
    // Nothing is taken up that the walk has not kept.
    QVERIFY(!leftovers.adopt(target, 10, kListed));
    leftovers.sort(folder.path(), {fileEntry(QStringLiteral("movie.mkv"), 10)}, [](const RemoteEntry &) { return true; });

    std::unique_ptr<PartFile> part = leftovers.adopt(QDir(folder.path()).filePath(QStringLiteral("./movie.mkv")), 10,
                                                     kListed);
    QVERIFY(part);
    QCOMPARE(part->path(), folder.filePath(kept));
    QCOMPARE(part->sizeOnDisk(), qint64(5));
    QVERIFY(part->write("56789"));
    QString timeWarning;
    QVERIFY2(part->finishDownload(QStringLiteral("/movie.mkv"), 10, kListed, timeWarning),
             qPrintable(part->errorString()));
    QCOMPARE(readFile(target), QByteArray("0123456789"));
    // Already taken up once, the same target gets nothing on a second call.
    QVERIFY(!leftovers.adopt(target, 10, kListed));
}

// After the sort kept the leftover, the file grows to 13 bytes, past the listed 10, so adopt
// refuses it when asked.
void TestLeftoverDownloads::adoptionJudgesTheFileAsItIsNow()
{
    QTemporaryDir folder;
    const QString kept = leftoverName(QStringLiteral("movie.mkv"), 10, kListed, "aaaaaaaa");
    QVERIFY(writeFile(folder.filePath(kept), "01234"));
    const QString target = folder.filePath(QStringLiteral("movie.mkv"));
    LeftoverDownloads leftovers;
    leftovers.sort(folder.path(), {fileEntry(QStringLiteral("movie.mkv"), 10)}, [](const RemoteEntry &) { return true; });
    // Grown past the listed size since the walk saw it.
    QVERIFY(writeFile(folder.filePath(kept), "0123456789ABC"));
    QVERIFY(!leftovers.adopt(target, 10, kListed));
    // Left as it is, for the next walk to judge.
    QCOMPARE(readFile(folder.filePath(kept)), QByteArray("0123456789ABC"));
}

QTEST_GUILESS_MAIN(TestLeftoverDownloads)
#include "tst_leftoverdownloads.moc"
