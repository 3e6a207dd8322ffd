/*
 * Decides whether a user's hook command should follow a finished run, then launches it through the
 * shell without waiting for it. start() checks for a command and for wanted(), builds the child's
 * environment with environment() and starts it detached. It reports one RunHookStart outcome, with
 * the shell's process id or the reason it failed. The settings text for HookWhen is read and
 * written by whenFromText() and whenText().
 */
#include "engine/runhook.h"

#include "model/localtime.h"

#include "model/mirrorconfig.h"
#include "model/mirrorjob.h"
#include "model/mirrorresult.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

const QLatin1String kPrefix("SKERRYPULL_");
const QLatin1String kConfigVariable("SKERRYPULL_CONFIG");

// The job's local folder is used only when it is set and exists as a directory; otherwise the
// command runs in the home folder.
QString workingFolder(const MirrorJob &job)
{
    const QString local = job.config.localDir;
    if (!local.isEmpty() && QFileInfo(local).isDir())
        return local;
    return QDir::homePath();
}

} // namespace

bool RunHook::whenFromText(const QString &text, HookWhen *when)
{
    const QString word = text.trimmed().toLower();
    // On false, *when is left as the caller had it.
    if (word == QLatin1String("always"))
        *when = HookWhen::Always;
    else if (word == QLatin1String("failure"))
        *when = HookWhen::Failure;
    else
        return false;
    return true;
}

QString RunHook::whenText(HookWhen when)
{
    // Any value other than Failure is written as "always".
    return when == HookWhen::Failure ? QStringLiteral("failure") : QStringLiteral("always");
}

bool RunHook::wanted(HookWhen when, const MirrorResult &result)
{
    return when == HookWhen::Always || !result.ok();
}

QProcessEnvironment RunHook::environment(const HookedRun &run, const QProcessEnvironment &inherited)
{
    QProcessEnvironment env = inherited;
    // Inherited SKERRYPULL_ names are removed before the run's own values are added:
    // SKERRYPULL_PASSWORD is dropped, SKERRYPULL_CONFIG is kept, and a stale SKERRYPULL_JOB from
    // the parent cannot survive.
    for (const QString &name : inherited.keys()) {
        if (name.startsWith(kPrefix) && name != kConfigVariable)
            env.remove(name);
    }
    const MirrorResult &result = run.result;
    const auto set = [&env](const char *name, const QString &value) {
        env.insert(kPrefix + QLatin1String(name), value);
    };
    set("JOB", run.job.name);
    set("JOB_ID", run.job.id);
    set("OUTCOME", outcomeName(result.outcome));
    set("DOWNLOADED", QString::number(result.downloaded));
    set("UP_TO_DATE", QString::number(result.upToDate));
    set("DELETED", QString::number(result.deleted));
    set("FAILED", QString::number(result.failed));
    set("BYTES", QString::number(result.bytes));
    set("REASON", result.message);
    set("SERVER", remoteUrl(run.job.config));
    set("LOCAL_FOLDER", run.job.config.localDir);
    set("STARTED", isoTimeWithOffset(run.started));
    set("FINISHED", isoTimeWithOffset(run.finished));
    return env;
}

RunHookStart RunHook::start(const QString &command, HookWhen when, const HookedRun &run)
{
    RunHookStart started;
    // A missing command is checked first, so an unset hook reports NoCommand even after a
    // successful run under "failure".
    if (command.trimmed().isEmpty()) {
        started.outcome = RunHookOutcome::NoCommand;
        return started;
    }
    if (!wanted(when, run.result)) {
        started.outcome = RunHookOutcome::NotWanted;
        return started;
    }

    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({QStringLiteral("-c"), command});
    shell.setProcessEnvironment(environment(run));
    shell.setWorkingDirectory(workingFolder(run.job));
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    // The detached start uses the program, arguments, environment, folder and null-device
    // redirections set on `shell`, and fills the pid on success; nothing waits for the child.
    if (!shell.startDetached(&started.pid)) {
        started.outcome = RunHookOutcome::FailedToStart;
        started.reason = QCoreApplication::translate("RunHook", "The hook command could not be started: %1")
                             .arg(shell.errorString());
        return started;
    }
    started.outcome = RunHookOutcome::Started;
    return started;
}
