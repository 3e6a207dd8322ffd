/*
 * Checks the listing and date parsers on listings given as bytes or strings, with no server
 * involved. Whole MLSD and LIST listings become lists of RemoteEntry, the single-line Unix and DOS
 * parsers fill one entry in place, and the date helpers turn listed dates and MDTM replies into
 * stamps or UTC times. Each result is flattened by describe into one text line per entry, so a
 * table row can state name, kind, size and time at once. The rows cover line ends, spaces in
 * names, unreadable sizes, impossible dates and time zones.
 */
#include "ftp/listingparser.h"

#include "scopedtimezone.h"

#include <QtTest>

namespace {

// One entry as a line that shows every field: name, kind, size, UTC time.
QString describe(const RemoteEntry &entry)
{
    // A link is reported as a link even if it is also flagged as a directory. Size is printed as
    // the number held, so an unknown size shows as -1. A missing time shows as "-". Example:
    // "report.pdf | file | 1024 | 2024-01-02 03:04:05".
    const QString kind = entry.isLink  ? QStringLiteral("link")
                         : entry.isDir ? QStringLiteral("dir")
                                       : QStringLiteral("file");
    // The time is shown in UTC, so a row states the instant whatever zone the parser attached.
    const QString time = entry.modified.isValid()
                             ? entry.modified.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : QStringLiteral("-");
    return QStringLiteral("%1 | %2 | %3 | %4").arg(entry.name, kind).arg(entry.size).arg(time);
}

QStringList describe(const QList<RemoteEntry> &entries)
{
    QStringList lines;
    for (const RemoteEntry &entry : entries)
        lines << describe(entry);
    return lines;
}

} // namespace

class TestListingParser : public QObject
{
    Q_OBJECT

private slots:
    void mlsd_data();
    void mlsd();
    void mlsdTimesAreUtc();
    void list_data();
    void list();
    void lineParsersLeaveEntryAloneWithoutMatch();
    void listedTimeStamp_data();
    void listedTimeStamp();
    void timeAgreesWithListedStamp_data();
    void timeAgreesWithListedStamp();
    void listedStampText_data();
    void listedStampText();
    void mdtm_data();
    void mdtm();
    void mdtmIgnoresTheLocalTimeZone();
    void invalidUtf8IsReplacedNotDropped();
};

void TestListingParser::mlsd_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("file with size and time")
        << QByteArray("type=file;size=1024;modify=20240102030405; report.pdf\r\n")
        << QStringList{"report.pdf | file | 1024 | 2024-01-02 03:04:05"};
    // The cdir and pdir entries are dropped, including "type=cdir; /pub", whose name is a path.
    // The last line has no space after its facts, so it has no name and is dropped as well. No
    // entry is left.
    QTest::newRow("current and parent directory, line without space")
        << QByteArray("type=cdir;modify=20240102030405; .\r\ntype=pdir; ..\r\ntype=cdir; /pub\r\n"
                      "type=file;size=1;no-space-here\r\n")
        << QStringList{};
    // The cdir type is found even after a size fact and in upper case, and it drops the whole
    // line.
    QTest::newRow("cdir decides before later facts")
        << QByteArray("size=5;type=CDIR;modify=20240102030405; here\r\n") << QStringList{};
    // Fact keys and the type value match in any case. The ".250" fraction of the time is cut, and
    // a directory with no size fact keeps -1.
    QTest::newRow("keys and type value ignore case, fractions dropped")
        << QByteArray("Type=DIR;Modify=20240102030405.250; docs\r\n")
        << QStringList{"docs | dir | -1 | 2024-01-02 03:04:05"};
    // An "OS.unix=slink:" type with a target path becomes a link. With no modify fact, its time
    // stays unknown.
    QTest::newRow("RFC link with target")
        << QByteArray("type=OS.unix=slink:/srv/files/target;size=12; latest\r\n")
        << QStringList{"latest | link | 12 | -"};
    QTest::newRow("ProFTPD link") << QByteArray("modify=20261212135757;perm=adfr;size=5;type=OS.unix=symlink;"
                                                "unique=FE00UA720CB;UNIX.mode=0777; link\r\n")
                                  << QStringList{"link | link | 5 | 2026-12-12 13:57:57"};
    // A size that cannot be read is unknown, not 0: the download is checked
    // against it.
    QTest::newRow("size that is not a number")
        << QByteArray("type=file;size=lots; weird.bin\r\n") << QStringList{"weird.bin | file | -1 | -"};
    QTest::newRow("size letters") << QByteArray("type=file;size=abc; f\r\n")
                                  << QStringList{"f | file | -1 | -"};
    QTest::newRow("size negative") << QByteArray("type=file;size=-5; f\r\n")
                                   << QStringList{"f | file | -1 | -"};
    QTest::newRow("size with plus sign")
        << QByteArray("type=file;size=+5; f\r\n") << QStringList{"f | file | -1 | -"};
    QTest::newRow("size empty") << QByteArray("type=file;size=; f\r\n") << QStringList{"f | file | -1 | -"};
    QTest::newRow("size beyond 64 bits")
        << QByteArray("type=file;size=99999999999999999999; f\r\n") << QStringList{"f | file | -1 | -"};
    QTest::newRow("size one beyond the largest")
        << QByteArray("type=file;size=9223372036854775808; f\r\n") << QStringList{"f | file | -1 | -"};
    QTest::newRow("size digits then letters")
        << QByteArray("type=file;size=12abc; f\r\n") << QStringList{"f | file | -1 | -"};
    QTest::newRow("size zero is known")
        << QByteArray("type=file;size=0; f\r\n") << QStringList{"f | file | 0 | -"};
    QTest::newRow("size largest") << QByteArray("type=file;size=9223372036854775807; f\r\n")
                                  << QStringList{"f | file | 9223372036854775807 | -"};
    QTest::newRow("size with leading zeros")
        << QByteArray("type=file;size=0042; f\r\n") << QStringList{"f | file | 42 | -"};
    // When size appears twice, the later fact decides, even though it cannot be read and the
    // earlier one could.
    QTest::newRow("unreadable size after a readable one")
        << QByteArray("size=7;type=file;size=x; f\r\n") << QStringList{"f | file | -1 | -"};
    // "sizd" gives a directory its size by the same rules as "size": 4096 is read, and "big" gives
    // -1.
    QTest::newRow("directory size as sizd") << QByteArray("type=dir;sizd=4096; d\r\ntype=dir;sizd=big; e\r\n")
                                            << QStringList{"d | dir | 4096 | -", "e | dir | -1 | -"};
    QTest::newRow("no facts that matter")
        << QByteArray("unique=8a2b;perm=r; plain\r\n") << QStringList{"plain | file | -1 | -"};
    // Empty facts and a fact without '=' are skipped without losing the facts around them.
    QTest::newRow("fact without equals sign, empty facts")
        << QByteArray("type=file;;junk;size=3;; x.txt\r\n") << QStringList{"x.txt | file | 3 | -"};
    // RFC 3659: the name is everything after the first space up to the line
    // end, spaces of its own included.
    QTest::newRow("name with a leading space")
        << QByteArray("type=file;size=1;  a.txt\r\n") << QStringList{" a.txt | file | 1 | -"};
    // The trailing space stays in the name, so describe shows two spaces before the bar: "a.txt "
    // followed by " | ".
    QTest::newRow("name with a trailing space")
        << QByteArray("type=file;size=1; a.txt \r\n") << QStringList{"a.txt  | file | 1 | -"};
    QTest::newRow("name with inner spaces")
        << QByteArray("type=file;size=1; my  file.txt\r\n") << QStringList{"my  file.txt | file | 1 | -"};
    QTest::newRow("inner and outer spaces all kept") << QByteArray("type=file;size=1;  my  file.txt  \r\n")
                                                     << QStringList{" my  file.txt   | file | 1 | -"};
    QTest::newRow("directory with outer spaces")
        << QByteArray("type=dir;  sub \r\n") << QStringList{" sub  | dir | -1 | -"};
    // Kept for the mirror to refuse, like other unsafe names.
    QTest::newRow("name of only spaces")
        << QByteArray("type=file;size=1;    \r\n") << QStringList{"    | file | 1 | -"};
    // When nothing follows the separating space, the name is empty and the line gives no entry.
    QTest::newRow("nothing after the first space") << QByteArray("type=file;size=1; \r\n") << QStringList{};
    // Only the exact names "." and ".." are the dot entries. " ." and ".. " are kept as ordinary
    // directories.
    QTest::newRow("dot names with spaces are ordinary names")
        << QByteArray("type=dir;  .\r\ntype=dir; .. \r\n")
        << QStringList{" . | dir | -1 | -", "..  | dir | -1 | -"};
    // Facts end at the first space, so ';' and '=' after it belong to the name and are never read
    // as facts.
    QTest::newRow("semicolon and equals sign in the name are not facts")
        << QByteArray("type=file;size=1; type=dir;size=9; a=b.txt\r\n")
        << QStringList{"type=dir;size=9; a=b.txt | file | 1 | -"};
    QTest::newRow("name that looks like cdir facts")
        << QByteArray("type=file;size=2; type=cdir;\r\n") << QStringList{"type=cdir; | file | 2 | -"};
    QTest::newRow("CR LF ends a line, spaces before it stay")
        << QByteArray("type=file;size=1; a \r\n") << QStringList{"a  | file | 1 | -"};
    QTest::newRow("LF ends a line, spaces before it stay")
        << QByteArray("type=file;size=1; a \n") << QStringList{"a  | file | 1 | -"};
    QTest::newRow("last line without line end keeps its spaces")
        << QByteArray("type=file;size=1; a\r\ntype=file;size=2; b  ")
        << QStringList{"a | file | 1 | -", "b   | file | 2 | -"};
    // Only a CR directly before LF is part of the line end. "a\r\r\n" keeps one CR in its name,
    // and the lone CR in "b\rc" is part of that name.
    QTest::newRow("only the CR right before LF belongs to the line end")
        << QByteArray("type=file;size=1; a\r\r\ntype=file;size=2; b\rc\n")
        << QStringList{"a\r | file | 1 | -", "b\rc | file | 2 | -"};
    QTest::newRow("tab after the first space is part of the name")
        << QByteArray("type=file;size=1; \ta\t\r\n") << QStringList{"\ta\t | file | 1 | -"};
    QTest::newRow("non-ASCII name") << QByteArray("type=file;size=3; grüße.txt\r\n")
                                    << QStringList{QString::fromUtf8("grüße.txt | file | 3 | -")};
    // The parser keeps what the server said; the mirror refuses unsafe names
    // and says so.
    QTest::newRow("names with a slash are kept for the mirror to refuse")
        << QByteArray("type=file;size=1; ../../etc/passwd\r\ntype=file;size=1; a/b\r\n"
                      "type=dir; sub/..\r\ntype=file;size=2; ok\r\ntype=dir; ..\r\n")
        << QStringList{"../../etc/passwd | file | 1 | -", "a/b | file | 1 | -", "sub/.. | dir | -1 | -",
                       "ok | file | 2 | -"};
    // Blank lines, whether LF or CR LF, give no entry. The remaining entries keep the server's
    // order: b, a, c.
    QTest::newRow("LF and CR LF line ends, blank lines, order kept")
        << QByteArray("type=file;size=2; b\n\r\n\ntype=dir; a\r\ntype=file;size=1; c")
        << QStringList{"b | file | 2 | -", "a | dir | -1 | -", "c | file | 1 | -"};
    // A listing in the form pyftpdlib sends: a UTF-8 name and a name with a space, each with full
    // facts.
    QTest::newRow("pyftpdlib") << QByteArray(
        "modify=20261212135757;perm=r;size=3;type=file;unique=fe00ga720cc; grüße.txt\r\n"
        "modify=20261212135757;perm=el;size=4096;type=dir;unique=fe00ga720ca; with space\r\n")
                               << QStringList{QString::fromUtf8("grüße.txt | file | 3 | 2026-12-12 13:57:57"),
                                              "with space | dir | 4096 | 2026-12-12 13:57:57"};
}

void TestListingParser::mlsd()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(parseMlsdListing(listing)), expected);
}

void TestListingParser::mlsdTimesAreUtc()
{
    // QDateTime equality compares instants only, so timeSpec is checked separately to show that
    // the parser attaches UTC and not just an equal offset.
    const QList<RemoteEntry> entries = parseMlsdListing("type=file;modify=20231231235959; a\r\n");
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().modified.timeSpec(), Qt::UTC);
    QCOMPARE(entries.first().modified, QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC));
}

void TestListingParser::list_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("expected");

    // Unix LIST dates never fill modified in these rows, with a clock time or a year, so every
    // time shows "-". The leading "total" line gives no entry.
    QTest::newRow("total line skipped, file without time")
        << QByteArray("total 12\r\n-rw-r--r--    1 owner    group        4096 Mar  5 12:01 file.txt\r\n")
        << QStringList{"file.txt | file | 4096 | -"};
    // With four columns before the size instead of five, the size is still found next to the date.
    QTest::newRow("without group column")
        << QByteArray("-rw-r--r--    1 owner        4096 Mar  5 12:01 file.txt\r\n")
        << QStringList{"file.txt | file | 4096 | -"};
    QTest::newRow("year instead of time")
        << QByteArray("-rw-r--r-- 1 0 0 7 Jan 1 2023 old.txt\r\n") << QStringList{"old.txt | file | 7 | -"};
    // " -> target" is cut only from a link. In the next row, the same arrow in a plain file's name
    // stays.
    QTest::newRow("link target cut off")
        << QByteArray("lrwxrwxrwx    1 0        0               5 Dec 12 13:57 current -> target\r\n")
        << QStringList{"current | link | 5 | -"};
    QTest::newRow("arrow in a file name stays")
        << QByteArray("-rw-r--r-- 1 0 0 5 Dec 12 13:57 a -> b\r\n") << QStringList{"a -> b | file | 5 | -"};
    // Trailing marks after the permission bits ('+', '@', '.') and the 't' and 's' bits do not
    // stop a line from matching.
    QTest::newRow("directory with ACL marker and spaced name")
        << QByteArray("drwxr-xr-x+   2 0        0            4096 Dec 12 13:57 with space\r\n")
        << QStringList{"with space | dir | 4096 | -"};
    QTest::newRow("sticky and setuid bits, extended attributes")
        << QByteArray("drwxrwxrwt@ 2 0 0 4096 Dec 12 13:57 tmp\r\n-rwsr-xr-x. 1 0 0 10 Dec 12 13:57 tool\r\n")
        << QStringList{"tmp | dir | 4096 | -", "tool | file | 10 | -"};
    QTest::newRow("dot entries dropped")
        << QByteArray("drwxr-xr-x 4 0 0 4096 Dec 12 13:57 .\r\ndrwxr-xr-x 4 0 0 4096 Dec 12 13:57 ..\r\n"
                      "drwxr-xr-x 2 0 0 4096 Dec 12 13:57 sub\r\n")
        << QStringList{"sub | dir | 4096 | -"};
    // A device line has "1, 3" where the size goes, so it matches neither the Unix nor the DOS
    // form and is dropped.
    QTest::newRow("device line matches neither form")
        << QByteArray("crw-rw-rw- 1 0 0 1, 3 Jan 1 2023 null\r\nbrw-rw---- 1 0 6 8, 0 Jan 1 2023 sda\r\n")
        << QStringList{};
    QTest::newRow("a file called total is kept")
        << QByteArray("-rw-r--r-- 1 0 0 1 Jan 1 2023 total 5\r\n") << QStringList{"total 5 | file | 1 | -"};
    // DOS lines need a 12-hour time with AM or PM in any case, with or without a space. "<DIR>"
    // gives a directory with size -1, and a 24-hour time does not match.
    QTest::newRow("DOS directory, two-digit year, PM")
        << QByteArray("01-02-24  09:30PM       <DIR>          Folder\r\n")
        << QStringList{"Folder | dir | -1 | -"};
    QTest::newRow("DOS file, four-digit year, spaced am")
        << QByteArray("01-02-2024  9:30 am  123 my file.txt\r\n")
        << QStringList{"my file.txt | file | 123 | -"};
    QTest::newRow("DOS lower-case pm")
        << QByteArray("12-31-99  11:59pm  <DIR>  Old\r\n") << QStringList{"Old | dir | -1 | -"};
    QTest::newRow("DOS with 24-hour time does not match")
        << QByteArray("01-02-24  21:30  123 x.txt\r\n") << QStringList{};
    // ".." is dropped here as in the other forms, while names that contain a slash are kept.
    QTest::newRow("names with a slash are kept for the mirror to refuse")
        << QByteArray("-rw-r--r-- 1 0 0 1 Jan 1 2023 ../x\r\n01-02-24  09:30PM  5 a/b\r\n"
                      "drwxr-xr-x 2 0 0 0 Jan 1 2023 ..\r\n")
        << QStringList{"../x | file | 1 | -", "a/b | file | 5 | -"};
    QTest::newRow("size beyond 64 bits is unknown")
        << QByteArray("-rw-r--r-- 1 0 0 99999999999999999999 Jan 1 2023 huge\r\n")
        << QStringList{"huge | file | -1 | -"};
    QTest::newRow("mixed line ends and blank lines")
        << QByteArray("-rw-r--r-- 1 0 0 1 Jan 1 2023 a\n\n\r\n-rw-r--r-- 1 0 0 2 Jan 1 2023 b\r\n")
        << QStringList{"a | file | 1 | -", "b | file | 2 | -"};
    QTest::newRow("vsftpd") << QByteArray(
        "-rw-r--r--    1 0        0               3 Dec 12 13:57 grüße.txt\r\n"
        "lrwxrwxrwx    1 0        0               5 Dec 12 13:57 link -> a.txt\r\n")
                            << QStringList{QString::fromUtf8("grüße.txt | file | 3 | -"),
                                           "link | link | 5 | -"};
}

void TestListingParser::list()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(parseListListing(listing)), expected);
}

void TestListingParser::lineParsersLeaveEntryAloneWithoutMatch()
{
    // Each single-line parser is given the other form's line. Both must return false and leave
    // name and size untouched. Only a matching line overwrites the entry.
    RemoteEntry entry;
    entry.name = QStringLiteral("keep");
    entry.size = 42;
    QVERIFY(!parseUnixListLine(QStringLiteral("01-02-24  09:30PM  <DIR>  Folder"), entry));
    QVERIFY(!parseDosListLine(QStringLiteral("-rw-r--r-- 1 0 0 1 Jan 1 2023 a"), entry));
    QCOMPARE(describe(entry), QStringLiteral("keep | file | 42 | -"));

    QVERIFY(parseUnixListLine(QStringLiteral("-rw-r--r-- 1 0 0 1 Jan 1 2023 a"), entry));
    QCOMPARE(describe(entry), QStringLiteral("a | file | 1 | -"));
}

void TestListingParser::mdtm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime invalid;
    // MDTM takes exactly fourteen digits (year, month, day, hour, minute, second), optionally
    // followed by a fraction, which is dropped. A short text, letters, a leading space, a sign or
    // an impossible date such as 29 February 2023 or second 60 gives an invalid time.
    QTest::newRow("plain") << "20231231235959" << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC);
    QTest::newRow("fraction dropped")
        << "20240102030405.250" << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QTest::newRow("leap day") << "20240229120000" << QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC);
    QTest::newRow("no leap day") << "20230229120000" << invalid;
    QTest::newRow("four digits") << "2023" << invalid;
    QTest::newRow("letters") << "abcdefghijklmn" << invalid;
    QTest::newRow("month 13") << "20231301000000" << invalid;
    QTest::newRow("second 60") << "20231231235960" << invalid;
    QTest::newRow("leading space") << " 20231231235959" << invalid;
    QTest::newRow("sign") << "+2023123123595" << invalid;
    QTest::newRow("empty") << "" << invalid;
}

void TestListingParser::listedTimeStamp_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("other"); // a field that must give another number; empty: the same
    QTest::addColumn<bool>("known");

    // Each field of the stamp must change its value. "Jan 01 20:24" differs from "Jan 01 2024"
    // although both end in the same four digits, because one is read as a clock time and the other
    // as a year.
    QTest::newRow("year") << "Jan 01 2024" << "Jan 01 2025" << true;
    QTest::newRow("day") << "Jan 01 2024" << "Jan 02 2024" << true;
    QTest::newRow("month") << "Jan 01 2024" << "Feb 01 2024" << true;
    QTest::newRow("clock time against a year") << "Jan 01 20:24" << "Jan 01 2024" << true;
    QTest::newRow("minute") << "Dec 12 10:30" << "Dec 12 10:31" << true;
    QTest::newRow("hour") << "Dec 12 10:30" << "Dec 12 11:30" << true;
    QTest::newRow("padding does not matter") << "Jan  1 2024" << "" << true;
    QTest::newRow("letter case does not matter") << "JAN 01 2024" << "" << true;
    // An unknown month, day 32, hour 24 or a three-digit year gives stamp 0, which means not
    // known.
    QTest::newRow("unknown month") << "Foo 01 2024" << "" << false;
    QTest::newRow("day 32") << "Jan 32 2024" << "" << false;
    QTest::newRow("hour 24") << "Jan 01 24:00" << "" << false;
    QTest::newRow("three-digit year") << "Jan 01 202" << "" << false;
}

void TestListingParser::listedTimeStamp()
{
    QFETCH(QString, field);
    QFETCH(QString, other);
    QFETCH(bool, known);
    // The leading :: calls the free function, because the unqualified name would find this slot of
    // the same name.
    const quint32 stamp = ::listedTimeStamp(field);
    QCOMPARE(stamp != 0, known);
    if (!known)
        return;
    // An empty "other" means the field must give the same stamp as "Jan 01 2024", so padding and
    // letter case change nothing.
    if (other.isEmpty())
        QCOMPARE(stamp, ::listedTimeStamp(QStringLiteral("Jan 01 2024")));
    else
        QVERIFY(stamp != ::listedTimeStamp(other));

    RemoteEntry entry;
    // The Unix line parser must store the same stamp in listedStamp that listedTimeStamp gives for
    // the date field alone.
    QVERIFY(parseUnixListLine(QStringLiteral("-rw-r--r-- 1 ftp ftp 3 %1 a.txt").arg(field), entry));
    QCOMPARE(entry.listedStamp, stamp);
}

void TestListingParser::timeAgreesWithListedStamp_data()
{
    QTest::addColumn<QString>("field"); // empty: no listed date
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("agrees");

    // Builds a UTC time, with seconds defaulting to 0.
    const auto utc = [](int year, int month, int day, int hour, int minute, int second = 0) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    };
    // A day listed with its year covers that day, and a day either side for a
    // listing in the server's local time.
    QTest::newRow("day: within it") << "Mar 14 2023" << utc(2023, 3, 14, 12, 0) << true;
    QTest::newRow("day: a zone behind") << "Mar 14 2023" << utc(2023, 3, 13, 0, 0) << true;
    QTest::newRow("day: a zone ahead") << "Mar 14 2023" << utc(2023, 3, 15, 23, 59, 59) << true;
    QTest::newRow("day: two days after") << "Mar 14 2023" << utc(2023, 3, 16, 0, 0) << false;
    QTest::newRow("day: just over a day before") << "Mar 14 2023" << utc(2023, 3, 12, 23, 59, 59) << false;
    QTest::newRow("day: 93 days off") << "Mar 14 2023" << utc(2023, 6, 15, 9, 30) << false;
    QTest::newRow("day: a year off") << "Mar 14 2023" << utc(2022, 3, 14, 12, 0) << false;
    // A minute listed without a year: the year nearest to the time.
    QTest::newRow("minute: within it") << "Mar 14 09:30" << utc(2023, 3, 14, 9, 30, 59) << true;
    QTest::newRow("minute: a zone away") << "Mar 14 09:30" << utc(2023, 3, 14, 21, 30) << true;
    QTest::newRow("minute: two days off") << "Mar 14 09:30" << utc(2023, 3, 16, 9, 31) << false;
    QTest::newRow("minute: 93 days off") << "Mar 14 09:30" << utc(2023, 6, 15, 9, 30) << false;
    QTest::newRow("minute: listed last year") << "Dec 31 23:30" << utc(2024, 1, 1, 5, 0) << true;
    QTest::newRow("minute: listed next year") << "Jan 1 00:10" << utc(2023, 12, 31, 20, 0) << true;
    QTest::newRow("minute: leap day") << "Feb 29 10:00" << utc(2024, 2, 29, 10, 0) << true;
    // Against a time in 2025, a year with no 29 February, the listed leap day does not agree.
    QTest::newRow("minute: leap day, time a year later") << "Feb 29 10:00" << utc(2025, 3, 1, 10, 0) << false;
    // Nothing to compare with.
    QTest::newRow("no listed date") << QString() << utc(2023, 6, 15, 9, 30) << true;
    QTest::newRow("a day that does not exist") << "Feb 30 2023" << utc(2020, 1, 1, 0, 0) << true;
    QTest::newRow("no time") << "Mar 14 2023" << QDateTime() << true;
}

void TestListingParser::timeAgreesWithListedStamp()
{
    QFETCH(QString, field);
    QFETCH(QDateTime, time);
    QFETCH(bool, agrees);

    // An empty field stands for no listed date and gives stamp 0 without parsing. Any other field
    // must give a known stamp, "Feb 30 2023" included.
    const quint32 stamp = field.isEmpty() ? 0 : ::listedTimeStamp(field);
    QVERIFY(field.isEmpty() || stamp != 0);
    QCOMPARE(agreesWithListedStamp(stamp, time), agrees);
    // The same instant in another zone is the same answer.
    if (time.isValid())
        QCOMPARE(agreesWithListedStamp(stamp, time.toOffsetFromUtc(-5 * 3600)), agrees);
}

void TestListingParser::listedStampText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");

    // The text is normalised: month name capitalised, day unpadded, and hour padded to two digits
    // for clock times. A field that does not parse gives stamp 0, which prints as an empty string.
    QTest::newRow("year") << "Mar 14 2023"
                          << "Mar 14 2023";
    QTest::newRow("clock") << "dec 4 9:05"
                           << "Dec 4 09:05";
    QTest::newRow("padded day") << "Jan 01 2024"
                                << "Jan 1 2024";
    QTest::newRow("not a date") << "yesterday" << QString();
}

void TestListingParser::listedStampText()
{
    QFETCH(QString, field);
    QFETCH(QString, text);

    // The :: selects the free functions, because this class has slots with the same names.
    QCOMPARE(::listedStampText(::listedTimeStamp(field)), text);
}

void TestListingParser::mdtm()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = parseMdtmTime(text);
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(parsed, expected);
        // The MDTM time must carry UTC itself, not just an instant equal to the expected one.
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
    }
}

void TestListingParser::mdtmIgnoresTheLocalTimeZone()
{
    // 02:30 on 31 March 2024 does not exist on a Berlin wall clock; as UTC it
    // is an ordinary time and must come out unchanged.
    ScopedTimeZone berlin("Europe/Berlin");
    const QDateTime parsed = parseMdtmTime(QStringLiteral("20240331023000"));
    QVERIFY(parsed.isValid());
    // Comparing milliseconds since the epoch checks the instant apart from any zone shift, and the
    // next check shows that the UTC clock reading is still 02:30.
    QCOMPARE(parsed.toMSecsSinceEpoch(),
             QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC).toMSecsSinceEpoch());
    QCOMPARE(parsed.toUTC().time(), QTime(2, 30));
}

void TestListingParser::invalidUtf8IsReplacedNotDropped()
{
    // The name holds bytes that are not valid UTF-8. The entry must still be kept, with its
    // readable prefix and replacement characters in place of those bytes.
    const QList<RemoteEntry> entries = parseMlsdListing("type=file;size=1; bad\xff\xfename\r\n");
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first().name.startsWith(QLatin1String("bad")));
    QVERIFY(entries.first().name.contains(QChar::ReplacementCharacter));
}

QTEST_APPLESS_MAIN(TestListingParser)
#include "tst_listingparser.moc"
