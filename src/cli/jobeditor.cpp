/*
 * Turns the job options of a command line into changes on a MirrorJob and then checks the finished
 * job. apply looks up each option name in a fixed table of change functions and runs them in order
 * on the job. It collects warnings and stops at the first refusal, and check then tests the job as
 * a whole. oneOffJob builds a disabled job from a URL and a local folder along the same path,
 * adding a password from the environment and a stable id. unknownCertificatesOf reads the
 * certificate policy from the options.
 */
#include "cli/jobeditor.h"

#include "cli/passwordprompt.h"
#include "model/localfolder.h"
#include "model/mirrorconfig.h"
#include "model/passwordsource.h"
#include "model/schedule.h"
#include "model/schedulewords.h"
#include "model/serverurl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <functional>

namespace {

// A free tr() lets the file-local helpers translate under the JobEditor context without a class.
QString tr(const char *text)
{
    return QCoreApplication::translate("JobEditor", text);
}

// What an option does to a job: "" when it took, else why not.
using Change = std::function<QString(const QString &value, MirrorJob &job, QStringList &warnings)>;

// After trimming, toInt accepts only a whole number: ' 8 ' gives 8, but '8.5' or '8k' fail. The
// range is inclusive at both ends, and *number is written even when the check fails.
bool wholeNumberIn(const QString &text, int minimum, int maximum, int *number)
{
    bool ok = false;
    *number = text.trimmed().toInt(&ok);
    return ok && *number >= minimum && *number <= maximum;
}

// target is left unchanged when the value is refused, so the job keeps its old setting.
QString setNumber(const QString &option, const QString &value, int minimum, int maximum, int *target)
{
    int number = 0;
    if (!wholeNumberIn(value, minimum, maximum, &number))
        return tr("%1 takes a whole number from %2 to %3, not '%4'.").arg(option).arg(minimum).arg(maximum).arg(value);
    *target = number;
    return QString();
}

// One source of a password at a time: the newest one given wins.
void forgetPasswordSources(MirrorJob &job)
{
    // passwordProblem is cleared too, so a source that failed earlier no longer shows once a new
    // one is given.
    job.config.password.clear();
    job.passwordFile.clear();
    job.passwordCommand.clear();
    job.passwordProblem.clear();
}

// A URL that does not parse leaves the job unchanged. Otherwise protocol, host, port, user and
// remote folder are all replaced at once.
QString takeUrl(const QString &value, MirrorJob &job, QStringList &warnings)
{
    const ServerUrl url = ServerUrl::parse(value);
    if (!url.isOk())
        return tr("--url: %1").arg(url.reason);
    MirrorConfig &config = job.config;
    config.protocol = url.protocol;
    config.host = url.host;
    config.port = url.port;
    // As every FTP client does: no user in the address is an anonymous login.
    config.user = url.user.isEmpty() ? QStringLiteral("anonymous") : url.user;
    config.remoteDir = url.path;
    // Only a password written into the URL replaces the password source. A URL without one keeps
    // any earlier --password-file, command or stored password.
    if (url.passwordGiven) {
        forgetPasswordSources(job);
        config.password = url.password;
        warnings.append(tr("A password in --url can be seen by other users of this computer while the command "
                           "runs; --ask-password or --password-file keep it private."));
    }
    return QString();
}

QString takePasswordFile(const QString &value, MirrorJob &job, QStringList &)
{
    // The path is expanded and made absolute, so it does not depend on the working directory. The
    // file is read once now and refused if that fails, but only its path is kept.
    const QString file = QFileInfo(JobEditor::localFolderFromArgument(value)).absoluteFilePath();
    const PasswordSource::Result read = PasswordSource::fromFile(file);
    if (!read.ok())
        return tr("--password-file: %1").arg(read.problem);
    forgetPasswordSources(job);
    job.passwordFile = file;
    return QString();
}

QString askPassword(const QString &, MirrorJob &job, QStringList &)
{
    // The prompt uses the user and host the job has when this option is reached, so --url or
    // --user given earlier on the line shape it.
    const QString who = job.config.user.isEmpty() ? job.config.host : job.config.user + QLatin1Char('@') + job.config.host;
    const PasswordPrompt::Answer answer = PasswordPrompt::ask(tr("Password for %1: ").arg(who));
    // Any outcome but Given refuses the option and keeps the old password source.
    if (answer.outcome != PasswordPrompt::Outcome::Given)
        return tr("--ask-password: %1").arg(answer.problem);
    forgetPasswordSources(job);
    job.config.password = answer.password;
    return QString();
}

QString takeSchedule(const QString &value, MirrorJob &job, QStringList &)
{
    // A schedule that does not parse leaves the job unchanged. Only a parsed one is applied to the
    // job.
    const ScheduleWords words = ScheduleWords::parse(value);
    if (!words.isOk())
        return tr("--schedule: %1").arg(words.reason);
    words.applyTo(job);
    return QString();
}

QString takeExclude(const QString &value, MirrorJob &job, QStringList &)
{
    // The settings keep the patterns separated by ';'.
    if (value.contains(QLatin1Char(';')))
        return tr("--exclude: a pattern cannot hold ';' ('%1'); give each pattern with its own --exclude.").arg(value);
    if (value.trimmed().isEmpty())
        return tr("--exclude needs a pattern.");
    // A pattern already listed is not added twice, so repeating --exclude is harmless. The
    // comparison is exact, case included.
    if (!job.config.excludes.contains(value))
        job.config.excludes.append(value);
    return QString();
}

QString takeFingerprint(const QString &value, MirrorJob &job, QStringList &)
{
    // normalisedFingerprint returns empty for anything it does not accept, and that is the only
    // failure test here. The normalised form is what gets stored.
    const QString fingerprint = normalisedFingerprint(value);
    if (fingerprint.isEmpty())
        return tr("--fingerprint takes a SHA-256 fingerprint: 64 hex digits, colons allowed, or SHA256:base64 "
                  "as ssh-keygen -l prints a host key's.");
    job.config.certificateTrust.pinnedSha256 = fingerprint;
    return QString();
}

QString switchTo(bool *target, bool value)
{
    *target = value;
    return QString();
}

const QHash<QString, Change> &changes()
{
    // The table is built once on first use. Its keys are the option names exactly as typed, and
    // apply refuses any name missing from it.
    static const QHash<QString, Change> table = {
        {QStringLiteral("--name"), [](const QString &v, MirrorJob &job, QStringList &) {
             if (v.trimmed().isEmpty())
                 return tr("--name cannot be empty.");
             job.name = v.trimmed();
             return QString();
         }},
        {QStringLiteral("--url"), takeUrl},
        {QStringLiteral("--host"), [](const QString &v, MirrorJob &job, QStringList &) {
             // Brackets around an address are removed, so [::1] becomes ::1. A value that is empty
             // after that, or holds a space or slash, is refused.
             QString host = v.trimmed();
             if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                 host = host.mid(1, host.size() - 2);
             if (host.isEmpty() || host.contains(QLatin1Char(' ')) || host.contains(QLatin1Char('/')))
                 return tr("--host takes a host name or address, not '%1'.").arg(v);
             job.config.host = host;
             return QString();
         }},
        {QStringLiteral("--port"), [](const QString &v, MirrorJob &job, QStringList &) {
             int port = 0;
             // The range 1 to 65535 keeps the cast to quint16 lossless.
             const QString problem = setNumber(QStringLiteral("--port"), v, 1, 65535, &port);
             if (problem.isEmpty())
                 job.config.port = quint16(port);
             return problem;
         }},
        {QStringLiteral("--user"), [](const QString &v, MirrorJob &job, QStringList &) {
             job.config.user = v;
             return QString();
         }},
        {QStringLiteral("--protocol"), [](const QString &v, MirrorJob &job, QStringList &) {
             const std::optional<RemoteProtocol> protocol = remoteProtocolFromName(v);
             if (!protocol)
                 return tr("--protocol takes ftp, ftps (FTP with explicit TLS), implicit-ftps or sftp, not '%1'.").arg(v);
             // The port follows the protocol while it is the old one's own.
             if (job.config.port == defaultPort(job.config.protocol))
                 job.config.port = defaultPort(*protocol);
             // The port test above reads the old protocol, so it has to run before the protocol is
             // replaced. A port set by hand is kept.
             job.config.protocol = *protocol;
             return QString();
         }},
        {QStringLiteral("--key"), [](const QString &v, MirrorJob &job, QStringList &) {
             // An empty value: log in without a key file.
             job.config.keyFile = v.trimmed().isEmpty() ? QString()
                                                        : QFileInfo(JobEditor::localFolderFromArgument(v.trimmed())).absoluteFilePath();
             // An empty value clears the key file. Otherwise the path is expanded, made absolute,
             // and must name an existing file.
             if (!job.config.keyFile.isEmpty() && !QFileInfo(job.config.keyFile).isFile())
                 return tr("--key: %1 is no file.").arg(job.config.keyFile);
             return QString();
         }},
        {QStringLiteral("--remote"), [](const QString &v, MirrorJob &job, QStringList &) {
             if (v.trimmed().isEmpty())
                 return tr("--remote needs a folder on the server, such as /pub.");
             job.config.remoteDir = v.trimmed();
             return QString();
         }},
        {QStringLiteral("--local"), [](const QString &v, MirrorJob &job, QStringList &) {
             if (v.trimmed().isEmpty())
                 return tr("--local needs a folder.");
             // Only the path is formed here. Whether the folder can be used is judged later, in
             // check.
             job.config.localDir = JobEditor::localFolderFromArgument(v.trimmed());
             return QString();
         }},
        {QStringLiteral("--exclude"), takeExclude},
        {QStringLiteral("--no-excludes"), [](const QString &, MirrorJob &job, QStringList &) {
             // Options run in order, so --no-excludes followed by --exclude leaves just the new
             // patterns.
             job.config.excludes.clear();
             return QString();
         }},
        {QStringLiteral("--mode"), [](const QString &v, MirrorJob &job, QStringList &) {
             const std::optional<SyncMode> mode = syncModeFromName(v.trimmed());
             if (!mode)
                 return tr("--mode takes new-and-changed, new-only or full, not '%1'.").arg(v);
             job.config.syncMode = *mode;
             return QString();
         }},
        {QStringLiteral("--compare"), [](const QString &v, MirrorJob &job, QStringList &) {
             const std::optional<CompareBy> compare = compareByFromName(v.trimmed());
             if (!compare)
                 return tr("--compare takes size-and-time, size or time, not '%1'.").arg(v);
             job.config.compareBy = *compare;
             return QString();
         }},
        {QStringLiteral("--prune"), [](const QString &, MirrorJob &job, QStringList &) { return switchTo(&job.config.deleteExtraneous, true); }},
        {QStringLiteral("--no-prune"), [](const QString &, MirrorJob &job, QStringList &) { return switchTo(&job.config.deleteExtraneous, false); }},
        {QStringLiteral("--recursive"), [](const QString &, MirrorJob &job, QStringList &) { return switchTo(&job.config.recursive, true); }},
        {QStringLiteral("--no-recursive"), [](const QString &, MirrorJob &job, QStringList &) { return switchTo(&job.config.recursive, false); }},
        {QStringLiteral("--enable"), [](const QString &, MirrorJob &job, QStringList &) { return switchTo(&job.enabled, true); }},
        {QStringLiteral("--disable"), [](const QString &, MirrorJob &job, QStringList &) { return switchTo(&job.enabled, false); }},
        {QStringLiteral("--parallel"), [](const QString &v, MirrorJob &job, QStringList &) {
             // The bounds come from kMinParallelDownloads and kMaxParallelDownloads, and a refused
             // value leaves the count unchanged.
             return setNumber(QStringLiteral("--parallel"), v, kMinParallelDownloads, kMaxParallelDownloads,
                              &job.config.parallelDownloads);
         }},
        {QStringLiteral("--limit-rate"), [](const QString &v, MirrorJob &job, QStringList &) {
             // 0 is allowed; describe shows a limit of 0 as none.
             return setNumber(QStringLiteral("--limit-rate"), v, 0, kMaxLimitKBps, &job.config.limitKBps);
         }},
        {QStringLiteral("--timeout"), [](const QString &v, MirrorJob &job, QStringList &) {
             // The value is given in seconds and stored in milliseconds, so --timeout 30 stores
             // 30000.
             int seconds = 0;
             const QString problem = setNumber(QStringLiteral("--timeout"), v, kMinTimeoutSeconds, kMaxTimeoutSeconds, &seconds);
             if (problem.isEmpty())
                 job.config.timeoutMs = seconds * 1000;
             return problem;
         }},
        {QStringLiteral("--schedule"), takeSchedule},
        {QStringLiteral("--fingerprint"), takeFingerprint},
        {QStringLiteral("--forget-fingerprint"), [](const QString &, MirrorJob &job, QStringList &) {
             job.config.certificateTrust.pinnedSha256.clear();
             return QString();
         }},
        {QStringLiteral("--verify"), [](const QString &, MirrorJob &, QStringList &) { return QString(); }},
        {QStringLiteral("--ask-password"), askPassword},
        {QStringLiteral("--password-file"), takePasswordFile},
        {QStringLiteral("--password-command"), [](const QString &v, MirrorJob &job, QStringList &) {
             // The command is stored as typed, untrimmed; only a blank one is refused.
             if (v.trimmed().isEmpty())
                 return tr("--password-command needs a command.");
             forgetPasswordSources(job);
             job.passwordCommand = v;
             return QString();
         }},
        {QStringLiteral("--no-password"), [](const QString &, MirrorJob &job, QStringList &) {
             // With every source cleared, the job has no password at all.
             forgetPasswordSources(job);
             return QString();
         }},
    };
    return table;
}

// A refusal carries no warnings, so any gathered before it are dropped.
JobEditor::Result refused(const QString &problem)
{
    return {JobEditor::Outcome::Refused, problem, {}};
}

QString localFolderProblem(const LocalFolder::Check &check)
{
    // Turns LocalFolder's verdict into the --local message. None gives an empty string, which
    // check reads as no problem.
    switch (check.problem) {
    case LocalFolder::Problem::None:
        break;
    case LocalFolder::Problem::NotFullPath:
        return tr("--local: '%1' is not a full path.").arg(check.where);
    case LocalFolder::Problem::SystemArea:
        return tr("--local: the local folder cannot be under %1: it holds the system's live state, not files.")
            .arg(check.where);
    case LocalFolder::Problem::FileInTheWay:
        return tr("--local: the local folder cannot be created: %1 is a file, not a folder.").arg(check.where);
    case LocalFolder::Problem::NotWritable:
        return tr("--local: the local folder %1 is not writable for you.").arg(check.where);
    case LocalFolder::Problem::CannotBeCreated:
        return tr("--local: the local folder cannot be created: %1 is not writable for you.").arg(check.where);
    }
    return QString();
}

} // namespace

QString JobEditor::localFolderFromArgument(const QString &typed)
{
    // After withHomeExpanded, a relative path is made absolute against the working directory, and
    // cleanPath removes . and .. parts. For example, 'a/../b' typed in /home/u gives /home/u/b.
    return QDir::cleanPath(QFileInfo(LocalFolder::withHomeExpanded(typed)).absoluteFilePath());
}

JobEditor::Result JobEditor::apply(const QList<CliOptions::JobOption> &options, MirrorJob *job)
{
    // A default Result is what callers treat as Applied.
    Result result;
    for (const CliOptions::JobOption &option : options) {
        // The first unknown option or refused change ends the loop. Changes already made to *job
        // stay made, which is why callers work on a copy or a fresh job.
        const auto change = changes().constFind(option.first);
        if (change == changes().cend())
            return refused(tr("%1 does not apply to a job.").arg(option.first));
        const QString problem = (*change)(option.second, *job, result.warnings);
        if (!problem.isEmpty())
            return refused(problem);
    }
    return result;
}

JobEditor::Result JobEditor::check(const MirrorJob &job)
{
    // Problems are tested one at a time in a fixed order, and only the first is reported: name,
    // host, port, local folder, the folder's usability, then the schedule.
    if (job.name.trimmed().isEmpty())
        return refused(tr("The job needs a name."));
    const QList<JobProblem> problems = jobProblems(job);
    if (problems.contains(JobProblem::NoHost))
        return refused(tr("The job needs a server: give --url ftp://HOST/FOLDER or --host HOST."));
    if (problems.contains(JobProblem::NoPort))
        return refused(tr("--port takes a port from 1 to 65535."));
    if (problems.contains(JobProblem::NoLocalFolder))
        return refused(tr("The job needs a local folder: give --local FOLDER."));
    // A relative folder is reported without calling LocalFolder::check. Any other folder is
    // checked there, which may find it cannot be created or written.
    const QString folderProblem = localFolderProblem(problems.contains(JobProblem::RelativeLocalFolder)
                                                         ? LocalFolder::Check{LocalFolder::Problem::NotFullPath, job.config.localDir}
                                                         : LocalFolder::check(job.config.localDir));
    if (!folderProblem.isEmpty())
        return refused(folderProblem);
    if (!hasUsableSchedule(job))
        return refused(tr("--schedule: the job's schedule never fires; give one such as 'every 1h' or 'daily 03:00'."));
    return Result();
}

JobEditor::Result JobEditor::oneOffJob(const QString &url, const QString &local,
                                       const QList<CliOptions::JobOption> &options, MirrorJob *job)
{
    MirrorJob made;
    // The job is named by its URL and starts disabled.
    made.name = url;
    made.enabled = false;
    // --url and --local are applied first, so the caller's own options can still override what
    // they set.
    QList<CliOptions::JobOption> all = {{QStringLiteral("--url"), url}, {QStringLiteral("--local"), local}};
    all.append(options);
    Result result = apply(all, &made);
    if (result.outcome != Outcome::Applied)
        return result;
    // The environment password is used only when neither a password nor a password file came from
    // the options.
    const bool passwordGiven = !made.config.password.isEmpty() || !made.passwordFile.isEmpty();
    if (!passwordGiven)
        made.config.password = qEnvironmentVariable("SKERRYPULL_PASSWORD");
    // Only the certificate named passes, as --fingerprint says.
    made.config.certificateTrust.pinOnly = !made.config.certificateTrust.pinnedSha256.isEmpty();
    // The id is a name-based UUID of the server folder URL and the local folder under a fixed
    // namespace. The same pair always gives the same id, and a different pair gives another.
    const QString origin = ServerUrl::folderUrl(made.config, UrlUser::Included) + QStringLiteral(" -> ") + made.config.localDir;
    made.id = QUuid::createUuidV5(QUuid(QStringLiteral("{6f1c8f52-3a4e-4f0e-9a51-2b8c1d7e0a93}")), origin)
                  .toString(QUuid::WithoutBraces);
    // The finished job is checked as a whole, and *job is written only when that check passes.
    const Result checked = check(made);
    if (checked.outcome != Outcome::Applied)
        return checked;
    *job = made;
    return result;
}

UnknownCertificate JobEditor::unknownCertificatesOf(const QList<CliOptions::JobOption> &options)
{
    // --verify anywhere in the options refuses unknown certificates; without it, the first one
    // presented is trusted. Its entry in the change table does nothing, so apply accepts it.
    for (const CliOptions::JobOption &option : options) {
        if (option.first == QLatin1String("--verify"))
            return UnknownCertificate::Refuse;
    }
    return UnknownCertificate::TrustOnFirstUse;
}
