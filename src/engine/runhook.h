#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

struct MirrorJob;
struct MirrorResult;

// After which runs the hook command runs; the settings' hookWhen.
enum class HookWhen {
    Always,  // "always", the default
    Failure, // "failure": after every run that did not succeed, stopped ones too
};

// What became of a hook after a run.
enum class RunHookOutcome {
    Started,       // the shell was started; nobody waits for it
    NotWanted,     // hookWhen is "failure" and the run succeeded
    NoCommand,     // no hook command is set (empty or blanks)
    FailedToStart, // reason says why
};

struct RunHookStart
{
    RunHookOutcome outcome = RunHookOutcome::NoCommand;
    QString reason; // empty unless FailedToStart
    qint64 pid = 0; // of the shell, when Started
};

// The run being reported to the hook.
struct HookedRun
{
    const MirrorJob &job;
    const MirrorResult &result;
    QDateTime started;
    QDateTime finished;
};

// Runs the user's hook command after a run: `/bin/sh -c COMMAND`, detached,
// with standard input, output and error on /dev/null, in the job's local
// folder (the home folder when that does not exist), and with these
// variables set (times in ISO 8601 with their offset, "" when unknown):
//   SKERRYPULL_JOB, SKERRYPULL_JOB_ID, SKERRYPULL_OUTCOME (ok|failed|stopped),
//   SKERRYPULL_DOWNLOADED, SKERRYPULL_UP_TO_DATE, SKERRYPULL_DELETED,
//   SKERRYPULL_FAILED, SKERRYPULL_BYTES, SKERRYPULL_REASON (the whole message,
//   "" after a clean run), SKERRYPULL_SERVER (the remote folder's address),
//   SKERRYPULL_LOCAL_FOLDER, SKERRYPULL_STARTED, SKERRYPULL_FINISHED.
// Every other SKERRYPULL_ variable of the program's own environment except
// SKERRYPULL_CONFIG is left out, so that SKERRYPULL_PASSWORD never reaches the
// command. A stopped run counts as a failure for HookWhen::Failure: its copy
// is not complete either, and SKERRYPULL_OUTCOME tells the two apart.
class RunHook
{
public:
    // "always" or "failure", ignoring case and blanks; false for anything else.
    static bool whenFromText(const QString &text, HookWhen *when);
    static QString whenText(HookWhen when);

    // Whether a hook set to `when` runs after this result.
    static bool wanted(HookWhen when, const MirrorResult &result);

    // The environment the command gets, built on `inherited`.
    static QProcessEnvironment environment(const HookedRun &run,
                                           const QProcessEnvironment &inherited = QProcessEnvironment::systemEnvironment());

    // Starts the command when one is set and `when` wants it.
    static RunHookStart start(const QString &command, HookWhen when, const HookedRun &run);
};
