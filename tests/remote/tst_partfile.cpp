/*
 * Tests PartName, which composes and parses the names of temporary download files, and PartFile,
 * which creates or adopts such a file next to its target, appends to it, and on commit or
 * finishDownload puts it in the target's place, removing it when dropped without that. A name
 * carries the target name, optionally the listed size and UTC time (milliseconds only when they
 * are not zero), a hash of the whole target name when the name had to be shortened, and an
 * 8-character token, and it stays within 255 bytes once encoded. The PartFile tests use real files
 * in a QTemporaryDir, among them links, FIFOs and folders placed where a leftover is looked for,
 * and check that none of them is followed or overwritten.
 */
#include "remote/partfile.h"
#include "remote/partname.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A missing or unreadable file reads as an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The kinds of thing that may sit where a leftover of ours is looked for.
enum class Occupant {
    OurFile,          // a regular file we made
    LinkToAFile,      // a symbolic link to someone's file
    DanglingLink,     // a symbolic link to nothing
    HardLink,         // a second name of someone's file
    Fifo,             // opening it for writing would block without O_NONBLOCK
    // A directory under the leftover's name.
    Folder,
    AnotherUsersFile, // a regular file that belongs to someone else
    // No entry at all under the name.
    Nothing,
};

} // namespace

Q_DECLARE_METATYPE(Occupant)

class TestPartFile : public QObject
{
    Q_OBJECT

private slots:
    void temporaryNames_data();
    void temporaryNames();
    void readsNames_data();
    void readsNames();
    void belongsOnlyToItsTarget_data();
    void belongsOnlyToItsTarget();
    void createdFileCarriesTheListing();
    void adoptsOnlyItsOwnRegularFile_data();
    void adoptsOnlyItsOwnRegularFile();
    void adoptedFileGoesOnAtItsEnd();
    void leftFileStaysOnDisk();
    void sizeIsReadFromTheFileOnDisk();
    void commitReplacesALinkWithoutFollowingIt();
    void uncommittedFileIsRemoved();
    void setsTheTimeOfTheFileWritten();
};

namespace {

// Whole seconds, so names composed with it carry 14 time digits and no milliseconds.
const QDateTime kListed(QDate(2024, 3, 14), QTime(9, 30, 0), Qt::UTC);

// First 8 lowercase hex digits of the SHA-256 of the name's UTF-8 bytes; shortened names are
// expected to end their listing part with this.
QString hashOf(const QString &name)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

void TestPartFile::temporaryNames_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("carriesListing");

    const QDateTime none;
    // Without a size and a time: 8 random letters or digits, as ever.
    QTest::newRow("short name") << "report.pdf" << qint64(-1) << none << "report.pdf.skerrypull-0a1b2c3d.part" << false;
    // 230 bytes of name plus the 25-byte suffix make exactly 255, the limit.
    QTest::newRow("name that just fits") << QString(230, QLatin1Char('n')) << qint64(-1) << none
                                         << QString(230, QLatin1Char('n')) + ".skerrypull-0a1b2c3d.part" << false;
    QTest::newRow("long name is shortened") << QString(255, QLatin1Char('n')) << qint64(-1) << none
                                            << QString(230, QLatin1Char('n')) + ".skerrypull-0a1b2c3d.part" << false;
    // Three bytes each in UTF-8: 76 of them are 228 bytes, 77 would not fit.
    QTest::newRow("long name of wide characters") << QString(100, QChar(0x20AC)) << qint64(-1) << none
                                                  << QString(76, QChar(0x20AC)) + ".skerrypull-0a1b2c3d.part" << false;
    // A surrogate pair is four bytes; none is cut in half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Each emoji is 4 UTF-8 bytes and two UTF-16 units: 57 of them take 228 bytes and 58 would
    // take 232, past the 230 available.
    QTest::newRow("no half of a surrogate pair") << emoji.repeated(100) << qint64(-1) << none
                                                 << emoji.repeated(57) + ".skerrypull-0a1b2c3d.part" << false;
    // A listing is carried only when both size and time are known and the year fits in four
    // digits; otherwise the name falls back to the short form and canCarry is false.
    QTest::newRow("size without a time") << "a.bin" << qint64(10) << none << "a.bin.skerrypull-0a1b2c3d.part" << false;
    QTest::newRow("time without a size") << "a.bin" << qint64(-1) << kListed << "a.bin.skerrypull-0a1b2c3d.part"
                                         << false;
    QTest::newRow("year past 9999") << "a.bin" << qint64(10) << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)
                                    << "a.bin.skerrypull-0a1b2c3d.part" << false;

    // With them.
    QTest::newRow("listed") << "movie.mkv" << qint64(68157440) << kListed
                            << "movie.mkv.skerrypull-68157440-20240314093000-0a1b2c3d.part" << true;
    QTest::newRow("empty file") << "empty" << qint64(0) << kListed << "empty.skerrypull-0-20240314093000-0a1b2c3d.part"
                                << true;
    // Milliseconds are appended as three more digits only when they are not zero: 7 ms is written
    // as 007.
    QTest::newRow("milliseconds") << "a.bin" << qint64(5) << kListed.addMSecs(7)
                                  << "a.bin.skerrypull-5-20240314093000007-0a1b2c3d.part" << true;
    // 11:30 at UTC+2 is written as 09:30 UTC.
    QTest::newRow("time of another zone, in UTC")
        << "a.bin" << qint64(5) << QDateTime(QDate(2024, 3, 14), QTime(11, 30, 0), Qt::OffsetFromUTC, 2 * 3600)
        << "a.bin.skerrypull-5-20240314093000-0a1b2c3d.part" << true;
    QTest::newRow("before 1970") << "old.txt" << qint64(1) << QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40), Qt::UTC)
                                 << "old.txt.skerrypull-1-19690720201740-0a1b2c3d.part" << true;
    // The largest qint64 takes 19 digits and still fits.
    QTest::newRow("largest size") << "a" << std::numeric_limits<qint64>::max() << kListed
                                  << "a.skerrypull-9223372036854775807-20240314093000-0a1b2c3d.part" << true;
    // The suffix takes 49 bytes here: 206 are left for the name.
    const QString fits(206, QLatin1Char('f'));
    QTest::newRow("listed name that just fits") << fits << qint64(68157440) << kListed
                                                << fits + ".skerrypull-68157440-20240314093000-0a1b2c3d.part" << true;
    // Shortened, it carries a hash of the whole name: 197 bytes are left.
    const QString tooLong = fits + QLatin1Char('g');
    QTest::newRow("listed long name is shortened, with its hash")
        << tooLong << qint64(68157440) << kListed
        << QString(197, QLatin1Char('f')) + ".skerrypull-68157440-20240314093000-" + hashOf(tooLong) + "-0a1b2c3d.part"
        << true;
    // With size 3 the suffix plus hash is 51 bytes, leaving 204, which is 68 three-byte euro
    // signs.
    QTest::newRow("listed long name of wide characters")
        << QString(100, QChar(0x20AC)) << qint64(3) << kListed
        << QString(68, QChar(0x20AC)) + ".skerrypull-3-20240314093000-" + hashOf(QString(100, QChar(0x20AC)))
               + "-0a1b2c3d.part"
        << true;
}

// Composes a name with a fixed token, compares it with the row, checks the 255-byte limit in the
// local file-name encoding, and parses it back to confirm that it is ours, belongs to its target
// and returns the size and time it was given, or -1 and an invalid time when no listing was
// carried.
void TestPartFile::temporaryNames()
{
    QFETCH(QString, target);
    QFETCH(qint64, size);
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    QFETCH(bool, carriesListing);

    const QString name = PartName::compose(target, size, time, QStringLiteral("0a1b2c3d"));
    QCOMPARE(name, expected);
    QVERIFY(QFile::encodeName(name).size() <= 255);
    QCOMPARE(PartName::canCarry(size, time), carriesListing);
    // What the name carries reads back as it went in.
    const PartName read(name);
    QVERIFY(read.isOurs());
    QCOMPARE(read.carriesListing(), carriesListing);
    QVERIFY(read.belongsTo(target));
    if (carriesListing) {
        QCOMPARE(read.size(), size);
        // QDateTime equality compares instants, so the row given at UTC+2 reads back equal to the
        // UTC time in the name.
        QCOMPARE(read.time(), time);
    } else {
        QCOMPARE(read.size(), qint64(-1));
        QVERIFY(!read.time().isValid());
    }
}

// A size of -1 with an invalid time marks a name that carries no listing; every name that is not
// ours must read back that way too.
void TestPartFile::readsNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ours");
    QTest::addColumn<qint64>("size"); // -1: carries no listing
    QTest::addColumn<QDateTime>("time");

    const QDateTime none;
    QTest::newRow("older version's") << "a.txt.skerrypull-0a1b2c3d.part" << true << qint64(-1) << none;
    // A target may start with a dot, and the token may hold any lowercase letters, not only hex
    // digits.
    QTest::newRow("older version's, hidden target") << ".x.skerrypull-zzzzzzzz.part" << true << qint64(-1) << none;
    QTest::newRow("listed") << "a.txt.skerrypull-12-20240314093000-0a1b2c3d.part" << true << qint64(12) << kListed;
    QTest::newRow("listed, milliseconds") << "a.txt.skerrypull-12-20240314093000999-0a1b2c3d.part" << true
                                          << qint64(12) << kListed.addMSecs(999);
    QTest::newRow("listed, shortened")
        << "a.skerrypull-12-20240314093000-0123abcd-0a1b2c3d.part" << true << qint64(12) << kListed;
    // The last suffix is the one read; an earlier look-alike belongs to the target name.
    QTest::newRow("a name like ours inside the target")
        << "a.skerrypull-zzzzzzzz.part.skerrypull-1-20240314093000-0a1b2c3d.part" << true << qint64(1) << kListed;
    QTest::newRow("a leap day") << "a.skerrypull-1-20240229000000-0a1b2c3d.part" << true << qint64(1)
                                << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC);

    // Someone else's, or not spelt the way we spell it.
    QTest::newRow("someone else's") << "a.txt.part" << false << qint64(-1) << none;
    QTest::newRow("capital letters") << "a.txt.skerrypull-0A1B2C3D.part" << false << qint64(-1) << none;
    QTest::newRow("short token") << "a.txt.skerrypull-0a1b2c3.part" << false << qint64(-1) << none;
    // An empty target is refused, unlike the hidden ".x" above.
    QTest::newRow("no target name") << ".skerrypull-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("something after") << "a.txt.skerrypull-0a1b2c3d.part.bak" << false << qint64(-1) << none;
    // A trailing line break is refused, so the whole name must match, up to its very end.
    QTest::newRow("line break after") << "a.txt.skerrypull-0a1b2c3d.part\n" << false << qint64(-1) << none;
    QTest::newRow("a folder in it") << "x/a.txt.skerrypull-0a1b2c3d.part" << false << qint64(-1) << none;
    // The numeric fields are read strictly in this and the following rows: no leading zero, no
    // sign, nothing past qint64, only real calendar dates and times, and a year of at least 1.
    QTest::newRow("size with a leading zero") << "a.skerrypull-012-20240314093000-0a1b2c3d.part" << false
                                              << qint64(-1) << none;
    QTest::newRow("size past what a file can have")
        << "a.skerrypull-9223372036854775808-20240314093000-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("negative size") << "a.skerrypull--1-20240314093000-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("month 13") << "a.skerrypull-1-20241314093000-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("February 30") << "a.skerrypull-1-20230230093000-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("hour 24") << "a.skerrypull-1-20240314240000-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("year 0") << "a.skerrypull-1-00000314093000-0a1b2c3d.part" << false << qint64(-1) << none;
    // 000 milliseconds are refused because the composer leaves zero milliseconds out, so each time
    // has one spelling; 15 digits are neither 14 nor 17.
    QTest::newRow("milliseconds of 000") << "a.skerrypull-1-20240314093000000-0a1b2c3d.part" << false << qint64(-1)
                                         << none;
    QTest::newRow("time of 15 digits") << "a.skerrypull-1-202403140930001-0a1b2c3d.part" << false << qint64(-1)
                                       << none;
    // A hash is accepted only after a listing, and only in lowercase.
    QTest::newRow("hash without a listing") << "a.skerrypull-0123abcd-0a1b2c3d.part" << false << qint64(-1) << none;
    QTest::newRow("hash in capitals") << "a.skerrypull-1-20240314093000-0123ABCD-0a1b2c3d.part" << false << qint64(-1)
                                      << none;
    QTest::newRow("a field too many") << "a.skerrypull-1-2-20240314093000-0a1b2c3d.part" << false << qint64(-1)
                                      << none;
}

// carriesListing must be true exactly when the row's size is not negative.
void TestPartFile::readsNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ours);
    QFETCH(qint64, size);
    QFETCH(QDateTime, time);

    const PartName read(name);
    QCOMPARE(read.isOurs(), ours);
    QCOMPARE(read.carriesListing(), size >= 0);
    QCOMPARE(read.size(), size);
    QCOMPARE(read.time(), time);
}

// Each row composes a name for madeFor with size 100 and kListed and asks whether it belongs to
// another name.
void TestPartFile::belongsOnlyToItsTarget_data()
{
    QTest::addColumn<QString>("madeFor");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("belongs");

    QTest::newRow("its target") << "a.txt" << "a.txt" << true;
    QTest::newRow("a shorter name") << "a.txt" << "a.tx" << false;
    QTest::newRow("a longer name") << "a.txt" << "a.txt.bak" << false;
    // Names are compared case by case, with no folding of letter case.
    QTest::newRow("other letter case") << "a.txt" << "A.txt" << false;
    const QString common(240, QLatin1Char('c'));
    // 244 characters are longer than the 202 left beside the 53-byte suffix, so the name is
    // shortened and carries the hash.
    QTest::newRow("its long target") << common + "-one" << common + "-one" << true;
    // Both are shortened to the same beginning: the hash tells them apart.
    QTest::newRow("a long name that begins alike") << common + "-one" << common + "-two" << false;
    // What is left of it in the name (53 bytes of suffix).
    QTest::newRow("its shortened beginning") << common + "-one" << common.left(202) << false;
}

void TestPartFile::belongsOnlyToItsTarget()
{
    QFETCH(QString, madeFor);
    QFETCH(QString, asked);
    QFETCH(bool, belongs);
    const PartName name(PartName::compose(madeFor, 100, kListed, QStringLiteral("0a1b2c3d")));
    QVERIFY(name.isOurs());
    QCOMPARE(name.belongsTo(asked), belongs);
}

// create with a size and time puts the listing in the name; create without them gives a name
// without one, at a path different from the listed file's, which still exists.
void TestPartFile::createdFileCarriesTheListing()
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("movie.mkv"));
    PartFile listed;
    QVERIFY(listed.create(target, 68157440, kListed));
    const PartName name(QFileInfo(listed.path()).fileName());
    QVERIFY(name.carriesListing());
    QCOMPARE(name.size(), qint64(68157440));
    QCOMPARE(name.time(), kListed);
    QVERIFY(name.belongsTo(QStringLiteral("movie.mkv")));

    PartFile unlisted;
    QVERIFY(unlisted.create(target));
    QVERIFY(unlisted.path() != listed.path());
    QVERIFY(PartName(QFileInfo(unlisted.path()).fileName()).isOurs());
    QVERIFY(!PartName(QFileInfo(unlisted.path()).fileName()).carriesListing());
}

// Every occupant sits under the same well-formed name; the last two rows use a regular file under
// a name not in our spelling, and a name with a path in it.
void TestPartFile::adoptsOnlyItsOwnRegularFile_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("adopted");
    const QString ours = QStringLiteral("target.skerrypull-100-20240314093000-0a1b2c3d.part");
    QTest::newRow("our file") << Occupant::OurFile << ours << true;
    QTest::newRow("link to a file") << Occupant::LinkToAFile << ours << false;
    QTest::newRow("dangling link") << Occupant::DanglingLink << ours << false;
    QTest::newRow("hard link") << Occupant::HardLink << ours << false;
    QTest::newRow("FIFO") << Occupant::Fifo << ours << false;
    QTest::newRow("folder") << Occupant::Folder << ours << false;
    QTest::newRow("another user's file") << Occupant::AnotherUsersFile << ours << false;
    QTest::newRow("nothing") << Occupant::Nothing << ours << false;
    QTest::newRow("someone else's name") << Occupant::OurFile << "target.part" << false;
    // path becomes sub/../ours, so a real file does exist there, yet a name holding a separator is
    // refused.
    QTest::newRow("a path, not a name") << Occupant::OurFile << "../" + ours << false;
}

// Places the occupant under sub and a victim file outside it, then adopts. On refusal the error
// text is set, commit fails, the victim is unchanged, nothing is created through the dangling link
// and the target does not exist. On success the new bytes are appended after what was there,
// commit fills the target and the leftover is gone.
void TestPartFile::adoptsOnlyItsOwnRegularFile()
{
    QFETCH(Occupant, occupant);
    QFETCH(QString, name);
    QFETCH(bool, adopted);

    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("sub/target"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("sub"))));
    const QString path = folder.filePath(QStringLiteral("sub/") + name);
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    QVERIFY(writeFile(victim, "precious"));
    switch (occupant) {
    case Occupant::OurFile:
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, "begun"));
        break;
    case Occupant::LinkToAFile:
        QVERIFY(QFile::link(victim, path));
        break;
    case Occupant::DanglingLink:
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("planted.txt")), path));
        break;
    case Occupant::HardLink:
        // A hard link: the leftover's name is a second directory entry of the victim's file.
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
        break;
    case Occupant::Fifo:
        // A named pipe; adopt must refuse it rather than block opening it.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Occupant::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Occupant::AnotherUsersFile:
        // Only root can hand a file to another owner, so without root the row is skipped.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(writeFile(path, "begun"));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        break;
    case Occupant::Nothing:
        break;
    }

    PartFile part;
    QCOMPARE(part.adopt(target, name), adopted);
    if (!adopted) {
        QVERIFY(!part.errorString().isEmpty());
        QVERIFY(!part.commit());
        QCOMPARE(readFile(victim), QByteArray("precious"));
        // Following the dangling link would have created this file.
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("planted.txt"))));
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QCOMPARE(part.path(), path);
    QVERIFY(part.write(" and ended"));
    QVERIFY2(part.commit(), qPrintable(part.errorString()));
    QCOMPARE(readFile(target), QByteArray("begun and ended"));
    QVERIFY(!QFileInfo::exists(path));
}

// A 10-byte leftover for a 20-byte listing: adopt goes on at byte 10, truncate starts over at 0,
// finishDownload refuses 5 bytes against the listed 20 and accepts once 20 are there, then gives
// the target the listed time and leaves no other file.
void TestPartFile::adoptedFileGoesOnAtItsEnd()
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("target"));
    const QString name = PartName::compose(QStringLiteral("target"), 20, kListed, QStringLiteral("0a1b2c3d"));
    QVERIFY(writeFile(folder.filePath(name), "0123456789"));

    PartFile part;
    QVERIFY2(part.adopt(target, name), qPrintable(part.errorString()));
    QCOMPARE(part.sizeOnDisk(), qint64(10));
    QVERIFY(part.write("abcde"));
    QCOMPARE(part.sizeOnDisk(), qint64(15));
    // Asked again from the start, as a server that cannot resume makes us.
    QVERIFY(part.truncate());
    QCOMPARE(part.sizeOnDisk(), qint64(0));
    QVERIFY(part.write("fresh"));
    QString timeWarning;
    // A size that does not match is not committed, and the file is removed with the object.
    QVERIFY(!part.finishDownload(QStringLiteral("/target"), 20, kListed, timeWarning));
    QVERIFY(part.write("0123456789ABCDE"));
    QVERIFY2(part.finishDownload(QStringLiteral("/target"), 20, kListed, timeWarning), qPrintable(part.errorString()));
    QVERIFY(timeWarning.isEmpty());
    QCOMPARE(readFile(target), QByteArray("fresh0123456789ABCDE"));
    // finishDownload set the target's modification time to the listed time.
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), kListed);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("target")});
}

// leave() clears the path, and the file then outlives the object. Adopted again and destroyed
// without commit, it is removed and the folder is empty.
void TestPartFile::leftFileStaysOnDisk()
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("target"));
    QString path;
    {
        PartFile part;
        QVERIFY(part.create(target, 100, kListed));
        QVERIFY(part.write("half"));
        path = part.path();
        part.leave();
        QVERIFY(part.path().isEmpty());
    }
    QCOMPARE(readFile(path), QByteArray("half"));
    // Taken up again and given up: removed like any other.
    {
        PartFile part;
        QVERIFY(part.adopt(target, QFileInfo(path).fileName()));
    }
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QDir(folder.path()).isEmpty());
}

// sizeOnDisk asks the file system rather than counting the bytes written, so a cut made by someone
// else shows at once.
void TestPartFile::sizeIsReadFromTheFileOnDisk()
{
    QTemporaryDir folder;
    PartFile part;
    QVERIFY(part.create(folder.filePath(QStringLiteral("target"))));
    QVERIFY(part.write(QByteArray(1000, 'x')));
    QCOMPARE(part.sizeOnDisk(), qint64(1000));
    // Someone else cuts the file short: what we wrote is not what is there.
    QVERIFY(QFile::resize(part.path(), 10));
    QCOMPARE(part.sizeOnDisk(), qint64(10));
}

// The target is a symbolic link to a file outside it. The part file is made in the target's
// folder, and commit replaces the link itself, so the outside file keeps its content. QDir::System
// is added so that a broken link or other special entry would show up in the listing too.
void TestPartFile::commitReplacesALinkWithoutFollowingIt()
{
    QTemporaryDir folder;
    const QString outside = folder.filePath(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, "precious"));
    const QString target = folder.filePath(QStringLiteral("target"));
    QVERIFY(QFile::link(outside, target));

    PartFile part;
    QVERIFY(part.create(target));
    QVERIFY(QFileInfo(part.path()).dir() == QFileInfo(target).dir());
    QVERIFY(part.write("new content"));
    QVERIFY2(part.commit(), qPrintable(part.errorString()));
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(readFile(target), QByteArray("new content"));
    QCOMPARE(readFile(outside), QByteArray("precious"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::System), (QStringList{"outside.txt", "target"}));
}

// Destroyed without commit, the part file is removed and the folder is left empty.
void TestPartFile::uncommittedFileIsRemoved()
{
    QTemporaryDir folder;
    QString path;
    {
        PartFile part;
        QVERIFY(part.create(folder.filePath(QStringLiteral("target"))));
        QVERIFY(part.write("half"));
        path = part.path();
        QVERIFY(QFileInfo::exists(path));
    }
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QDir(folder.path()).isEmpty());
}

// A time set on the part file before commit is kept by the target afterwards.
void TestPartFile::setsTheTimeOfTheFileWritten()
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("target"));
    const QDateTime remoteTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    PartFile part;
    QVERIFY(part.create(target));
    QVERIFY(part.write("content"));
    QVERIFY(part.setModificationTime(remoteTime));
    QVERIFY(part.commit());
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), remoteTime);
}

QTEST_GUILESS_MAIN(TestPartFile)
#include "tst_partfile.moc"
