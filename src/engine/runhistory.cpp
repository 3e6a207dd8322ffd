#include "engine/runhistory.h"

#include "model/privatefile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace {

// The layout created below. 0 is what SQLite reports for a database nothing
// was ever created in. Version 1 lacked the count of files left undone.
constexpr int kSchemaVersion = 2;
constexpr int kSchemaWithoutNotDone = 1;

// SQLite's primary result codes that mean the file itself is unusable; the
// driver reports them, possibly extended, in QSqlError::nativeErrorCode().
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADatabase = 26;

// Times are UTC milliseconds since the epoch, so ordering and comparing them
// is plain integer work and no time zone is ever stored.
const char *const kSchema[] = {
    "CREATE TABLE runs("
    " id INTEGER PRIMARY KEY,"
    " job_id TEXT NOT NULL,"
    " started INTEGER NOT NULL,"
    " finished INTEGER NOT NULL,"
    " outcome TEXT NOT NULL CHECK (outcome IN ('ok', 'stopped', 'failed')),"
    " downloaded INTEGER NOT NULL,"
    " up_to_date INTEGER NOT NULL,"
    " deleted INTEGER NOT NULL,"
    " failed INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " message TEXT NOT NULL,"
    " not_done INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX runs_by_job ON runs(job_id, finished)",
    "CREATE INDEX runs_by_finished ON runs(finished)",
    // count(*) walks a whole index, too much for every record(); triggers keep
    // the count instead, right for every connection that writes the file.
    "CREATE TABLE run_count(n INTEGER NOT NULL)",
    "INSERT INTO run_count(n) VALUES (0)",
    "CREATE TRIGGER runs_added AFTER INSERT ON runs"
    " BEGIN UPDATE run_count SET n = n + 1; END",
    "CREATE TRIGGER runs_removed AFTER DELETE ON runs"
    " BEGIN UPDATE run_count SET n = n - 1; END",
};

// What brings a version 1 database to this layout: its runs read 0 files
// left undone.
const char *const kAddNotDone = "ALTER TABLE runs ADD COLUMN not_done INTEGER NOT NULL DEFAULT 0";

// The columns of a run, in the order values are bound and read.
const QString kColumns = QStringLiteral(
    "job_id, started, finished, outcome, downloaded, up_to_date, deleted, failed, bytes, message, not_done");

// The table's CHECK constraint lets no other text in.
RunOutcome outcomeFromText(const QString &text)
{
    if (text == QLatin1String("ok"))
        return RunOutcome::Succeeded;
    if (text == QLatin1String("stopped"))
        return RunOutcome::Stopped;
    return RunOutcome::Failed;
}

QDateTime utcFromMSecs(const QVariant &value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QVariantList valuesOf(const RunRecord &run)
{
    // A null QString would be bound as NULL; an empty message is empty text.
    const QString message = run.message.isNull() ? QStringLiteral("") : run.message;
    return {run.jobId,
            run.started.toMSecsSinceEpoch(),
            run.finished.toMSecsSinceEpoch(),
            outcomeName(run.outcome),
            run.downloaded,
            run.upToDate,
            run.deleted,
            run.failed,
            run.bytes,
            message,
            run.notDone};
}

RunRecord runAt(const QSqlQuery &query)
{
    RunRecord run;
    run.jobId = query.value(0).toString();
    run.started = utcFromMSecs(query.value(1));
    run.finished = utcFromMSecs(query.value(2));
    run.outcome = outcomeFromText(query.value(3).toString());
    run.downloaded = query.value(4).toInt();
    run.upToDate = query.value(5).toInt();
    run.deleted = query.value(6).toInt();
    run.failed = query.value(7).toInt();
    run.bytes = query.value(8).toLongLong();
    run.message = query.value(9).toString();
    run.notDone = query.value(10).toInt();
    return run;
}

bool execute(QSqlQuery &query, const QString &sql, const QVariantList &values = {})
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

// One statement that yields a single value; an invalid QVariant when it fails.
QVariant singleValue(QSqlQuery &query, const QString &sql)
{
    if (!execute(query, sql) || !query.next())
        return {};
    return query.value(0);
}

bool isUnusableFile(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return code == kSqliteCorrupt || code == kSqliteCantOpen || code == kSqliteNotADatabase;
}

// Every object gets a connection of its own, so two histories never replace
// each other's connection.
QString newConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("skerrypull-run-history-%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

QString translated(const char *text)
{
    return QCoreApplication::translate("RunHistory", text);
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool nameIsTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Local time, as the user reads it; a number is added when the same second
// already set a file aside.
QString freeSetAsideName(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString aside = base;
    for (int n = 2; nameIsTaken(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    return aside;
}

} // namespace

RunHistory::RunHistory()
    : m_connection(newConnectionName())
{
}

RunHistory::~RunHistory()
{
    close();
}

QString RunHistory::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/history.sqlite");
}

bool RunHistory::open(const QString &path)
{
    close();
    m_error.clear();
    m_warning.clear();

    Attempt attempt = tryOpen(path);
    if (attempt == Attempt::Unusable) {
        const QString why = m_error;
        close();
        QString aside;
        if (!setAside(path, &aside)) {
            return fail(translated("The run history '%1' cannot be used (%2) and could not be set aside: %3")
                            .arg(nativePath(path), why, m_error));
        }
        m_warning = translated("The run history '%1' could not be used (%2); it has been set aside as '%3' "
                               "and a new one was started.")
                        .arg(nativePath(path), why, nativePath(aside));
        m_error.clear();
        attempt = tryOpen(path);
    }
    if (attempt != Attempt::Ready) {
        close();
        return false;
    }
    return true;
}

void RunHistory::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    // Every handle on the connection is gone by now: queries live only inside
    // the calls that make them.
    QSqlDatabase::removeDatabase(m_connection);
}

bool RunHistory::isOpen() const
{
    return QSqlDatabase::database(m_connection, false).isOpen();
}

void RunHistory::setLimits(int maxRuns, int maxRunsPerJob)
{
    m_maxRuns = qMax(1, maxRuns);
    m_maxRunsPerJob = qMax(1, maxRunsPerJob);
}

bool RunHistory::record(const RunRecord &run)
{
    if (!requireOpen())
        return false;
    if (run.jobId.isEmpty() || !run.started.isValid() || !run.finished.isValid())
        return fail(translated("A run needs a job, a start and a finish to be recorded."));

    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!execute(query, QStringLiteral("BEGIN IMMEDIATE")))
        return fail(query.lastError().text());
    const bool done =
        execute(query,
                QStringLiteral("INSERT INTO runs(%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kColumns),
                valuesOf(run))
        && trim(query, run.jobId);
    return endTransaction(query, done);
}

bool RunHistory::forgetJob(const QString &jobId)
{
    if (!requireOpen())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!execute(query, QStringLiteral("DELETE FROM runs WHERE job_id = ?"), {jobId}))
        return fail(query.lastError().text());
    return true;
}

QList<RunRecord> RunHistory::runsOf(const QString &jobId, int limit) const
{
    return select(
        QStringLiteral("SELECT %1 FROM runs WHERE job_id = ? ORDER BY finished DESC, id DESC LIMIT ?")
            .arg(kColumns),
        {jobId, qMax(-1, limit)});
}

QHash<QString, RunRecord> RunHistory::lastRunPerJob() const
{
    // Walks the job index once for the job ids, then takes each job's newest
    // entry from the same index; meant for start-up, not for every run.
    const QList<RunRecord> runs =
        select(QStringLiteral("SELECT %1 FROM runs WHERE id IN ("
                              " SELECT (SELECT latest.id FROM runs AS latest"
                              "         WHERE latest.job_id = jobs.job_id"
                              "         ORDER BY latest.finished DESC, latest.id DESC"
                              "         LIMIT 1)"
                              " FROM (SELECT DISTINCT job_id FROM runs) AS jobs)")
                   .arg(kColumns),
               {});
    QHash<QString, RunRecord> last;
    for (const RunRecord &run : runs)
        last.insert(run.jobId, run);
    return last;
}

QList<RunRecord> RunHistory::runsFinishedSince(const QDateTime &since) const
{
    if (!since.isValid()) {
        fail(translated("No time was given to read the runs since."));
        return {};
    }
    return select(
        QStringLiteral("SELECT %1 FROM runs WHERE finished >= ? ORDER BY finished, id").arg(kColumns),
        {since.toMSecsSinceEpoch()});
}

RunHistory::Attempt RunHistory::tryOpen(const QString &path)
{
    QString reason;
    if (!makePrivateFile(path, &reason)) {
        fail(reason);
        return Attempt::Failed;
    }
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        if (!database.isValid()) {
            fail(translated("The SQLite driver of Qt SQL is not installed (the package libqt6sql6-sqlite)."));
            return Attempt::Failed;
        }
        database.setDatabaseName(path);
        if (!database.open())
            return verdict(database.lastError());
    }
    return checkAndPrepare();
}

// SQLite opens lazily: a file that is not a database, or a damaged one,
// shows only once something is read from it.
RunHistory::Attempt RunHistory::checkAndPrepare()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    const QVariant check = singleValue(query, QStringLiteral("PRAGMA quick_check(1)"));
    if (!check.isValid())
        return verdict(query.lastError());
    if (check.toString() != QLatin1String("ok"))
        return unusable(translated("the integrity check found: %1").arg(check.toString()));

    // The rollback journal exists only while a write is under way, and SQLite
    // gives it the permissions of the database file, so it is as private as
    // the history itself. A WAL would stay beside the file for as long as the
    // program runs, so a database another tool switched to WAL is switched back.
    const QVariant journal = singleValue(query, QStringLiteral("PRAGMA journal_mode = DELETE"));
    if (!journal.isValid())
        return verdict(query.lastError());
    if (journal.toString() != QLatin1String("delete")) {
        fail(translated("cannot leave the journal mode '%1'").arg(journal.toString()));
        return Attempt::Failed;
    }

    // A program left running for months reads a few rows per run: a small
    // page cache serves that, where SQLite's default lets the cache grow to
    // 2 MB over thousands of runs.
    if (!execute(query, QStringLiteral("PRAGMA cache_size = -256")))
        return verdict(query.lastError());

    // Taking the write lock first keeps two programs starting on a new file
    // from both creating the tables.
    if (!execute(query, QStringLiteral("BEGIN IMMEDIATE")))
        return verdict(query.lastError());
    const Attempt attempt = prepareSchema(query);
    if (attempt != Attempt::Ready) {
        execute(query, QStringLiteral("ROLLBACK"));
        return attempt;
    }
    return endTransaction(query, true) ? Attempt::Ready : Attempt::Failed;
}

RunHistory::Attempt RunHistory::prepareSchema(QSqlQuery &query)
{
    const QVariant version = singleValue(query, QStringLiteral("PRAGMA user_version"));
    if (!version.isValid())
        return verdict(query.lastError());
    if (version.toInt() == kSchemaVersion)
        return Attempt::Ready;
    if (version.toInt() == kSchemaWithoutNotDone)
        return addNotDone(query);
    if (version.toInt() != 0)
        return unusable(translated("it has a layout this version does not know (%1)").arg(version.toInt()));

    const QVariant objects = singleValue(query, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!objects.isValid())
        return verdict(query.lastError());
    if (objects.toInt() != 0)
        return unusable(translated("it holds something other than a run history"));

    for (const char *statement : kSchema) {
        if (!execute(query, QString::fromLatin1(statement)))
            return verdict(query.lastError());
    }
    if (!execute(query, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
        return verdict(query.lastError());
    return Attempt::Ready;
}

// Inside the caller's transaction: a program that opens the file at the same
// time sees the old layout or the new one, never half of it.
RunHistory::Attempt RunHistory::addNotDone(QSqlQuery &query)
{
    if (!execute(query, QString::fromLatin1(kAddNotDone))
        || !execute(query, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
        return verdict(query.lastError());
    return Attempt::Ready;
}

// Only the file moves. SQLite settled its journal or WAL when it read the
// file (rolled back or discarded), and it deletes either when it finds one
// beside an empty file, so none can leak into the new database.
bool RunHistory::setAside(const QString &path, QString *asideName)
{
    const QString aside = freeSetAsideName(path);
    QFile file(path);
    if (!file.rename(aside))
        return fail(translated("renaming it to '%1' failed: %2").arg(nativePath(aside), file.errorString()));
    *asideName = aside;
    return true;
}

// Removes what lies beyond the bounds: first the job's oldest runs, walking
// its index from the newest, then the oldest runs of all, as many as the kept
// count exceeds the bound by. Neither reads more than the bound or the excess.
bool RunHistory::trim(QSqlQuery &query, const QString &jobId)
{
    if (!execute(query,
                 QStringLiteral("DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE job_id = ?"
                                " ORDER BY finished DESC, id DESC LIMIT -1 OFFSET ?)"),
                 {jobId, m_maxRunsPerJob}))
        return false;
    const QVariant count = singleValue(query, QStringLiteral("SELECT n FROM run_count"));
    if (!count.isValid())
        return false;
    const qint64 excess = count.toLongLong() - m_maxRuns;
    if (excess <= 0)
        return true;
    return execute(
        query,
        QStringLiteral("DELETE FROM runs WHERE id IN (SELECT id FROM runs ORDER BY finished, id LIMIT ?)"),
        {excess});
}

// Commits when `done`, otherwise rolls back, keeping the first failure's reason.
bool RunHistory::endTransaction(QSqlQuery &query, bool done)
{
    if (done && execute(query, QStringLiteral("COMMIT")))
        return true;
    const QString reason = query.lastError().text();
    execute(query, QStringLiteral("ROLLBACK"));
    return fail(reason);
}

QList<RunRecord> RunHistory::select(const QString &sql, const QVariantList &values) const
{
    QList<RunRecord> runs;
    if (!requireOpen())
        return runs;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!execute(query, sql, values)) {
        fail(query.lastError().text());
        return runs;
    }
    while (query.next())
        runs.append(runAt(query));
    return runs;
}

RunHistory::Attempt RunHistory::verdict(const QSqlError &error)
{
    fail(error.text());
    return isUnusableFile(error) ? Attempt::Unusable : Attempt::Failed;
}

RunHistory::Attempt RunHistory::unusable(const QString &reason)
{
    fail(reason);
    return Attempt::Unusable;
}

bool RunHistory::requireOpen() const
{
    return isOpen() || fail(translated("The run history is not open."));
}

bool RunHistory::fail(const QString &reason) const
{
    m_error = reason;
    return false;
}

RunRecord RunHistory::recordOf(const QString &jobId, const MirrorResult &result, const QDateTime &started,
                               const QDateTime &finished)
{
    RunRecord run;
    run.jobId = jobId;
    run.started = started.isValid() ? started : finished;
    run.finished = finished;
    run.outcome = result.outcome;
    run.downloaded = result.downloaded;
    run.upToDate = result.upToDate;
    run.deleted = result.deleted;
    run.failed = result.failed;
    run.notDone = result.notDone;
    run.bytes = result.bytes;
    run.message = result.message;
    return run;
}

QString RunHistory::lineOf(const RunRecord &run)
{
    // A result an earlier version kept has no counts to make a line of.
    return run.storedLine.isEmpty() ? lastResultLine(resultOf(run)) : run.storedLine;
}

MirrorResult RunHistory::resultOf(const RunRecord &run)
{
    MirrorResult result;
    result.outcome = run.outcome;
    result.downloaded = run.downloaded;
    result.upToDate = run.upToDate;
    result.deleted = run.deleted;
    result.failed = run.failed;
    result.notDone = run.notDone;
    result.bytes = run.bytes;
    result.message = run.message;
    return result;
}
