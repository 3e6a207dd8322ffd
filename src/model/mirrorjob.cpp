/*
 * Checks, identifies and names mirror jobs. jobProblems lists what keeps a job from running, and
 * jobProblemText and validateJob turn the first of these into a log line. The id helpers normalise
 * stored ids and give each job without a usable one a random or a name-derived UUID; in both cases
 * the list is walked in order, so the earlier of two jobs sharing an id keeps it. The comparison
 * helpers say whether two jobs differ in stored fields or in schedule, and the naming helpers
 * propose unique job names and folders for duplicates.
 */
#include "model/mirrorjob.h"

#include "model/appsettings.h"
#include "model/modenames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

// The single table that scheduleModeName and scheduleModeFromName scan in both directions.
const ModeName<ScheduleMode> kScheduleModeNames[] = {
    {ScheduleMode::Interval, "interval"},
    {ScheduleMode::AtSetTimes, "set-times"},
};

// Derived ids live in a namespace of their own: the same name always gives
// the same id, and no other program's name-based UUIDs collide with them.
const QUuid kDerivedIdNamespace = QUuid::fromString(QStringLiteral("6b0d7c52-3f1e-4a8e-9d55-2f64c1a7e903"));

// Letters, digits, '.', '_', '-', starting with a letter or digit: never a
// path of its own ("." or ".."), never anything a shell or a file name minds.
const QRegularExpression kSimpleId(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));

} // namespace

// A number with no entry in the table, such as one stored by another version, gives "".
QString scheduleModeName(ScheduleMode mode)
{
    return nameOfMode(kScheduleModeNames, mode);
}

// Trimmed and compared without case, so " Set-Times " gives AtSetTimes and "times" gives nothing.
std::optional<ScheduleMode> scheduleModeFromName(const QString &name)
{
    return modeNamed(kScheduleModeNames, name);
}

// A relative local folder is refused rather than resolved: it would name a
// folder under whatever the program's working folder happens to be, and the
// run would create it there.
QList<JobProblem> jobProblems(const MirrorJob &job)
{
    QList<JobProblem> problems;
    // A host of only spaces counts as no host.
    if (job.config.host.trimmed().isEmpty())
        problems.append(JobProblem::NoHost);
    // The relative check runs only on a non-empty folder, so a job gets NoLocalFolder or
    // RelativeLocalFolder, never both.
    if (job.config.localDir.trimmed().isEmpty())
        problems.append(JobProblem::NoLocalFolder);
    else if (QDir::isRelativePath(job.config.localDir))
        problems.append(JobProblem::RelativeLocalFolder);
    // port is a quint16, so 0 is the only value outside 1 to 65535.
    if (job.config.port == 0)
        problems.append(JobProblem::NoPort);
    const bool askedAtEachRun = !job.passwordFile.isEmpty() || !job.passwordCommand.isEmpty();
    // A newly typed password clears both password problems. passwordProblem is tested first, so a
    // job reports at most one of them.
    if (!askedAtEachRun && job.config.password.isEmpty()) {
        if (!job.passwordProblem.isEmpty())
            problems.append(JobProblem::PasswordUnreadable);
        else if (job.passwordUnrecognised)
            problems.append(JobProblem::PasswordUnrecognised);
    }
    // The order of appending is the order validateJob relies on when it reports only the first
    // problem.
    return problems;
}

namespace {

// The job's name as it would be typed into a shell.
QString shellQuotedName(const QString &name)
{
    // Static, so the pattern is built once. A name made only of these characters is taken
    // literally by a shell and needs no quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._/@%+=:,-]+$"));
    if (plain.match(name).hasMatch())
        return name;
    QString quoted = name;
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString jobProblemText(const MirrorJob &job, JobProblem problem)
{
    switch (problem) {
    case JobProblem::NoHost:
        return QCoreApplication::translate("MirrorJob", "'%1' has no FTP host set.").arg(job.name);
    case JobProblem::NoLocalFolder:
        return QCoreApplication::translate("MirrorJob", "'%1' has no local folder set.").arg(job.name);
    case JobProblem::RelativeLocalFolder:
        return QCoreApplication::translate("MirrorJob",
                                           "'%1' has a relative local folder ('%2'); choose a full path.")
            .arg(job.name, job.config.localDir);
    case JobProblem::NoPort:
        return QCoreApplication::translate("MirrorJob", "'%1' has no valid port (1 to 65535).").arg(job.name);
    case JobProblem::PasswordUnrecognised:
        return QCoreApplication::translate("MirrorJob",
                                           "'%1': the password in the settings file is neither the program's stored "
                                           "form nor marked as plain: write password=plain:YOUR-PASSWORD, or use "
                                           "passwordFile / passwordCommand.")
            .arg(job.name);
    case JobProblem::PasswordUnreadable:
        // PasswordUnreadable leaves the switch, so its text, after the switch, is also what any
        // other value gets.
        break;
    }
    // Also for a machine without a desktop, where no keyring will ever answer.
    return QCoreApplication::translate("MirrorJob",
                                       "'%1': the password could not be read from the keyring (%2); give it one with "
                                       "`skerrypull-cli job edit %3 --ask-password`, `--password-file FILE` or "
                                       "`--password-command CMD`.")
        .arg(job.name, job.passwordProblem, shellQuotedName(job.name));
}

bool validateJob(const MirrorJob &job, QString *message)
{
    // All problems are gathered, but only the first is reported.
    const QList<JobProblem> problems = jobProblems(job);
    if (problems.isEmpty())
        return true;
    // On success the message is left untouched.
    if (message)
        *message = jobProblemText(job, problems.first());
    return false;
}

QString newJobId()
{
    // The same form without braces that usableJobId produces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString usableJobId(const QString &stored)
{
    // QUuid accepts the id with or without braces and writes it back in lower case without them,
    // so "{ABC…}" and "abc…" become one id.
    const QUuid parsed = QUuid::fromString(stored);
    if (!parsed.isNull())
        return parsed.toString(QUuid::WithoutBraces);
    // Only a simple id as kSimpleId allows (1 to 64 characters) is kept verbatim; anything else
    // gives "", which callers replace.
    return kSimpleId.match(stored).hasMatch() ? stored : QString();
}

void ensureJobIds(QList<MirrorJob> &jobs)
{
    QSet<QString> seen;
    for (MirrorJob &job : jobs) {
        QString id = usableJobId(job.id);
        // seen is filled in list order, so of two jobs with the same id only the later one gets a
        // new id.
        if (id.isEmpty() || seen.contains(id))
            id = newJobId();
        job.id = id;
        seen.insert(id);
    }
}

QString derivedJobId(const QString &name, int occurrence)
{
    // A line break cannot be part of a name read from the file: "A" and its
    // second occurrence never meet another job's name.
    const QString seed = occurrence <= 1 ? name : name + QLatin1Char('\n') + QString::number(occurrence);
    // A version-5 UUID is a hash of namespace and seed, so the same seed gives the same id at each
    // load.
    return QUuid::createUuidV5(kDerivedIdNamespace, seed).toString(QUuid::WithoutBraces);
}

void deriveMissingJobIds(QList<MirrorJob> &jobs)
{
    QSet<QString> taken;
    QList<int> missing;
    // The first pass keeps every usable, unique id before any is derived, so derived ids are
    // checked against all kept ones, whatever their place in the list.
    for (int i = 0; i < jobs.size(); ++i) {
        const QString id = usableJobId(jobs.at(i).id);
        if (id.isEmpty() || taken.contains(id)) {
            missing.append(i);
            continue;
        }
        jobs[i].id = id;
        taken.insert(id);
    }
    QHash<QString, int> occurrences; // by name
    // occurrences counts per name across the jobs needing ids. Two id-less jobs named "A" get
    // occurrences 1 and 2.
    for (int i : qAsConst(missing)) {
        MirrorJob &job = jobs[i];
        QString id;
        do
            id = derivedJobId(job.name, ++occurrences[job.name]);
        while (taken.contains(id));
        job.id = id;
        taken.insert(id);
    }
}

bool sameSchedule(const MirrorJob &a, const MirrorJob &b)
{
    // storedResult and the never-stored password fields play no part.
    return a.enabled == b.enabled && a.scheduleMode == b.scheduleMode && a.intervalMins == b.intervalMins
           && a.rules == b.rules;
}

bool sameStoredJob(const MirrorJob &a, const MirrorJob &b)
{
    const MirrorConfig &x = a.config;
    const MirrorConfig &y = b.config;
    // Compared field by field: certificateTrust only by its pinned fingerprint, and
    // listingMemoryFile, acceptMovedLocalFolder and jobName are left out, the fields MirrorConfig
    // chooses per run and never stores.
    const bool sameConfig = x.host == y.host && x.port == y.port && x.user == y.user && x.password == y.password
                            && x.protocol == y.protocol && x.keyFile == y.keyFile && x.certificateTrust.pinnedSha256 == y.certificateTrust.pinnedSha256
                            && x.timeoutMs == y.timeoutMs && x.remoteDir == y.remoteDir && x.localDir == y.localDir
                            && x.syncMode == y.syncMode && x.compareBy == y.compareBy
                            && x.deleteExtraneous == y.deleteExtraneous && x.recursive == y.recursive
                            && x.excludes == y.excludes && x.limitKBps == y.limitKBps
                            && x.parallelDownloads == y.parallelDownloads;
    return sameConfig && a.id == b.id && a.name == b.name && a.passwordFile == b.passwordFile
           && a.passwordCommand == b.passwordCommand && sameSchedule(a, b);
}

int jobIndexById(const QList<MirrorJob> &jobs, const QString &id)
{
    // Linear search; the first job with the id wins.
    for (int i = 0; i < jobs.size(); ++i) {
        if (jobs.at(i).id == id)
            return i;
    }
    return -1;
}

bool hasUsableSchedule(const MirrorJob &job)
{
    // Any interval counts, whatever intervalMins holds. A set-times job with an empty rule list is
    // not usable.
    if (job.scheduleMode == ScheduleMode::Interval)
        return true;
    return std::any_of(job.rules.cbegin(), job.rules.cend(),
                       [](const ScheduleRule &rule) { return rule.isUsable(); });
}

namespace {
bool nameTaken(const QList<MirrorJob> &jobs, const QString &name, int editedIndex)
{
    for (int i = 0; i < jobs.size(); ++i) {
        // The job's own index is skipped so that editing keeps its name; -1 matches no index. The
        // comparison ignores case, so "backup" blocks "Backup".
        if (i != editedIndex && jobs.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

QString uniqueJobName(const AppSettings &settings, const QString &proposed, int editedIndex)
{
    QString base = proposed.trimmed();
    // An empty or blank proposal becomes the translated "New job".
    if (base.isEmpty())
        base = QCoreApplication::translate("MirrorJob", "New job");

    if (!nameTaken(settings.jobs, base, editedIndex))
        return base;

    // If "Backup" and "Backup (2)" are taken, "Backup (3)" is returned. After " (999)" the trimmed
    // base is returned, whether or not it is taken.
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(base, QString::number(n));
        if (!nameTaken(settings.jobs, candidate, editedIndex))
            return candidate;
    }
    return base;
}

QString duplicateLocalFolder(const QString &localDir, const QString &jobName)
{
    // cleanPath removes a trailing slash, so fileName() and path() below give the last folder and
    // its parent: "/data/pub/" gives "pub" and "/data".
    const QString original = QDir::cleanPath(localDir);
    QString name = jobName.trimmed();
    // A job name may hold what a folder name cannot.
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QChar(0), QLatin1Char('-'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QFileInfo(original).fileName() + QStringLiteral(" (copy)");
    const QString parent = QFileInfo(original).path();
    QString proposed = QDir::cleanPath(parent + QLatin1Char('/') + name);
    // A job named like the original folder would land in that same folder: "/data/pub" with the
    // name "pub" gives "/data/pub (copy)".
    if (proposed == original)
        proposed += QStringLiteral(" (copy)");
    return proposed;
}
