#pragma once

#include "engine/runrecord.h"
#include "model/mirrorresult.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

class QSqlError;
class QSqlQuery;

// The record of finished runs, kept in an SQLite database so that each job's
// last result and the day's runs survive a restart. The file is private to
// its owner (0600) and bounded: the oldest runs give way first.
//
// A file that cannot be used (damaged, not a database, or written by a newer
// version) is renamed aside, never deleted, and a new database is started,
// so the history can never keep the program from starting.
//
// Each object holds its own database connection; use it from the thread that
// opened it.
class RunHistory
{
public:
    static constexpr int kDefaultMaxRuns = 100000;
    static constexpr int kDefaultMaxRunsPerJob = 5000;

    RunHistory();
    ~RunHistory();

    RunHistory(const RunHistory &) = delete;
    RunHistory &operator=(const RunHistory &) = delete;

    // history.sqlite in the application's data folder; depends on the
    // organisation and application names the program sets.
    static QString defaultPath();

    // Opens the database at `path`, creating it and its folder when missing,
    // and closes any database opened before. Fails only when not even a new
    // database can be used there; errorString() says why. When an unusable
    // file had to be set aside, warning() says so.
    bool open(const QString &path);
    void close();
    bool isOpen() const;

    // Lowers or raises the bounds; they apply from the next record() on.
    // Each is at least 1.
    void setLimits(int maxRuns, int maxRunsPerJob);

    // Adds a run (it needs a job id, a start and a finish), then removes the
    // oldest runs of its job and of all jobs beyond the bounds.
    bool record(const RunRecord &run);
    // Removes every run of a job.
    bool forgetJob(const QString &jobId);

    // A job's runs, newest first, at most `limit` of them (all when negative).
    QList<RunRecord> runsOf(const QString &jobId, int limit) const;
    // The newest run of every job that has one, by job id.
    QHash<QString, RunRecord> lastRunPerJob() const;
    // Runs that finished at `since` or later, oldest first.
    QList<RunRecord> runsFinishedSince(const QDateTime &since) const;

    // A finished run as the history keeps it, and back.
    static RunRecord recordOf(const QString &jobId, const MirrorResult &result, const QDateTime &started,
                              const QDateTime &finished);
    static MirrorResult resultOf(const RunRecord &run);
    // The one-line result a job shows for the run: its outcome and counts,
    // or the line an earlier version kept when the run has no counts.
    static QString lineOf(const RunRecord &run);

    // Why the last failing call failed; a reading call that fails returns
    // an empty result and leaves its reason here.
    QString errorString() const { return m_error; }
    // For the log: set when open() had to set an unusable file aside.
    QString warning() const { return m_warning; }

private:
    enum class Attempt { Ready, Unusable, Failed };

    Attempt tryOpen(const QString &path);
    Attempt checkAndPrepare();
    Attempt prepareSchema(QSqlQuery &query);
    Attempt addNotDone(QSqlQuery &query);
    bool setAside(const QString &path, QString *asideName);
    bool trim(QSqlQuery &query, const QString &jobId);
    bool endTransaction(QSqlQuery &query, bool done);
    QList<RunRecord> select(const QString &sql, const QVariantList &values) const;
    Attempt verdict(const QSqlError &error);
    Attempt unusable(const QString &reason);
    bool requireOpen() const;
    bool fail(const QString &reason) const;

    QString m_connection;
    int m_maxRuns = kDefaultMaxRuns;
    int m_maxRunsPerJob = kDefaultMaxRunsPerJob;
    mutable QString m_error;
    QString m_warning;
};
