/*
 * Exercises RunHistory, a store of job runs kept in an SQLite file, through QtTest. Each case
 * opens a history at its own path under one temporary folder, records runs built from short step
 * strings, and checks what runsOf, lastRunPerJob and runsFinishedSince return. Helpers in the
 * anonymous namespace build runs around one fixed UTC instant and replay step strings. Other
 * helpers reach the file through separate Qt SQL connections to check what lies on disk. Further
 * cases cover trimming to limits, forgetting jobs, reopening, setting aside unusable files, file
 * and journal permissions, refusing unusable paths, the default path, conversion to and from
 * MirrorResult, and upgrading an older table layout.
 */
#include "engine/runhistory.h"

#include "scopedumask.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

#include <sys/stat.h>

namespace {

// Every time in the cases is built from this one fixed UTC instant, so expected values depend
// neither on when the tests run nor on the local zone.
const QDateTime kBase(QDate(2024, 3, 10), QTime(8, 0), Qt::UTC);
// The set-aside pattern in setAsideFiles and the default-path check both assume this exact name.
const QString kFileName = QStringLiteral("history.sqlite");

// Offsets are in minutes and may be negative: minute(5) is the base plus 300 seconds, and
// minute(-60) is one hour before the base.
QDateTime minute(int offset)
{
    return kBase.addSecs(60 * offset);
}

// Each run starts 30 seconds before it finishes, so start never comes after finish. The deleted,
// failed and notDone counts keep whatever a default RunRecord holds.
RunRecord makeRun(const QString &jobId, int finishedMinute, const QString &message)
{
    RunRecord run;
    run.jobId = jobId;
    run.started = minute(finishedMinute).addSecs(-30);
    run.finished = minute(finishedMinute);
    run.outcome = RunOutcome::Succeeded;
    run.downloaded = 1;
    run.upToDate = 2;
    run.bytes = 1024;
    run.message = message;
    return run;
}

// A step is "A@5" (a run of job A finishing at minute 5, its message the step
// itself, "#..." appended to tell apart runs finishing at the same time) or
// "-A" (forget job A).
bool replay(RunHistory &history, const QString &steps)
{
    // Skipping empty parts lets step strings carry extra spaces without producing empty tokens.
    const QStringList tokens = steps.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        if (token.startsWith(QLatin1Char('-'))) {
            // The first failing step ends the replay, leaving the cause in the history's
            // errorString for the caller's message.
            if (!history.forgetJob(token.mid(1)))
                return false;
            continue;
        }
        // For "A@5#2", the '@' is at index 1, so the job is "A". Then mid gives "5#2", section
        // cuts it to "5", and the run finishes at minute(5) with the whole token "A@5#2" as its
        // message.
        const int at = token.indexOf(QLatin1Char('@'));
        const int finished = token.mid(at + 1).section(QLatin1Char('#'), 0, 0).toInt();
        if (!history.record(makeRun(token.left(at), finished, token)))
            return false;
    }
    return true;
}

// The runs by their messages, in the order given.
QString labels(const QList<RunRecord> &runs)
{
    // An empty list gives an empty string, which is how the data rows write "no runs".
    QStringList texts;
    for (const RunRecord &run : runs)
        texts.append(run.message);
    return texts.join(QLatin1Char(' '));
}

QList<RunRecord> everyRun(const RunHistory &history)
{
    // The epoch lies before every time the cases use, so this returns every stored run, in the
    // order runsFinishedSince gives them.
    return history.runsFinishedSince(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

// Runs statements through a connection of the test's own, closed again
// before returning; `lastValue` receives the first column of the last
// statement's first row, if it has one.
bool rawSql(const QString &path, const QStringList &statements, QVariant *lastValue = nullptr)
{
    // A new name on each call keeps these connections apart from one another, because addDatabase
    // with a name already in use would replace that connection.
    static int connections = 0;
    const QString name = QStringLiteral("tst_runhistory-raw-%1").arg(++connections);
    bool ok = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            ok = true;
            for (const QString &statement : statements)
                ok = ok && query.exec(statement);
            if (ok && lastValue)
                *lastValue = query.next() ? query.value(0) : QVariant();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The permissions SQLite gives the rollback journal: a second connection
// holds a write open while the journal is looked at.
int journalModeDuringWrite(const QString &path)
{
    // The fixed name is safe only because the connection is removed before returning; two calls
    // must not overlap.
    const QString name = QStringLiteral("tst_runhistory-journal");
    int mode = -1;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            // BEGIN IMMEDIATE takes the write lock at once. The CREATE TABLE then makes SQLite
            // write to the rollback journal, so the journal file exists while its mode is read.
            if (query.exec(QStringLiteral("BEGIN IMMEDIATE"))
                && query.exec(QStringLiteral("CREATE TABLE scratch(x INTEGER)")))
                mode = fileMode(path + QStringLiteral("-journal"));
            // The rollback runs whether or not the write began, so the scratch table never stays
            // in the history. If either statement failed, -1 is returned.
            query.exec(QStringLiteral("ROLLBACK"));
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return mode;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so a case that starts with no file
    // compares against empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate drops any longer old content, and success requires every byte to be written; an
    // empty array leaves a zero-length file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray randomBytes(int size, quint32 seed)
{
    // A fixed seed gives the same bytes on every run, so failures can be reproduced.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    // Only whole 32-bit words are filled, so the last size % 4 bytes stay zero; every size used
    // here is a multiple of 4.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / int(sizeof(quint32)));
    return bytes;
}

// A real history with `runs` runs of job "A" whose messages fill many pages.
bool writeHistory(const QString &path, int runs)
{
    RunHistory history;
    if (!history.open(path))
        return false;
    for (int i = 0; i < runs; ++i) {
        if (!history.record(makeRun(QStringLiteral("A"), i, QString(400, QLatin1Char('m')))))
            return false;
    }
    return true;
}

bool chmodFile(const QString &path, mode_t mode)
{
    // POSIX chmod returns 0 on success; the path is encoded to the local 8-bit form the system
    // call expects.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The names of files set aside in `folder`, without their companions.
QStringList setAsideFiles(const QString &folder)
{
    // The pattern asks for the file name, ".damaged-", an eight-digit date, a dash, a six-digit
    // time and an optional "-N" counter. It is anchored, so companion files with "-wal" or
    // "-journal" after the name do not match.
    static const QRegularExpression name(
        QStringLiteral("^history\\.sqlite\\.damaged-\\d{8}-\\d{6}(-\\d+)?$"));
    QStringList found;
    // QDir::Hidden includes names starting with a dot, so no set-aside file is missed.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &entry : entries) {
        if (name.match(entry).hasMatch())
            found.append(entry);
    }
    return found;
}

// What lies at the history's path before it is opened.
enum Content : int {
    NoFile,
    EmptyFile,
    OwnHistory,
    RandomBytes,
    TextFile,
    TruncatedHistory,
    // Keeps only the first 100 bytes of a real history, which is the size of an SQLite file
    // header.
    HeaderOnly,
    ForeignDatabase,
    // A real history whose user_version is raised to 99.
    NewerLayout,
    // Random bytes with random bytes in a "-wal" file beside them, to check that no leftover
    // write-ahead log is replayed into the new database.
    RandomBytesWithWal,
};

// Returns false if any write fails. The path's folder must already exist for every content except
// NoFile, OwnHistory and NewerLayout.
bool prepare(Content content, const QString &path)
{
    switch (content) {
    case NoFile:
        return true;
    case EmptyFile:
        return writeAll(path, {});
    case OwnHistory:
        return writeHistory(path, 2);
    case RandomBytes:
        return writeAll(path, randomBytes(8192, 7));
    case TextFile:
        return writeAll(path, "[General]\nverbose=true\n\n[Jobs]\n1\\name=Photos\n");
    case TruncatedHistory:
    case HeaderOnly: {
        if (!writeHistory(path, 300))
            return false;
        const QByteArray whole = readAll(path);
        // For TruncatedHistory the first half of the file stays; for HeaderOnly only the 100
        // header bytes stay.
        return writeAll(path, whole.left(content == HeaderOnly ? 100 : whole.size() / 2));
    }
    case ForeignDatabase:
        // A valid SQLite database with no runs table, used to check that a database of another
        // program is set aside rather than changed.
        return rawSql(path, {QStringLiteral("CREATE TABLE notes(body TEXT)"),
                             QStringLiteral("INSERT INTO notes VALUES ('keep me')")});
    case NewerLayout:
        // The history is written and closed first, and only then is its user_version changed
        // through a separate connection.
        return writeHistory(path, 2) && rawSql(path, {QStringLiteral("PRAGMA user_version = 99")});
    case RandomBytesWithWal:
        return writeAll(path, randomBytes(8192, 11))
               && writeAll(path + QStringLiteral("-wal"), randomBytes(4096, 12));
    }
    // Reached only for a value outside the enum.
    return false;
}

// What stands in the way of the history's path.
enum Obstacle : int {
    FolderIsAFile,
    PathIsAFolder,
    PathIsASymlink,
};

} // namespace

// QtTest runs the private slots in declaration order, and each _data slot supplies the rows for
// the slot of the same name. Cases share only the temporary folder and the path counter.
class TestRunHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void recordsEveryField_data();
    void recordsEveryField();
    void rejectsIncompleteRuns_data();
    void rejectsIncompleteRuns();
    void runsOfNewestFirst_data();
    void runsOfNewestFirst();
    void lastRunPerJob();
    void runsFinishedSince_data();
    void runsFinishedSince();
    void trimsToBounds_data();
    void trimsToBounds();
    void forgetJob();
    void persistsAcrossReopen();
    void setsAsideUnusableFiles_data();
    void setsAsideUnusableFiles();
    void keepsEarlierSetAsideFiles();
    void makesFilePrivate_data();
    void makesFilePrivate();
    void keepsJournalPrivate_data();
    void keepsJournalPrivate();
    void failsClearlyWhenPathUnusable_data();
    void failsClearlyWhenPathUnusable();
    void twoHistoriesInOneProcess();
    void defaultPathInAppData();
    void recordAndResultAgree_data();
    void recordAndResultAgree();
    void opensTheLayoutWithoutNotDone_data();
    void opensTheLayoutWithoutNotDone();

private:
    QString freshPath();

    // Removed with all its contents when the test object is destroyed.
    QTemporaryDir m_dir;
    // Counts freshPath calls so that each call names a new subfolder.
    int m_paths = 0;
};

void TestRunHistory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // In test mode QStandardPaths points at a test location, not at the user's real data, so
    // defaultPath can be called without touching it.
    QStandardPaths::setTestModeEnabled(true);
}

// A folder of its own for every call, so no two cases share a database.
QString TestRunHistory::freshPath()
{
    // The third call, for example, returns "<temp>/case-3/history.sqlite". The folder is not
    // created here: cases that write files before opening call mkpath themselves, and the others
    // rely on open to create it.
    return m_dir.filePath(QStringLiteral("case-%1/").arg(++m_paths) + kFileName);
}

void TestRunHistory::recordsEveryField_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("storedOutcome");
    QTest::addColumn<QDateTime>("started");
    QTest::addColumn<QDateTime>("finished");
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("upToDate");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("notDone");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("message");

    // The 125 milliseconds check that times are stored to the millisecond, not rounded to seconds.
    const QDateTime start(QDate(2024, 3, 10), QTime(8, 0, 0, 125), Qt::UTC);
    // Quotes, apostrophes, non-ASCII letters and an emoji outside the Basic Multilingual Plane,
    // repeated 300 times, check escaping and long text.
    const QString longMessage =
        QStringLiteral("Größe von 'Bilder/Ærø \"2024\".jpg' nicht lesbar; 东京 🐟 ").repeated(300);

    QTest::newRow("succeeded, empty message")
        << int(RunOutcome::Succeeded) << "ok" << start << start.addSecs(95) << 3 << 10 << 0 << 0 << 0
        << qint64(1536) << QString();
    QTest::newRow("stopped") << int(RunOutcome::Stopped) << "stopped" << start << start.addMSecs(1) << 1 << 0
                             << 2 << 0 << 5 << qint64(7) << "Stopped.";
    QTest::newRow("failed, long message with quotes and non-ASCII")
        << int(RunOutcome::Failed) << "failed" << start << start.addSecs(3600) << 0 << 4 << 0 << 9 << 2
        << qint64(0) << longMessage;
    // Counts at INT_MAX and just below check the integer columns for overflow, and a byte count
    // above 2^32 checks that bytes are stored in 64 bits.
    QTest::newRow("largest counts, bytes beyond 4 GiB")
        << int(RunOutcome::Succeeded) << "ok" << start << start.addDays(2) << INT_MAX << INT_MAX - 1
        << INT_MAX - 2 << INT_MAX - 3 << INT_MAX - 4 << Q_INT64_C(5000000000123) << QStringLiteral("big");
    // Offsets of +5:30 and -10:00 check that a time given in another zone comes back as the same
    // instant in UTC.
    QTest::newRow("times given in another zone")
        << int(RunOutcome::Failed) << "failed"
        << QDateTime(QDate(2024, 3, 10), QTime(13, 30, 0, 999), Qt::OffsetFromUTC, 5 * 3600 + 1800)
        << QDateTime(QDate(2024, 3, 9), QTime(23, 1, 2, 3), Qt::OffsetFromUTC, -10 * 3600) << 1 << 1 << 1 << 1
        << 1 << qint64(1) << QStringLiteral("zones");
}

void TestRunHistory::recordsEveryField()
{
    QFETCH(int, outcome);
    QFETCH(QString, storedOutcome);
    QFETCH(QDateTime, started);
    QFETCH(QDateTime, finished);
    QFETCH(int, downloaded);
    QFETCH(int, upToDate);
    QFETCH(int, deleted);
    QFETCH(int, failed);
    QFETCH(int, notDone);
    QFETCH(qint64, bytes);
    QFETCH(QString, message);

    const QString path = freshPath();
    RunHistory history;
    QVERIFY2(history.open(path), qPrintable(history.errorString()));
    QVERIFY(history.warning().isEmpty());

    RunRecord run;
    // A fixed job id written out in full, so the stored id can be compared character by character.
    run.jobId = QStringLiteral("{6f1c2a7e-0d7b-4c1e-9b1a-2f0c5d3e4a10}");
    run.started = started;
    run.finished = finished;
    run.outcome = RunOutcome(outcome);
    run.downloaded = downloaded;
    run.upToDate = upToDate;
    run.deleted = deleted;
    run.failed = failed;
    run.notDone = notDone;
    run.bytes = bytes;
    run.message = message;
    QVERIFY2(history.record(run), qPrintable(history.errorString()));

    const QList<RunRecord> runs = history.runsOf(run.jobId, 10);
    QCOMPARE(runs.size(), 1);
    const RunRecord &read = runs.first();
    QCOMPARE(read.jobId, run.jobId);
    // Instants are compared as milliseconds since the epoch, and the time spec is checked
    // separately: values read back must be in UTC whatever zone they were given in.
    QCOMPARE(read.started.toMSecsSinceEpoch(), started.toMSecsSinceEpoch());
    QCOMPARE(read.finished.toMSecsSinceEpoch(), finished.toMSecsSinceEpoch());
    QCOMPARE(read.started.timeSpec(), Qt::UTC);
    QCOMPARE(read.finished.timeSpec(), Qt::UTC);
    QCOMPARE(int(read.outcome), outcome);
    QCOMPARE(read.downloaded, downloaded);
    QCOMPARE(read.upToDate, upToDate);
    QCOMPARE(read.deleted, deleted);
    QCOMPARE(read.failed, failed);
    QCOMPARE(read.notDone, notDone);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.message, message);

    // Other tools read the file too: times are plain integers, outcomes words.
    QVariant stored;
    // A connection of its own reads the stored columns directly; typeof shows that times are
    // stored as integers, not as text.
    QVERIFY(
        rawSql(path,
               {QStringLiteral("SELECT typeof(started) || ' ' || started || ' ' || typeof(finished) || ' '"
                               " || finished || ' ' || outcome FROM runs")},
               &stored));
    // For the first row this expects "integer <start ms> integer <finish ms> ok".
    QCOMPARE(stored.toString(), QStringLiteral("integer %1 integer %2 %3")
                                    .arg(started.toMSecsSinceEpoch())
                                    .arg(finished.toMSecsSinceEpoch())
                                    .arg(storedOutcome));
}

void TestRunHistory::rejectsIncompleteRuns_data()
{
    QTest::addColumn<QString>("jobId");
    QTest::addColumn<QDateTime>("started");
    QTest::addColumn<QDateTime>("finished");

    // Each row leaves exactly one required field empty, and the rest comes from makeRun.
    QTest::newRow("no job") << QString() << minute(0) << minute(1);
    QTest::newRow("no start") << QStringLiteral("A") << QDateTime() << minute(1);
    QTest::newRow("no finish") << QStringLiteral("A") << minute(0) << QDateTime();
}

void TestRunHistory::rejectsIncompleteRuns()
{
    QFETCH(QString, jobId);
    QFETCH(QDateTime, started);
    QFETCH(QDateTime, finished);

    RunHistory history;
    QVERIFY2(history.open(freshPath()), qPrintable(history.errorString()));
    RunRecord run = makeRun(jobId, 1, QStringLiteral("incomplete"));
    run.started = started;
    run.finished = finished;

    // The rejected run must not be stored in part: the record call fails, an error is given, and
    // the history stays empty.
    QVERIFY(!history.record(run));
    QVERIFY(!history.errorString().isEmpty());
    QVERIFY(everyRun(history).isEmpty());
}

void TestRunHistory::runsOfNewestFirst_data()
{
    QTest::addColumn<QString>("jobId");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");

    // Expected runs are listed newest first. A@5#2 comes before A@5#1 because, at the same finish,
    // the later recorded run comes first.
    QTest::newRow("all of a job") << "A" << 10 << "A@5#2 A@5#1 A@4 A@3 A@1";
    QTest::newRow("limited to the newest") << "A" << 2 << "A@5#2 A@5#1";
    QTest::newRow("negative limit: all") << "A" << -1 << "A@5#2 A@5#1 A@4 A@3 A@1";
    // A zero limit gives no runs, while a negative limit gives all of them.
    QTest::newRow("zero limit") << "A" << 0 << "";
    QTest::newRow("another job") << "B" << 10 << "B@2";
    QTest::newRow("job ids match exactly, letter case too") << "a" << 10 << "";
    QTest::newRow("unknown job") << "C" << 10 << "";
}

void TestRunHistory::runsOfNewestFirst()
{
    QFETCH(QString, jobId);
    QFETCH(int, limit);
    QFETCH(QString, expected);

    RunHistory history;
    QVERIFY2(history.open(freshPath()), qPrintable(history.errorString()));
    // A@4 is recorded after A@5: order comes from the finish, ties from the order of recording.
    QVERIFY2(replay(history, QStringLiteral("A@1 B@2 A@3 A@5#1 A@4 A@5#2")),
             qPrintable(history.errorString()));

    QCOMPARE(labels(history.runsOf(jobId, limit)), expected);
}

void TestRunHistory::lastRunPerJob()
{
    RunHistory history;
    QVERIFY2(history.open(freshPath()), qPrintable(history.errorString()));
    // A new history has no jobs, so the hash is empty.
    QVERIFY(history.lastRunPerJob().isEmpty());

    // B@1 is recorded after B@2 and C@8 after C@9, yet the later finish must win. A@5#2 wins its
    // tie because it was recorded later.
    QVERIFY2(replay(history, QStringLiteral("A@1 B@2 C@9 A@3 C@8 A@5#1 B@1 A@5#2")),
             qPrintable(history.errorString()));

    const QHash<QString, RunRecord> last = history.lastRunPerJob();
    QCOMPARE(last.size(), 3);
    QCOMPARE(last.value(QStringLiteral("A")).message, QStringLiteral("A@5#2"));
    QCOMPARE(last.value(QStringLiteral("B")).message, QStringLiteral("B@2"));
    QCOMPARE(last.value(QStringLiteral("C")).message, QStringLiteral("C@9"));
    // Compared with QDateTime equality, which compares instants, so the UTC value read back must
    // equal minute(9).
    QCOMPARE(last.value(QStringLiteral("C")).finished, minute(9));
}

void TestRunHistory::runsFinishedSince_data()
{
    QTest::addColumn<QDateTime>("since");
    QTest::addColumn<QString>("expected");

    // Expected runs are listed oldest first, and the bound is inclusive: a run finishing exactly
    // at `since` is returned.
    QTest::newRow("before every run") << minute(-60) << "A@0 B@1 A@2 C@2";
    QTest::newRow("exactly at the first") << minute(0) << "A@0 B@1 A@2 C@2";
    QTest::newRow("a millisecond after the first") << minute(0).addMSecs(1) << "B@1 A@2 C@2";
    QTest::newRow("a millisecond before the last") << minute(2).addMSecs(-1) << "A@2 C@2";
    QTest::newRow("exactly at the last") << minute(2) << "A@2 C@2";
    QTest::newRow("after the last") << minute(2).addMSecs(1) << "";
    // minute(1) shown at -7:00 is the same instant, so B@1, which finishes then, is included.
    QTest::newRow("the same instant in another zone")
        << minute(1).toOffsetFromUtc(-7 * 3600) << "B@1 A@2 C@2";
    // An invalid time returns nothing and sets an error, as the last check of runsFinishedSince
    // requires.
    QTest::newRow("no time") << QDateTime() << "";
}

void TestRunHistory::runsFinishedSince()
{
    QFETCH(QDateTime, since);
    QFETCH(QString, expected);

    RunHistory history;
    QVERIFY2(history.open(freshPath()), qPrintable(history.errorString()));
    // Runs are recorded out of finish order, so any order in the result must come from the finish
    // times.
    QVERIFY2(replay(history, QStringLiteral("A@2 B@1 C@2 A@0")), qPrintable(history.errorString()));

    // Runs that finish at the same time keep the order they were recorded in.
    QCOMPARE(labels(history.runsFinishedSince(since)), expected);
    // The error string is empty exactly when `since` is valid.
    QCOMPARE(history.errorString().isEmpty(), since.isValid());
}

void TestRunHistory::trimsToBounds_data()
{
    QTest::addColumn<int>("maxRuns");
    QTest::addColumn<int>("maxRunsPerJob");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("kept"); // oldest first

    // maxRuns caps all runs and maxRunsPerJob caps each job; a run is dropped as soon as a bound
    // is exceeded.
    QTest::newRow("within the bounds") << 10 << 10 << "A@1 B@2 A@3"
                                       << "A@1 B@2 A@3";
    QTest::newRow("exactly at the bounds") << 3 << 2 << "A@1 B@2 A@3"
                                           << "A@1 B@2 A@3";
    QTest::newRow("a job's oldest go first") << 100 << 3 << "A@1 A@2 B@3 A@4 A@5"
                                             << "A@2 B@3 A@4 A@5";
    // A@1 is recorded after A@5 but finishes earlier, so it goes first. A@3 then brings A to three
    // runs, and A@1 is dropped.
    QTest::newRow("a job's oldest by finish, not by recording") << 100 << 2 << "A@5 A@1 A@3"
                                                                << "A@3 A@5";
    QTest::newRow("the oldest of all go first") << 4 << 100 << "A@1 B@2 A@3 C@4 B@5"
                                                << "B@2 A@3 C@4 B@5";
    // Trace: A@3 makes A's runs three, over two, so A@1 goes. C@6 brings the total to five (A@2
    // A@3 B@4 B@5 C@6), over four, so the oldest, A@2, goes.
    QTest::newRow("both bounds") << 4 << 2 << "A@1 A@2 A@3 B@4 B@5 C@6"
                                 << "A@3 B@4 B@5 C@6";
    // D@1 is the fourth run over a bound of three, and it is itself the oldest, so it is dropped
    // as soon as it is recorded.
    QTest::newRow("a run older than all others goes at once") << 3 << 100 << "A@5 B@6 C@7 D@1"
                                                              << "A@5 B@6 C@7";
    // Forgetting A leaves only B@3, so C@4 and D@5 fit within three without dropping anything.
    QTest::newRow("forgetting a job frees its room") << 3 << 100 << "A@1 A@2 B@3 -A C@4 D@5"
                                                     << "B@3 C@4 D@5";
    QTest::newRow("bounds of one") << 1 << 1 << "A@1 B@2 B@3"
                                   << "B@3";
    // Bounds of 0 and -5 both act as 1, so A@2 replaces A@1.
    QTest::newRow("bounds below one count as one") << 0 << -5 << "A@1 A@2"
                                                   << "A@2";
}

void TestRunHistory::trimsToBounds()
{
    QFETCH(int, maxRuns);
    QFETCH(int, maxRunsPerJob);
    QFETCH(QString, steps);
    QFETCH(QString, kept);

    RunHistory history;
    QVERIFY2(history.open(freshPath()), qPrintable(history.errorString()));
    // Limits are set before any run is recorded, so trimming applies from the first step.
    history.setLimits(maxRuns, maxRunsPerJob);
    QVERIFY2(replay(history, steps), qPrintable(history.errorString()));

    QCOMPARE(labels(everyRun(history)), kept);
}

void TestRunHistory::forgetJob()
{
    RunHistory history;
    QVERIFY2(history.open(freshPath()), qPrintable(history.errorString()));
    QVERIFY2(replay(history, QStringLiteral("A@1 B@2 A@3 AB@4")), qPrintable(history.errorString()));

    // Forgetting A removes only runs whose id is exactly "A"; AB, which starts with A, stays.
    QVERIFY(history.forgetJob(QStringLiteral("A")));
    QVERIFY(history.runsOf(QStringLiteral("A"), -1).isEmpty());
    QCOMPARE(labels(everyRun(history)), QStringLiteral("B@2 AB@4"));
    QStringList jobs = history.lastRunPerJob().keys();
    jobs.sort();
    QCOMPARE(jobs, QStringList({QStringLiteral("AB"), QStringLiteral("B")}));

    // Forgetting a job that has no runs still succeeds and changes nothing.
    QVERIFY(history.forgetJob(QStringLiteral("nobody")));
    QCOMPARE(labels(everyRun(history)), QStringLiteral("B@2 AB@4"));
}

void TestRunHistory::persistsAcrossReopen()
{
    const QString path = freshPath();
    {
        // The first object is destroyed at the end of this block, so its connection is closed
        // before the file is reopened.
        RunHistory history;
        QVERIFY2(history.open(path), qPrintable(history.errorString()));
        QVERIFY2(replay(history, QStringLiteral("A@1 B@2 A@3")), qPrintable(history.errorString()));
    }

    RunHistory history;
    QVERIFY2(history.open(path), qPrintable(history.errorString()));
    QVERIFY(history.warning().isEmpty());
    QCOMPARE(labels(everyRun(history)), QStringLiteral("A@1 B@2 A@3"));
    QCOMPARE(history.lastRunPerJob().value(QStringLiteral("A")).message, QStringLiteral("A@3"));

    // Opening again on the same object starts over on the same file.
    QVERIFY2(history.open(path), qPrintable(history.errorString()));
    QVERIFY2(replay(history, QStringLiteral("C@4")), qPrintable(history.errorString()));
    QCOMPARE(labels(everyRun(history)), QStringLiteral("A@1 B@2 A@3 C@4"));
}

void TestRunHistory::setsAsideUnusableFiles_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<bool>("setAside");
    QTest::addColumn<QString>("reason"); // part of the warning
    QTest::addColumn<int>("runsKept");

    // Reason is a piece of text the warning must contain; rows that expect nothing set aside leave
    // it empty.
    QTest::newRow("no file: a new database") << int(NoFile) << false << "" << 0;
    QTest::newRow("empty file: a new database") << int(EmptyFile) << false << "" << 0;
    QTest::newRow("own history: kept") << int(OwnHistory) << false << "" << 2;
    // "file is not a database" and "malformed" are phrases from SQLite's own error messages, so
    // the warning must carry SQLite's reason.
    QTest::newRow("random bytes") << int(RandomBytes) << true << "file is not a database" << 0;
    QTest::newRow("text file") << int(TextFile) << true << "file is not a database" << 0;
    QTest::newRow("truncated history") << int(TruncatedHistory) << true << "malformed" << 0;
    QTest::newRow("history cut after its header") << int(HeaderOnly) << true << "malformed" << 0;
    QTest::newRow("another program's database") << int(ForeignDatabase) << true << "something other" << 0;
    QTest::newRow("history of a newer version") << int(NewerLayout) << true << "does not know (99)" << 0;
    QTest::newRow("random bytes with a WAL beside them")
        << int(RandomBytesWithWal) << true << "file is not a database" << 0;
}

void TestRunHistory::setsAsideUnusableFiles()
{
    QFETCH(int, content);
    QFETCH(bool, setAside);
    QFETCH(QString, reason);
    QFETCH(int, runsKept);

    const QString path = freshPath();
    const QString folder = QFileInfo(path).absolutePath();
    // Needed because prepare writes the file directly, before open would create the folder.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(prepare(Content(content), path));
    // A snapshot of the original bytes, so the set-aside copy can be compared byte for byte.
    const QByteArray before = readAll(path);

    RunHistory history;
    QVERIFY2(history.open(path), qPrintable(history.errorString()));
    // Setting a file aside is not a failure: open succeeds with no error, and only the warning
    // reports it.
    QVERIFY(history.errorString().isEmpty());
    QCOMPARE(everyRun(history).size(), runsKept);

    const QStringList aside = setAsideFiles(folder);
    if (!setAside) {
        QCOMPARE(history.warning(), QString());
        QCOMPARE(aside, QStringList());
    } else {
        QCOMPARE(aside.size(), 1);
        const QString asidePath = QDir(folder).filePath(aside.first());
        // The warning must name both the original path and the set-aside path in the platform's
        // native separators.
        QVERIFY2(history.warning().contains(QDir::toNativeSeparators(path)), qPrintable(history.warning()));
        QVERIFY2(history.warning().contains(QDir::toNativeSeparators(asidePath)),
                 qPrintable(history.warning()));
        QVERIFY2(history.warning().contains(reason), qPrintable(history.warning()));
        QCOMPARE(readAll(asidePath), before);
    }
    // Nothing SQLite kept beside the old file may carry over to the new one.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));

    // Whatever was there, the history now works and is private.
    QCOMPARE(fileMode(path), 0600);
    // Recording and reading back a run shows that the database in place after open accepts writes.
    QVERIFY2(replay(history, QStringLiteral("Z@100")), qPrintable(history.errorString()));
    QCOMPARE(labels(history.runsOf(QStringLiteral("Z"), 1)), QStringLiteral("Z@100"));
}

void TestRunHistory::keepsEarlierSetAsideFiles()
{
    const QString path = freshPath();
    const QString folder = QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // Names for every second of the coming minute are taken, as when the
    // history was damaged again within the same second.
    const QDateTime now = QDateTime::currentDateTime();
    for (int second = 0; second < 60; ++second) {
        const QString stamp = now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // All sixty names hold the text "earlier", so any file open changes or adds can be told
        // apart from them.
        QVERIFY(writeAll(path + QStringLiteral(".damaged-") + stamp, "earlier"));
    }
    const QByteArray damaged = randomBytes(8192, 3);
    QVERIFY(writeAll(path, damaged));

    RunHistory history;
    QVERIFY2(history.open(path), qPrintable(history.errorString()));

    const QStringList aside = setAsideFiles(folder);
    // The sixty earlier files and one new file.
    QCOMPARE(aside.size(), 61);
    QStringList untouched;
    QStringList newest;
    for (const QString &name : aside) {
        const QByteArray bytes = readAll(QDir(folder).filePath(name));
        (bytes == "earlier" ? untouched : newest).append(name);
    }
    QCOMPARE(untouched.size(), 60);
    QCOMPARE(newest.size(), 1);
    // Every stamp near the time of opening is taken, so the new name must end in the counter "-2".
    QVERIFY2(newest.first().endsWith(QStringLiteral("-2")), qPrintable(newest.first()));
    // The new file holds exactly the damaged bytes, moved aside unchanged.
    QCOMPARE(readAll(QDir(folder).filePath(newest.first())), damaged);
}

void TestRunHistory::makesFilePrivate_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("modeBefore");

    // Mode 0 is never applied, because a case with no file has nothing to chmod.
    QTest::newRow("new file") << int(NoFile) << 0;
    QTest::newRow("empty file, 0644") << int(EmptyFile) << 0644;
    QTest::newRow("history, 0644") << int(OwnHistory) << 0644;
    QTest::newRow("history, 0666") << int(OwnHistory) << 0666;
    QTest::newRow("history, 0640") << int(OwnHistory) << 0640;
}

void TestRunHistory::makesFilePrivate()
{
    QFETCH(int, content);
    QFETCH(int, modeBefore);

    // With umask 0022, new files default to 0644, so only open itself can explain the 0600 that is
    // expected.
    const ScopedUmask umask(0022);
    const QString path = freshPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(prepare(Content(content), path));
    if (content != NoFile)
        QVERIFY(chmodFile(path, mode_t(modeBefore)));

    RunHistory history;
    QVERIFY2(history.open(path), qPrintable(history.errorString()));
    QCOMPARE(fileMode(path), 0600);
    // Tightening the permissions is not reported as a warning.
    QCOMPARE(history.warning(), QString());
}

void TestRunHistory::keepsJournalPrivate_data()
{
    QTest::addColumn<bool>("wasWal");

    QTest::newRow("history in rollback mode") << false;
    QTest::newRow("history another tool switched to WAL") << true;
}

void TestRunHistory::keepsJournalPrivate()
{
    QFETCH(bool, wasWal);

    const ScopedUmask umask(0022);
    const QString path = freshPath();
    // Written through writeHistory, which leaves the history closed.
    QVERIFY(prepare(OwnHistory, path));
    QVariant mode;
    if (wasWal) {
        QVERIFY(rawSql(path, {QStringLiteral("PRAGMA journal_mode = WAL")}, &mode));
        QCOMPARE(mode.toString(), QStringLiteral("wal"));
    }

    RunHistory history;
    QVERIFY2(history.open(path), qPrintable(history.errorString()));
    QVERIFY(rawSql(path, {QStringLiteral("PRAGMA journal_mode")}, &mode));
    // WAL mode is stored in the file, so a new connection reporting "delete" shows that open took
    // the file back out of WAL.
    QCOMPARE(mode.toString(), QStringLiteral("delete"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
    // Under umask 0022, a journal made during a write still has to be 0600.
    QCOMPARE(journalModeDuringWrite(path), 0600);
    // Both runs written before the switch to WAL survive it.
    QCOMPARE(everyRun(history).size(), 2);
}

void TestRunHistory::failsClearlyWhenPathUnusable_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder cannot be created: a file has its name")
        << int(FolderIsAFile) << "Cannot create the folder";
    QTest::newRow("a folder has the file's name") << int(PathIsAFolder) << "is not a regular file";
    QTest::newRow("a symbolic link has the file's name") << int(PathIsASymlink) << "symbolic link";
}

void TestRunHistory::failsClearlyWhenPathUnusable()
{
    QFETCH(int, obstacle);
    QFETCH(QString, reason);

    // Only the folder of a fresh path is used; the file's path is rebuilt inside it below.
    const QString folder = QFileInfo(freshPath()).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    const QString blocker = QDir(folder).filePath(QStringLiteral("blocker"));
    QString path = QDir(folder).filePath(kFileName);
    QString named = path; // the name the reason must mention
    switch (Obstacle(obstacle)) {
    case FolderIsAFile:
        QVERIFY(writeAll(blocker, "not a folder"));
        // The path passes through a regular file, so its folder cannot be created, and the error
        // must name that folder, not the file.
        path = blocker + QStringLiteral("/data/") + kFileName;
        named = blocker + QStringLiteral("/data");
        break;
    case PathIsAFolder:
        // mkpath creates a directory where the history file should be.
        QVERIFY(QDir().mkpath(path));
        break;
    case PathIsASymlink:
        // The link's target is a valid history, so open must refuse the symbolic link itself, not
        // its content.
        QVERIFY(prepare(OwnHistory, blocker));
        QVERIFY(QFile::link(blocker, path));
        break;
    }

    RunHistory history;
    QVERIFY(!history.open(path));
    QVERIFY2(history.errorString().contains(reason), qPrintable(history.errorString()));
    QVERIFY2(history.errorString().contains(QDir::toNativeSeparators(named)),
             qPrintable(history.errorString()));
    // An unusable path is an error, not a reason to set anything aside, so there is no warning and
    // no set-aside file.
    QCOMPARE(history.warning(), QString());
    QVERIFY(!history.isOpen());
    QCOMPARE(setAsideFiles(folder), QStringList());

    // After a failed open, record fails with an error, and the queries return empty results.
    QVERIFY(!history.record(makeRun(QStringLiteral("A"), 1, QStringLiteral("A@1"))));
    QVERIFY(!history.errorString().isEmpty());
    QVERIFY(history.runsOf(QStringLiteral("A"), -1).isEmpty());
    QVERIFY(history.lastRunPerJob().isEmpty());
}

void TestRunHistory::twoHistoriesInOneProcess()
{
    const QString first = freshPath();
    const QString second = freshPath();

    RunHistory one;
    QVERIFY2(one.open(first), qPrintable(one.errorString()));
    {
        RunHistory other;
        QVERIFY2(other.open(second), qPrintable(other.errorString()));
        // Writes through each object land only in its own file.
        QVERIFY2(replay(one, QStringLiteral("A@1")), qPrintable(one.errorString()));
        QVERIFY2(replay(other, QStringLiteral("B@2")), qPrintable(other.errorString()));
        QCOMPARE(labels(everyRun(one)), QStringLiteral("A@1"));
        QCOMPARE(labels(everyRun(other)), QStringLiteral("B@2"));

        // A second object on the same file sees and counts the first one's runs.
        RunHistory same;
        QVERIFY2(same.open(first), qPrintable(same.errorString()));
        // These limits belong to `same` only. When it records C@4, the file holds A@1 A@3 C@4,
        // three runs against its bound of two, so A@1 is dropped even though `one` recorded it.
        same.setLimits(2, 100);
        // `one` sees the new run only because both objects share the file's content, not any state
        // in memory.
        QVERIFY2(replay(one, QStringLiteral("A@3")), qPrintable(one.errorString()));
        QVERIFY2(replay(same, QStringLiteral("C@4")), qPrintable(same.errorString()));
        QCOMPARE(labels(everyRun(one)), QStringLiteral("A@3 C@4"));
    }

    // Closing the others left this one's connection alone.
    QVERIFY(one.isOpen());
    // With `one`'s own limits, A@5 makes three runs and none is dropped, so the bound of two set
    // on `same` did not carry over.
    QVERIFY2(replay(one, QStringLiteral("A@5")), qPrintable(one.errorString()));
    QCOMPARE(labels(everyRun(one)), QStringLiteral("A@3 C@4 A@5"));
}

void TestRunHistory::defaultPathInAppData()
{
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // Made-up names, set only while defaultPath runs.
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Skerrypull"));
    const QString path = RunHistory::defaultPath();
    // The names are restored before any check, so a failing check cannot leave them changed for
    // later cases.
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);

    // In QStandardPaths test mode the application data folder ends in
    // share/<organisation>/<application>, and the file name is appended to it.
    QVERIFY2(path.endsWith(QStringLiteral("/share/Tolvane/Skerrypull/history.sqlite")), qPrintable(path));
    QVERIFY2(QFileInfo(path).isAbsolute(), qPrintable(path));
}

void TestRunHistory::recordAndResultAgree_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("outcome");
    QTest::newRow("succeeded") << true << false << int(RunOutcome::Succeeded);
    QTest::newRow("stopped") << false << true << int(RunOutcome::Stopped);
    QTest::newRow("failed") << false << false << int(RunOutcome::Failed);
}

void TestRunHistory::recordAndResultAgree()
{
    QFETCH(bool, ok);
    QFETCH(bool, stopped);
    QFETCH(int, outcome);
    MirrorResult result;
    // ok selects Succeeded; otherwise stopped selects Stopped, and anything else is Failed. These
    // are the three data rows.
    result.outcome = ok ? RunOutcome::Succeeded : stopped ? RunOutcome::Stopped : RunOutcome::Failed;
    result.downloaded = 4;
    result.upToDate = 5;
    result.deleted = 6;
    result.failed = 7;
    result.notDone = 8;
    // 5 << 32 is 21474836480, which checks that bytes keeps all 64 bits both ways.
    result.bytes = qint64(5) << 32;
    result.message = QStringLiteral("why");
    const RunRecord run = RunHistory::recordOf(QStringLiteral("job"), result, minute(1), minute(2));
    QCOMPARE(int(run.outcome), outcome);
    QCOMPARE(run.started, minute(1));
    QCOMPARE(run.finished, minute(2));
    // Converting back must keep every count, the byte total and the message, and ok() and
    // stopped() must match the outcome.
    const MirrorResult back = RunHistory::resultOf(run);
    QCOMPARE(back.ok(), ok);
    QCOMPARE(back.stopped(), stopped);
    QCOMPARE(back.downloaded, 4);
    QCOMPARE(back.upToDate, 5);
    QCOMPARE(back.deleted, 6);
    QCOMPARE(back.failed, 7);
    QCOMPARE(back.notDone, 8);
    QCOMPARE(back.bytes, qint64(5) << 32);
    QCOMPARE(back.message, QStringLiteral("why"));
    // Without a start the finish stands in.
    QCOMPARE(RunHistory::recordOf(QStringLiteral("job"), result, QDateTime(), minute(2)).started, minute(2));
}

void TestRunHistory::opensTheLayoutWithoutNotDone_data()
{
    QTest::addColumn<QString>("outcome"); // as the earlier version stored it
    QTest::addColumn<int>("expected");
    QTest::newRow("ok") << "ok" << int(RunOutcome::Succeeded);
    QTest::newRow("stopped") << "stopped" << int(RunOutcome::Stopped);
    QTest::newRow("failed") << "failed" << int(RunOutcome::Failed);
}

// A history an earlier version wrote, before files left undone were counted:
// its runs stay and read 0, new runs keep their count, and the file opens
// as well again.
void TestRunHistory::opensTheLayoutWithoutNotDone()
{
    QFETCH(QString, outcome);
    QFETCH(int, expected);
    const QString path = freshPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Builds a version 1 layout by hand: no column for files left undone, a run_count table kept
    // in step by triggers, one run of job "old", and user_version 1.
    QVERIFY(rawSql(path,
                   {QStringLiteral("CREATE TABLE runs(id INTEGER PRIMARY KEY, job_id TEXT NOT NULL,"
                                   " started INTEGER NOT NULL, finished INTEGER NOT NULL,"
                                   " outcome TEXT NOT NULL CHECK (outcome IN ('ok', 'stopped', 'failed')),"
                                   " downloaded INTEGER NOT NULL, up_to_date INTEGER NOT NULL,"
                                   " deleted INTEGER NOT NULL, failed INTEGER NOT NULL, bytes INTEGER NOT NULL,"
                                   " message TEXT NOT NULL)"),
                    QStringLiteral("CREATE INDEX runs_by_job ON runs(job_id, finished)"),
                    QStringLiteral("CREATE INDEX runs_by_finished ON runs(finished)"),
                    QStringLiteral("CREATE TABLE run_count(n INTEGER NOT NULL)"),
                    QStringLiteral("INSERT INTO run_count(n) VALUES (1)"),
                    QStringLiteral("CREATE TRIGGER runs_added AFTER INSERT ON runs"
                                   " BEGIN UPDATE run_count SET n = n + 1; END"),
                    QStringLiteral("CREATE TRIGGER runs_removed AFTER DELETE ON runs"
                                   " BEGIN UPDATE run_count SET n = n - 1; END"),
                    QStringLiteral("INSERT INTO runs(job_id, started, finished, outcome, downloaded, up_to_date,"
                                   " deleted, failed, bytes, message) VALUES ('old', %1, %2, '%3', 4, 5, 6, 7,"
                                   " 8192, 'earlier')")
                        .arg(minute(1).toMSecsSinceEpoch())
                        .arg(minute(2).toMSecsSinceEpoch())
                        .arg(outcome),
                    QStringLiteral("PRAGMA user_version = 1")}));

    {
        RunHistory history;
        // Opening upgrades this layout in place, without a warning and without setting the file
        // aside.
        QVERIFY2(history.open(path), qPrintable(history.errorString()));
        QCOMPARE(history.warning(), QString());
        const QList<RunRecord> old = history.runsOf(QStringLiteral("old"), 10);
        QCOMPARE(old.size(), 1);
        QCOMPARE(int(old.first().outcome), expected);
        QCOMPARE(old.first().downloaded, 4);
        QCOMPARE(old.first().failed, 7);
        QCOMPARE(old.first().bytes, qint64(8192));
        QCOMPARE(old.first().message, QStringLiteral("earlier"));
        // The run written before the upgrade reads 0 files left undone.
        QCOMPARE(old.first().notDone, 0);

        RunRecord later = makeRun(QStringLiteral("old"), 3, QStringLiteral("later"));
        later.outcome = RunOutcome::Stopped;
        later.notDone = 3;
        // A run recorded after the upgrade keeps its count of 3.
        QVERIFY2(history.record(later), qPrintable(history.errorString()));
    }
    // Nothing was set aside, and the second opening finds the layout ready.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{kFileName});
    RunHistory again;
    QVERIFY2(again.open(path), qPrintable(again.errorString()));
    QCOMPARE(again.warning(), QString());
    // Newest first: "later" finishes at minute 3, after "earlier" at minute 2.
    QCOMPARE(labels(again.runsOf(QStringLiteral("old"), 10)), QStringLiteral("later earlier"));
    QCOMPARE(again.runsOf(QStringLiteral("old"), 1).first().notDone, 3);
    QVariant version;
    QVERIFY(rawSql(path, {QStringLiteral("PRAGMA user_version")}, &version));
    // The upgrade leaves user_version at 2, so the next open finds the layout ready.
    QCOMPARE(version.toInt(), 2);
}

QTEST_GUILESS_MAIN(TestRunHistory)
#include "tst_runhistory.moc"
