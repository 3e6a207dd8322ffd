/*
 * Drives the sync decision functions with data-driven Qt tests: each _data slot builds a table of
 * rows, and its partner slot fetches one row, builds the inputs and compares the single result.
 * The transferReason rows vary the mode, the comparison, whether a local copy exists, and the
 * remote size and time against one fixed local copy. The skipReason and exclude rows check names
 * against pattern rules. The prunable rows check which local entries are deleted for a fixed
 * remote listing. The rows pin down the order in which rules apply, the time tolerance and the
 * fallbacks, so changing a decision rule means changing its rows here.
 */
#include "mirror/syncdecisions.h"

#include <QtTest>

#include <optional>

// Registers the optional reason and SkipReason with the meta-type system so QTest::addColumn and
// QFETCH accept them as column types.
Q_DECLARE_METATYPE(std::optional<TransferReason>)
Q_DECLARE_METATYPE(SkipReason)

namespace {

// A fixed UTC time keeps every row independent of the machine's clock and time zone; all remote
// times and the run's current time are offsets from it.
const QDateTime kLocalTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
constexpr qint64 kLocalSize = 100;

using Reason = std::optional<TransferReason>;

// Builds the remote side of a transferReason row; a size of -1 and a null modified time stand for
// a listing that gave neither.
RemoteEntry remoteFile(qint64 size, const QDateTime &modified)
{
    RemoteEntry entry;
    entry.name = QStringLiteral("data.txt");
    entry.size = size;
    entry.modified = modified;
    return entry;
}

} // namespace

// Each pair of slots runs once per row: QTest calls the _data slot to fill the table, then the
// test slot for every row by name.
class TestSyncDecisions : public QObject
{
    Q_OBJECT

private slots:
    void transferReason_data();
    void transferReason();
    void skipReason_data();
    void skipReason();
    void excludesIgnoreCaseAndSpaces_data();
    void excludesIgnoreCaseAndSpaces();
    void prunable_data();
    void prunable();
};

void TestSyncDecisions::transferReason_data()
{
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<CompareBy>("compareBy");
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<qint64>("remoteSize");        // -1: the listing gives none
    QTest::addColumn<qint64>("remoteSecondsAfter"); // relative to the local copy; unset: no time
    QTest::addColumn<bool>("remoteTimeKnown");
    QTest::addColumn<Reason>("reason");

    const SyncMode changed = SyncMode::NewAndChanged;
    const CompareBy both = CompareBy::SizeAndTime;
    const CompareBy size = CompareBy::SizeOnly;
    const CompareBy time = CompareBy::TimeOnly;
    // An empty optional means no transfer: the local copy counts as current.
    const Reason current;
    const qint64 same = kLocalSize;
    const qint64 grown = kLocalSize + 10;

    QTest::newRow("no local copy") << changed << both << false << same << qint64(0) << true
                                   << Reason(TransferReason::New);
    QTest::newRow("new only: no local copy") << SyncMode::NewOnly << both << false << same << qint64(0) << true
                                             << Reason(TransferReason::New);
    // In NewOnly mode an existing local copy is not replaced here, even though the server's copy
    // is larger and newer.
    QTest::newRow("new only: grown and newer") << SyncMode::NewOnly << both << true << grown << qint64(60) << true
                                               << current;
    // FullSync transfers even an unchanged file, reporting FullResync.
    QTest::newRow("full sync: unchanged") << SyncMode::FullSync << both << true << same << qint64(0) << true
                                          << Reason(TransferReason::FullResync);
    QTest::newRow("size+time: unchanged") << changed << both << true << same << qint64(0) << true << current;
    QTest::newRow("size+time: newer") << changed << both << true << same << qint64(3) << true
                                      << Reason(TransferReason::NewerOnServer);
    // Times within 2 seconds count as equal; 3 seconds newer is the smallest difference that
    // transfers in these rows.
    QTest::newRow("size+time: 2 s newer is equal") << changed << both << true << same << qint64(2) << true
                                                   << current;
    // An older server copy is not fetched.
    QTest::newRow("size+time: older") << changed << both << true << same << qint64(-3600) << true << current;
    QTest::newRow("size+time: grown") << changed << both << true << grown << qint64(0) << true
                                      << Reason(TransferReason::SizeChanged);
    // When both size and time differ, the size change is the reason reported.
    QTest::newRow("size+time: grown and newer") << changed << both << true << grown << qint64(60) << true
                                                << Reason(TransferReason::SizeChanged);
    // SizeOnly ignores the time and TimeOnly ignores the size, as this row and the next three
    // show.
    QTest::newRow("size only: newer") << changed << size << true << same << qint64(3) << true << current;
    QTest::newRow("size only: grown") << changed << size << true << grown << qint64(0) << true
                                      << Reason(TransferReason::SizeChanged);
    QTest::newRow("time only: grown") << changed << time << true << grown << qint64(0) << true << current;
    QTest::newRow("time only: newer") << changed << time << true << same << qint64(3) << true
                                      << Reason(TransferReason::NewerOnServer);
    // Without a remote time the decision falls back to size alone; without a size it falls back to
    // time alone; with neither, the file is fetched as NoSizeOrTime.
    QTest::newRow("no time: same size") << changed << both << true << same << qint64(0) << false << current;
    QTest::newRow("no time: grown") << changed << both << true << grown << qint64(0) << false
                                    << Reason(TransferReason::SizeChanged);
    QTest::newRow("no size, newer") << changed << both << true << qint64(-1) << qint64(3) << true
                                    << Reason(TransferReason::NewerOnServer);
    QTest::newRow("no size, same time") << changed << both << true << qint64(-1) << qint64(0) << true << current;
    QTest::newRow("neither size nor time") << changed << both << true << qint64(-1) << qint64(0) << false
                                           << Reason(TransferReason::NoSizeOrTime);
    // A server clock far ahead would make the copy look older on every run.
    QTest::newRow("time beyond the credible: same size")
        << changed << both << true << same << qint64(3 * 24 * 3600) << true << current;
    // The implausible time is treated as missing, which leaves neither size nor time, so the file
    // is fetched.
    QTest::newRow("time beyond the credible: no size")
        << changed << both << true << qint64(-1) << qint64(3 * 24 * 3600) << true
        << Reason(TransferReason::NoSizeOrTime);
}

void TestSyncDecisions::transferReason()
{
    QFETCH(SyncMode, mode);
    QFETCH(CompareBy, compareBy);
    QFETCH(bool, localExists);
    QFETCH(qint64, remoteSize);
    QFETCH(qint64, remoteSecondsAfter);
    QFETCH(bool, remoteTimeKnown);
    QFETCH(Reason, reason);

    LocalFile local;
    local.exists = localExists;
    // Size and time are set only for an existing copy, so a missing copy gives the decision no
    // values to compare.
    if (localExists) {
        local.size = kLocalSize;
        local.modified = kLocalTime;
    }
    // A null QDateTime stands for a listing without a time.
    const QDateTime remoteTime = remoteTimeKnown ? kLocalTime.addSecs(remoteSecondsAfter) : QDateTime();
    // "Now" is a day after the local copy's time; the rules allow a day more.
    const TransferRules rules{mode, compareBy, kLocalTime.addDays(2)};
    // The row's reason, including an empty optional, must match the single call's result exactly.
    QCOMPARE(SyncDecisions::transferReason(remoteFile(remoteSize, remoteTime), local, rules), reason);
}

void TestSyncDecisions::skipReason_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<SkipReason>("reason");

    QTest::newRow("plain") << "report.pdf" << false << SkipReason::None;
    QTest::newRow("spaces inside") << " two words " << false << SkipReason::None;
    // A parent reference, a path separator or a line break makes a name unsafe.
    QTest::newRow("parent") << ".." << false << SkipReason::UnsafeName;
    QTest::newRow("path") << "a/b" << false << SkipReason::UnsafeName;
    QTest::newRow("line break") << "evil\r\nDELE x" << false << SkipReason::UnsafeName;
    // The rules ignore case, so *.tmp matches build.TMP.
    QTest::newRow("excluded") << "build.TMP" << false << SkipReason::Excluded;
    QTest::newRow("excluded folder name") << "cache" << false << SkipReason::Excluded;
    QTest::newRow("link") << "latest" << true << SkipReason::Link;
    // Unsafe before anything else: such a name is never even matched.
    QTest::newRow("unsafe link") << "../up" << true << SkipReason::UnsafeName;
    // Exclusion is checked before the link test, so an excluded link reports Excluded.
    QTest::newRow("excluded link") << "old.tmp" << true << SkipReason::Excluded;
}

void TestSyncDecisions::skipReason()
{
    QFETCH(QString, name);
    QFETCH(bool, isLink);
    QFETCH(SkipReason, reason);

    RemoteEntry entry;
    entry.name = name;
    entry.isLink = isLink;
    // These are the same rules as in prunable: one wildcard pattern and one whole name.
    const ExcludeRules excludes({QStringLiteral("*.tmp"), QStringLiteral("cache")});
    QCOMPARE(SyncDecisions::skipReason(entry, excludes), reason);
}

void TestSyncDecisions::excludesIgnoreCaseAndSpaces_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("excluded");

    QTest::newRow("case ignored") << QStringList{"*.tmp"} << "A.TMP" << true;
    QTest::newRow("spaces around trimmed") << QStringList{"  *.log  "} << "x.log" << true;
    // Blank patterns, including ones that are blank only after trimming, exclude nothing rather
    // than everything.
    QTest::newRow("empty pattern matches nothing") << QStringList{"", "   "} << "anything" << false;
    // A pattern without wildcards must match the whole name.
    QTest::newRow("whole name only") << QStringList{"cache"} << "cache2" << false;
    QTest::newRow("question mark") << QStringList{"v?.txt"} << "v1.txt" << true;
    QTest::newRow("no patterns") << QStringList{} << "x" << false;
}

void TestSyncDecisions::excludesIgnoreCaseAndSpaces()
{
    QFETCH(QStringList, patterns);
    QFETCH(QString, name);
    QFETCH(bool, excluded);
    QCOMPARE(ExcludeRules(patterns).matches(name), excluded);
}

void TestSyncDecisions::prunable_data()
{
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QStringList>("deleted"); // names, in the order the local entries come

    // Kept in both rows: kept.txt and sub exist on the server, cache and x.TMP match the rules,
    // sublink names a server folder, and report.part stays though it is neither listed nor
    // matched. cache2 is deleted because cache matches only the whole name.
    QTest::newRow("recursive") << true << QStringList{"gone.txt", "old", "cache2", ".hidden", "dangling", "dirlink"};
    // Without recursion the local-only folders old and cache2 stay, while local-only files and
    // links are still deleted.
    QTest::newRow("not recursive: folders stay")
        << false << QStringList{"gone.txt", ".hidden", "dangling", "dirlink"};
}

void TestSyncDecisions::prunable()
{
    QFETCH(bool, recursive);
    QFETCH(QStringList, deleted);

    // LocalEntry takes a name, then a folder flag, then a link flag, as the three lambdas show.
    const auto file = [](const char *name) { return LocalEntry{QString::fromUtf8(name), false, false}; };
    const auto folder = [](const char *name) { return LocalEntry{QString::fromUtf8(name), true, false}; };
    const auto link = [](const char *name) { return LocalEntry{QString::fromUtf8(name), false, true}; };
    const QList<LocalEntry> local{file("kept.txt"),    file("gone.txt"),   folder("sub"),  folder("old"),
                                  folder("cache"),     folder("cache2"),   file("x.TMP"),  file(".hidden"),
                                  file("report.part"), link("dangling"),   link("dirlink"), link("sublink")};
    // A link where the server has a folder of that name stays: the walk
    // refuses to go through it and says so.
    const QSet<QString> remoteFiles{QStringLiteral("kept.txt")};
    const QSet<QString> remoteDirs{QStringLiteral("sub"), QStringLiteral("sublink")};
    const ExcludeRules excludes({QStringLiteral("*.tmp"), QStringLiteral("cache")});

    QStringList names;
    // The names are compared in order, so prunable must keep the order of the local list.
    for (const LocalEntry &entry : SyncDecisions::prunable(local, remoteFiles, remoteDirs, excludes, recursive))
        names.append(entry.name);
    QCOMPARE(names, deleted);
}

// Runs the tests without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestSyncDecisions)
#include "tst_syncdecisions.moc"
