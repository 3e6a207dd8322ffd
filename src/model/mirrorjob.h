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

// One entry of the job list.
struct MirrorJob
{
    QString id; // stable identity (a UUID without braces); never shown, never edited
    QString name;
    bool enabled = true;
    MirrorConfig config;
    ScheduleMode scheduleMode = ScheduleMode::Interval;
    int intervalMins = 60;
    QList<ScheduleRule> rules = {ScheduleRule()};
    QDateTime lastRun; // local time the last run finished; invalid: never run
    QString lastSummary;
    bool lastOk = true;
    QString lastMessage; // the whole reason when the last run did not succeed
    // Never stored. Set by AppSettings::load when the password is kept in the
    // keyring but could not be read from it: the keyring's reason, e.g. "the
    // keyring is locked". The password is then empty; an editor that lets the
    // user type a new one should keep this text, since a new password in
    // config.password supersedes it.
    QString passwordProblem;
};

// False with a message for the first problem found, in this order: no host,
// no local folder, a relative local folder, no valid port, a password the
// keyring could not give (passwordProblem set and no new password typed).
// `message` may be null.
bool validateJob(const MirrorJob &job, QString *message = nullptr);

// A new job id.
QString newJobId();

// Gives every job without a usable id (none, not a UUID, or one an earlier job
// of the list already has) a new one. The first job keeps a shared id.
void ensureJobIds(QList<MirrorJob> &jobs);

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
