#pragma once

#include "model/mirrorconfig.h"
#include "model/schedulerule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class AppSettings;

// The bounds of a job's interval, in minutes: every minute at most, once a
// week at least. The settings file keeps its values within them too.
constexpr int kMinIntervalMins = 1;
constexpr int kMaxIntervalMins = 7 * 24 * 60;

// Which schedule applies. The numbers are the ones the settings file holds;
// any non-zero number there means AtSetTimes.
enum class ScheduleMode : int {
    Interval = 0,
    AtSetTimes = 1,
};

// The words a person writes for the schedule modes: interval, set-times
// (see syncModeName for how they are read).
QString scheduleModeName(ScheduleMode mode);
std::optional<ScheduleMode> scheduleModeFromName(const QString &name);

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
    PasswordUnrecognised, // the file's password is neither the stored form nor marked plain, and no new one typed
};

// One entry of the job list: what the user set. Results are the engine's.
struct MirrorJob
{
    // Stable identity: a UUID without braces, or a simple id written by hand
    // (see usableJobId); never shown, never edited.
    QString id;
    QString name;
    bool enabled = true;
    MirrorConfig config;
    // Where a run takes the password from instead of config.password (see
    // PasswordSource): a file whose first line it is, or a shell command
    // whose first line of output it is. Both read afresh for each run, test
    // and dry run; the file wins when both are set.
    QString passwordFile;
    QString passwordCommand;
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
    // Never stored. Set by AppSettings::load when the file's "password" is
    // neither the program's stored form nor marked "plain:": the password is
    // then empty and the value stays in the file until a new one is given.
    bool passwordUnrecognised = false;
    // Never stored. True while the password is on its way from the keyring
    // (see AppSettings): the job waits to run until it has come.
    bool passwordPending = false;
};

// Everything that keeps the job from running, in this order: no host, no
// local folder, a relative local folder, no valid port, a password the
// keyring could not give (passwordProblem set and no new password typed), a
// password the file holds in no form this version reads. A job with a
// password file or command has neither password problem: those are asked
// at each run.
// An editor asks in its own order and says it in its own words.
QList<JobProblem> jobProblems(const MirrorJob &job);

// The log's words for a problem of the job.
QString jobProblemText(const MirrorJob &job, JobProblem problem);

// False with the text of the first of jobProblems(). `message` may be null.
bool validateJob(const MirrorJob &job, QString *message = nullptr);

// A new job id.
QString newJobId();

// The id as the program keeps it: a UUID without braces, or a simple id
// written by hand (1 to 64 letters, digits, '.', '_' or '-', starting with a
// letter or digit, e.g. "pub1"), kept as it is; "" for anything else. Ids
// name keyring entries and files: nothing else is safe to use.
QString usableJobId(const QString &stored);

// Gives every job without a usable id (none, unusable, or one an earlier job
// of the list already has) a new one. The first job keeps a shared id.
void ensureJobIds(QList<MirrorJob> &jobs);

// The id of a job that has none in the file: a UUID made from its name,
// the same at every load, so that reading a file never needs to write it.
// `occurrence` tells apart jobs of the same name (1 for the first).
QString derivedJobId(const QString &name, int occurrence);

// As ensureJobIds, but a job without a usable id gets derivedJobId() of its
// name; the second and later jobs of one name without ids count on.
void deriveMissingJobIds(QList<MirrorJob> &jobs);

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
