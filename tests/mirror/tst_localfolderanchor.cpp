/*
 * Tests LocalFolderAnchor, which keeps a small memory file of where a job's local folder really
 * was (its canonical path and whether a link led there) and later says whether that place is Same,
 * Moved or Unknown. Each test gets fresh "mirror", "other" and "third" folders in a new temporary
 * directory. A case shapes "mirror" one way, has an anchor remember it, reshapes it, and reads the
 * verdict through a new anchor built from the same memory file, so every verdict depends only on
 * what was written to disk. forget removes that memory, and memoryFileBeside derives its name from
 * the listing memory's name.
 */
#include "mirror/localfolderanchor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Lets the verdict enum serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(LocalFolderAnchor::Verdict)

class TestLocalFolderAnchor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void verdictAfterAChange_data();
    void verdictAfterAChange();
    void forgetAcceptsTheNewPlace();
    void unreadableMemoryIsNoMemory_data();
    void unreadableMemoryIsNoMemory();
    void memoryFileBesideTheListingMemory();

private:
    QString path(const QString &relative) const { return scratch->path() + QLatin1Char('/') + relative; }
    // Replaced in init before each test and each data row, so the old temporary tree is deleted
    // and no case sees another case's memory file or links.
    std::unique_ptr<QTemporaryDir> scratch;
};

void TestLocalFolderAnchor::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // "other" and "third" are what the link shapes point to; "nowhere" is never made, which is
    // what makes the dangling link.
    QVERIFY(QDir().mkpath(path(QStringLiteral("mirror"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("other"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("third"))));
}

void TestLocalFolderAnchor::verdictAfterAChange_data()
{
    QTest::addColumn<QString>("before"); // how "mirror" is at the first run
    QTest::addColumn<QString>("after");  // ... and at the second
    QTest::addColumn<LocalFolderAnchor::Verdict>("verdict");

    using V = LocalFolderAnchor::Verdict;
    QTest::newRow("folder stays a folder") << "folder" << "folder" << V::Same;
    // A folder that is simply gone is taken to be one the run will make again in the same place,
    // not a move.
    QTest::newRow("folder removed, made again by the run") << "folder" << "missing" << V::Same;
    QTest::newRow("folder became a link") << "folder" << "link to other" << V::Moved;
    QTest::newRow("link stays") << "link to other" << "link to other" << V::Same;
    QTest::newRow("link now leads elsewhere") << "link to other" << "link to third" << V::Moved;
    QTest::newRow("link became a folder") << "link to other" << "folder" << V::Moved;
    QTest::newRow("folder became a dangling link") << "folder" << "dangling link" << V::Moved;
    // Only the parent changes: localDir is mirror/below, and afterwards mirror is a link to other,
    // so the same path now reaches its folder through a link.
    QTest::newRow("parent became a link") << "folder below" << "parent link" << V::Moved;
}

namespace {

// Makes `at` what `shape` says; "folder below" and "parent link" shape the
// parent of `at` instead.
bool shape(const QString &at, const QString &shape, const QString &root)
{
    // Removing as a file first takes away a link itself, dangling or not, so the recursive removal
    // afterwards meets only a real folder.
    QFile::remove(at);
    QDir(at).removeRecursively();
    if (shape == QLatin1String("folder"))
        return QDir().mkpath(at);
    if (shape == QLatin1String("missing"))
        return true;
    if (shape == QLatin1String("link to other"))
        return QFile::link(root + QStringLiteral("/other"), at);
    if (shape == QLatin1String("link to third"))
        return QFile::link(root + QStringLiteral("/third"), at);
    if (shape == QLatin1String("dangling link"))
        return QFile::link(root + QStringLiteral("/nowhere"), at);
    if (shape == QLatin1String("folder below"))
        return QDir().mkpath(at + QStringLiteral("/below"));
    if (shape == QLatin1String("parent link"))
        return QFile::link(root + QStringLiteral("/other"), at);
    // An unknown shape name returns false and fails the QVERIFY that called it.
    return false;
}

} // namespace

void TestLocalFolderAnchor::verdictAfterAChange()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(LocalFolderAnchor::Verdict, verdict);

    const QString mirror = path(QStringLiteral("mirror"));
    // Only "folder below" is paired with "parent link", so the before shape alone tells that the
    // anchor watches mirror/below rather than mirror.
    const bool parentCase = before == QLatin1String("folder below");
    const QString localDir = parentCase ? mirror + QStringLiteral("/below") : mirror;
    const QString memory = path(QStringLiteral("memory/job.folder"));

    QVERIFY(shape(mirror, before, scratch->path()));
    LocalFolderAnchor first(memory);
    // No memory file exists yet, so the first check has nothing to compare with and gives Unknown.
    QCOMPARE(first.check(localDir), LocalFolderAnchor::Verdict::Unknown);
    QVERIFY(first.remember(localDir));
    // A fresh anchor knows only the memory file, so Same here proves that remember wrote it.
    QCOMPARE(LocalFolderAnchor(memory).check(localDir), LocalFolderAnchor::Verdict::Same);

    QVERIFY(shape(mirror, after, scratch->path()));
    const LocalFolderAnchor second(memory);
    QCOMPARE(second.check(localDir), verdict);
    // A Moved verdict must rest on a real difference: the remembered and current places differ in
    // path or in whether a link leads there.
    if (verdict == LocalFolderAnchor::Verdict::Moved)
        QVERIFY(second.remembered().realPath != LocalFolderAnchor::placeOf(localDir).realPath
                || second.remembered().throughLink != LocalFolderAnchor::placeOf(localDir).throughLink);
}

void TestLocalFolderAnchor::forgetAcceptsTheNewPlace()
{
    const QString mirror = path(QStringLiteral("mirror"));
    const QString memory = path(QStringLiteral("memory/job.folder"));
    QVERIFY(LocalFolderAnchor(memory).remember(mirror));
    QVERIFY(QDir(mirror).removeRecursively());
    // mirror is now a link to other, which the remembered plain folder does not match.
    QVERIFY(QFile::link(path(QStringLiteral("other")), mirror));
    QCOMPARE(LocalFolderAnchor(memory).check(mirror), LocalFolderAnchor::Verdict::Moved);

    QVERIFY(LocalFolderAnchor::forget(memory));
    // forget deletes the memory file itself, so the next anchor starts with no memory at all.
    QVERIFY(!QFileInfo::exists(memory));
    LocalFolderAnchor accepted(memory);
    QCOMPARE(accepted.check(mirror), LocalFolderAnchor::Verdict::Unknown);
    QVERIFY(accepted.remember(mirror));
    const LocalFolderAnchor again(memory);
    QCOMPARE(again.check(mirror), LocalFolderAnchor::Verdict::Same);
    // After accepting, the memory holds the link's target by its canonical path and notes that a
    // link led there.
    QCOMPARE(again.remembered().realPath, QFileInfo(path(QStringLiteral("other"))).canonicalFilePath());
    QVERIFY(again.remembered().throughLink);
    // Forgetting what is not there is no failure.
    QVERIFY(LocalFolderAnchor::forget(path(QStringLiteral("nothing.folder"))));
}

void TestLocalFolderAnchor::unreadableMemoryIsNoMemory_data()
{
    QTest::addColumn<QByteArray>("contents");
    // Each row writes a file the anchor must treat as no memory at all: the test expects Unknown
    // for every row, never Moved.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("another format") << QByteArray("something else\n/x\n/y\nfolder\n");
    QTest::newRow("no place") << QByteArray("skerrypull-local-folder 1\n/x\n");
    QTest::newRow("another folder's") << QByteArray("skerrypull-local-folder 1\n/somewhere/else\n/y\nfolder\n");
}

void TestLocalFolderAnchor::unreadableMemoryIsNoMemory()
{
    QFETCH(QByteArray, contents);
    const QString memory = path(QStringLiteral("job.folder"));
    QFile file(memory);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QCOMPARE(LocalFolderAnchor(memory).check(path(QStringLiteral("mirror"))), LocalFolderAnchor::Verdict::Unknown);
    // An anchor given no memory path also answers Unknown rather than failing.
    QCOMPARE(LocalFolderAnchor(QString()).check(path(QStringLiteral("mirror"))),
             LocalFolderAnchor::Verdict::Unknown);
}

void TestLocalFolderAnchor::memoryFileBesideTheListingMemory()
{
    // The listing memory's suffix is swapped for ".folder", keeping its folder and base name; an
    // empty path gives an empty one.
    QCOMPARE(LocalFolderAnchor::memoryFileBeside(QStringLiteral("/data/listings/abc.tsv")),
             QStringLiteral("/data/listings/abc.folder"));
    QCOMPARE(LocalFolderAnchor::memoryFileBeside(QString()), QString());
}

QTEST_GUILESS_MAIN(TestLocalFolderAnchor)
#include "tst_localfolderanchor.moc"
