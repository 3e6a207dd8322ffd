// Counting what a local folder holds before a run would delete it.

#include "model/localfoldertally.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates any missing parent folders first, so nested paths such as "sub/deeper/.c" need no
// separate setup, then fills the file with size bytes of 'x'; returns false if either step fails
// or fewer bytes than size were written.
bool writeFile(const QString &path, qint64 size)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(int(size), 'x')) == size;
}

} // namespace

class TestLocalFolderTally : public QObject
{
    Q_OBJECT

private slots:
    void countsWithoutFollowingLinks_data();
    void countsWithoutFollowingLinks();
};

void TestLocalFolderTally::countsWithoutFollowingLinks_data()
{
    QTest::addColumn<QStringList>("files"); // "path:size" under the folder
    QTest::addColumn<QStringList>("links"); // "link:target", the target outside when it starts with "/"
    QTest::addColumn<int>("limit");
    // Expected file count; the trailing underscore keeps it apart from the "files" column of
    // paths.
    QTest::addColumn<int>("files_");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QStringList{} << QStringList{} << 100 << 0 << qint64(0) << true << "0 files, 0 B";
    QTest::newRow("one file") << QStringList{"a.txt:19"} << QStringList{} << 100 << 1 << qint64(19) << true
                              << "1 file, 19 B";
    // Sizes add up to 1000 + 2000 + 48576 = 51576 bytes, and 51576 / 1024 = 50.37, shown rounded
    // to one decimal as 50.4 KB; the dot file two levels down shows that hidden and nested entries
    // both count.
    QTest::newRow("nested and hidden")
        << QStringList{"a:1000", "sub/b:2000", "sub/deeper/.c:48576"} << QStringList{} << 100 << 3
        << qint64(51576) << true << "3 files, 50.4 KB";
    // The two links count as entries, giving 1 + 2 = 3 files, but their targets (the 1 MiB file
    // and the 5 × 4096-byte tree) add nothing, so bytes stay at the 10 of "a".
    QTest::newRow("links counted, never followed")
        << QStringList{"a:10"} << QStringList{"to-big-file:/big", "to-big-tree:/tree"} << 100 << 3 << qint64(10)
        << true << "3 files, 10 B";
    // With five one-byte files and a limit of 3, counting stops after three, so the tally is
    // incomplete and its text says "more than" together with the bytes seen so far.
    QTest::newRow("stops at the limit")
        << QStringList{"1:1", "2:1", "3:1", "4:1", "5:1"} << QStringList{} << 3 << 3 << qint64(3) << false
        << "more than 3 files, 3 B so far";
}

void TestLocalFolderTally::countsWithoutFollowingLinks()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(int, limit);
    QFETCH(int, files_);
    QFETCH(qint64, bytes);
    QFETCH(bool, complete);
    QFETCH(QString, text);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The tallied folder is a child of the temporary root, so "big" and "tree" sit beside it,
    // outside what is counted.
    const QString folder = root.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(folder));
    // Outside the folder: a big file and a tree that links may lead to.
    QVERIFY(writeFile(root.filePath(QStringLiteral("big")), 1 << 20));
    for (int i = 0; i < 5; ++i)
        QVERIFY(writeFile(root.filePath(QStringLiteral("tree/%1").arg(i)), 4096));
    for (const QString &file : files) {
        const QStringList parts = file.split(QLatin1Char(':'));
        QVERIFY(writeFile(folder + QLatin1Char('/') + parts.at(0), parts.at(1).toLongLong()));
    }
    for (const QString &link : links) {
        const QStringList parts = link.split(QLatin1Char(':'));
        // QFile::link takes the target first and the link's path second; the target is root.path()
        // plus the part after the colon, so "/big" points at the big file beside the folder.
        QVERIFY(QFile::link(root.path() + parts.at(1), folder + QLatin1Char('/') + parts.at(0)));
    }

    // The third argument is matched below against names.size(): the tally keeps at most 2 names,
    // fewer when fewer files were counted.
    const LocalFolderTally tally = LocalFolderTally::of(folder, limit, 2);
    QCOMPARE(tally.files, files_);
    QCOMPARE(tally.bytes, bytes);
    QCOMPARE(tally.complete, complete);
    QCOMPARE(tally.text(), text);
    QCOMPARE(tally.names.size(), qMin(2, files_));
    for (const QString &name : tally.names) {
        const QFileInfo entry(folder + QLatin1Char('/') + name);
        // QFileInfo::exists looks through a link to its target, so isSymLink also accepts a name
        // that is itself a link.
        QVERIFY2(entry.exists() || entry.isSymLink(), qPrintable(name));
    }
}

QTEST_MAIN(TestLocalFolderTally)
#include "tst_localfoldertally.moc"
