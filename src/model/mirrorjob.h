#pragma once

#include "model/mirrorconfig.h"
#include "model/schedulerule.h"

#include <QDateTime>
#include <QList>
#include <QString>

class AppSettings;

// Which schedule applies. The numbers are the ones the settings file holds;
// any non-zero number there means AtSetTimes.
enum class ScheduleMode : int {
    Interval = 0,
    AtSetTimes = 1,
};

// A job's last result as the settings files of earlier versions hold it
// (keys lastRun, lastOk, lastSummary, lastMessage). Read with the job and
// written back as read, never updated: the run history keeps results now,
// and the engine takes this one only for a job the history has nothing newer
// for.
struct StoredResult
{
    QDateTime finished; // local time; invalid: none stored
    bool ok = true;
    QString line;    // the line that version showed, in the language it ran in
    QString message; // the whole reason when that run did not succeed

    bool isValid() const { return finished.isValid(); }
};

// What validateJob() finds wrong with a job.
enum class JobProblem {
    NoHost,
    NoLocalFolder,
    RelativeLocalFolder,
    NoPort,
    PasswordUnreadable, // kept in the keyring, which could not give it, and no new one typed
};

// One entry of the job list: what the user set. Results are the engine's.
struct MirrorJob
{
    QString id; // stable identity (a UUID without braces); never shown, never edited
    QString name;
    bool enabled = true;
    MirrorConfig config;
    ScheduleMode scheduleMode = ScheduleMode::Interval;
    int intervalMins = 60;
    QList<ScheduleRule> rules = {ScheduleRule()};
    StoredResult storedResult;
    // Never stored. Set by AppSettings::load when the password is kept in the
    // keyring but could not be read from it: the keyring's reason, e.g. "the
    // keyring is locked". The password is then empty; an editor that lets the
    // user type a new one should keep this text, since a new password in
    // config.password supersedes it.
    QString passwordProblem;
    // Never stored. True while the password is on its way from the keyring
    // (see AppSettings): the job waits to run until it has come.
    bool passwordPending = false;
};

// Everything that keeps the job from running, in this order: no host, no
// local folder, a relative local folder, no valid port, a password the
// keyring could not give (passwordProblem set and no new password typed).
// An editor asks in its own order and says it in its own words.
QList<JobProblem> jobProblems(const MirrorJob &job);

// The log's words for a problem of the job.
QString jobProblemText(const MirrorJob &job, JobProblem problem);

// False with the text of the first of jobProblems(). `message` may be null.
bool validateJob(const MirrorJob &job, QString *message = nullptr);

// A new job id.
QString newJobId();

// The id as the program writes it (a UUID without braces), or "" when
// `stored` is no UUID.
QString usableJobId(const QString &stored);

// Gives every job without a usable id (none, not a UUID, or one an earlier job
// of the list already has) a new one. The first job keeps a shared id.
void ensureJobIds(QList<MirrorJob> &jobs);

// Whether the two hold the same in every field the settings file keeps for
// a job, the password included.
bool sameStoredJob(const MirrorJob &a, const MirrorJob &b);
// Whether the two run at the same times (enabled, mode, interval, rules).
bool sameSchedule(const MirrorJob &a, const MirrorJob &b);

// The index of the job with this id, or -1.
int jobIndexById(const QList<MirrorJob> &jobs, const QString &id);

// True for interval jobs and for set-times jobs with at least one usable rule.
bool hasUsableSchedule(const MirrorJob &job);

// The local folder proposed for a duplicate named `jobName` of a job that
// mirrors into `localDir`: a folder of that name beside the original, so
// that two jobs never write into one folder unawares.
QString duplicateLocalFolder(const QString &localDir, const QString &jobName);

// The name under which a job is added, duplicated or edited: the proposal,
// trimmed, made unique (ignoring case) among the other jobs by " (2)", " (3)"...
// `editedIndex` is the job's own index, or -1 for a new job.
QString uniqueJobName(const AppSettings &settings, const QString &proposed, int editedIndex);
