#include "model/mirrorjob.h"

#include "model/appsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>

// A relative local folder is refused rather than resolved: it would name a
// folder under whatever the program's working folder happens to be, and the
// run would create it there.
QList<JobProblem> jobProblems(const MirrorJob &job)
{
    QList<JobProblem> problems;
    if (job.config.host.trimmed().isEmpty())
        problems.append(JobProblem::NoHost);
    if (job.config.localDir.trimmed().isEmpty())
        problems.append(JobProblem::NoLocalFolder);
    else if (QDir::isRelativePath(job.config.localDir))
        problems.append(JobProblem::RelativeLocalFolder);
    if (job.config.port == 0)
        problems.append(JobProblem::NoPort);
    if (!job.passwordProblem.isEmpty() && job.config.password.isEmpty())
        problems.append(JobProblem::PasswordUnreadable);
    return problems;
}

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
    case JobProblem::PasswordUnreadable:
        break;
    }
    return QCoreApplication::translate("MirrorJob",
                                       "'%1': the password could not be read from the keyring (%2).")
        .arg(job.name, job.passwordProblem);
}

bool validateJob(const MirrorJob &job, QString *message)
{
    const QList<JobProblem> problems = jobProblems(job);
    if (problems.isEmpty())
        return true;
    if (message)
        *message = jobProblemText(job, problems.first());
    return false;
}

QString newJobId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString usableJobId(const QString &stored)
{
    const QUuid parsed = QUuid::fromString(stored);
    return parsed.isNull() ? QString() : parsed.toString(QUuid::WithoutBraces);
}

void ensureJobIds(QList<MirrorJob> &jobs)
{
    QSet<QString> seen;
    for (MirrorJob &job : jobs) {
        QString id = usableJobId(job.id);
        if (id.isEmpty() || seen.contains(id))
            id = newJobId();
        job.id = id;
        seen.insert(id);
    }
}

bool sameSchedule(const MirrorJob &a, const MirrorJob &b)
{
    return a.enabled == b.enabled && a.scheduleMode == b.scheduleMode && a.intervalMins == b.intervalMins
           && a.rules == b.rules;
}

bool sameStoredJob(const MirrorJob &a, const MirrorJob &b)
{
    const MirrorConfig &x = a.config;
    const MirrorConfig &y = b.config;
    const bool sameConfig = x.host == y.host && x.port == y.port && x.user == y.user && x.password == y.password
                            && x.useTls == y.useTls && x.certificateTrust.pinnedSha256 == y.certificateTrust.pinnedSha256
                            && x.timeoutMs == y.timeoutMs && x.remoteDir == y.remoteDir && x.localDir == y.localDir
                            && x.syncMode == y.syncMode && x.compareBy == y.compareBy
                            && x.deleteExtraneous == y.deleteExtraneous && x.recursive == y.recursive
                            && x.excludes == y.excludes && x.limitKBps == y.limitKBps
                            && x.parallelDownloads == y.parallelDownloads;
    return sameConfig && a.id == b.id && a.name == b.name && sameSchedule(a, b);
}

int jobIndexById(const QList<MirrorJob> &jobs, const QString &id)
{
    for (int i = 0; i < jobs.size(); ++i) {
        if (jobs.at(i).id == id)
            return i;
    }
    return -1;
}

bool hasUsableSchedule(const MirrorJob &job)
{
    if (job.scheduleMode == ScheduleMode::Interval)
        return true;
    return std::any_of(job.rules.cbegin(), job.rules.cend(),
                       [](const ScheduleRule &rule) { return rule.isUsable(); });
}

namespace {
bool nameTaken(const QList<MirrorJob> &jobs, const QString &name, int editedIndex)
{
    for (int i = 0; i < jobs.size(); ++i) {
        if (i != editedIndex && jobs.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

QString uniqueJobName(const AppSettings &settings, const QString &proposed, int editedIndex)
{
    QString base = proposed.trimmed();
    if (base.isEmpty())
        base = QCoreApplication::translate("MirrorJob", "New job");

    if (!nameTaken(settings.jobs, base, editedIndex))
        return base;

    for (int n = 2; n <= 999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(base, QString::number(n));
        if (!nameTaken(settings.jobs, candidate, editedIndex))
            return candidate;
    }
    return base;
}

QString duplicateLocalFolder(const QString &localDir, const QString &jobName)
{
    const QString original = QDir::cleanPath(localDir);
    QString name = jobName.trimmed();
    // A job name may hold what a folder name cannot.
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QChar(0), QLatin1Char('-'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QFileInfo(original).fileName() + QStringLiteral(" (copy)");
    const QString parent = QFileInfo(original).path();
    QString proposed = QDir::cleanPath(parent + QLatin1Char('/') + name);
    if (proposed == original)
        proposed += QStringLiteral(" (copy)");
    return proposed;
}
