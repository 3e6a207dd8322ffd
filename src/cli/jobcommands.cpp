/*
 * Runs the job and settings subcommands of the command-line tool. exec picks add, edit, show,
 * remove, enable or disable from the parsed options, and settings lists or sets the program-wide
 * options. Jobs are found by name or id through JobLookup over the engine's jobs, edited copies
 * are checked by JobEditor, and changes go to the engine, which saves them. After each change the
 * keyring is waited on and the settings file is read back, so a change counts as done only once
 * the file holds it. Each command returns the process exit status.
 */
#include "cli/jobcommands.h"

#include "cli/consolereporter.h"
#include "cli/clijson.h"
#include "cli/jobeditor.h"
#include "cli/joblookup.h"
#include "engine/runengine.h"
#include "model/appsettings.h"
#include "model/localfolder.h"
#include "model/mirrorconfig.h"
#include "model/schedulewords.h"
#include "model/serverurl.h"
#include "model/settingssnapshot.h"
#include "model/storedvalue.h"

#include <QDir>

namespace {

// Exit statuses: 0 when the command did what was asked, 2 when the command line or a named job is
// refused, and 3 when the engine took the change but the settings file read back does not hold it.
constexpr int Success = 0;
constexpr int UsageError = 2;
constexpr int NotStored = 3;

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Sources are tested in a fixed order, and the first one set wins: a password file, then a
// command, then a recorded reading problem, then a stored or pending password. A stored password
// prints only as "stored", never as its text.
QString passwordText(const MirrorJob &job)
{
    if (!job.passwordFile.isEmpty())
        return JobCommands::tr("read from %1 at each run").arg(job.passwordFile);
    if (!job.passwordCommand.isEmpty())
        return JobCommands::tr("the first line of '%1' at each run").arg(job.passwordCommand);
    if (!job.passwordProblem.isEmpty())
        return JobCommands::tr("cannot be read: %1").arg(job.passwordProblem);
    if (!job.config.password.isEmpty() || job.passwordPending)
        return JobCommands::tr("stored");
    return JobCommands::tr("none");
}

// The pointer points into snapshot.jobs, so it is valid only while that snapshot lives. It is
// nullptr when no element carries this id; ids are compared as exact strings.
const QVariantMap *elementWithId(const SettingsSnapshot &snapshot, const QString &jobId)
{
    for (const QVariantMap &element : snapshot.jobs) {
        if (element.value(QStringLiteral("id")).toString() == jobId)
            return &element;
    }
    return nullptr;
}

} // namespace

JobCommands::JobCommands(const CliOptions &options, AppSettings &settings, RunEngine &engine, ConsoleReporter &out,
                         std::function<void()> waitForKeyring)
    : m_options(options)
    , m_settings(settings)
    , m_engine(engine)
    , m_out(out)
    , m_waitForKeyring(std::move(waitForKeyring))
{
}

// Only the job actions are dispatched here, since settings() is called on its own. JobAction::None
// ends as a usage error.
int JobCommands::exec()
{
    switch (m_options.jobAction) {
    case CliOptions::JobAction::Add:
        return add();
    case CliOptions::JobAction::Edit:
        return edit();
    case CliOptions::JobAction::Show:
        return show();
    case CliOptions::JobAction::Remove:
        return remove();
    case CliOptions::JobAction::Enable:
        return setEnabled(true);
    case CliOptions::JobAction::Disable:
        return setEnabled(false);
    case CliOptions::JobAction::None:
        break;
    }
    return UsageError;
}

void JobCommands::error(const QString &text) const
{
    // Every error line carries the program's name, so it can be told apart from the tool's other
    // output.
    m_out.error(QStringLiteral("skerrypull-cli: ") + text);
}

QString JobCommands::resolve(const QString &wanted) const
{
    // Any outcome other than Found prints the lookup's problem here. Callers rely on found.id
    // being empty in that case and test only for that, so they do not print the problem again.
    const JobLookup found = JobLookup::find(m_engine.jobs(), wanted);
    if (found.outcome != JobLookup::Outcome::Found)
        error(found.problem);
    return found.id;
}

bool JobCommands::resolveAll(QStringList *ids) const
{
    // Stops at the first name that does not resolve. Because of this, remove and setEnabled change
    // nothing unless every named job is known.
    for (const QString &wanted : m_options.jobs) {
        const QString id = resolve(wanted);
        if (id.isEmpty())
            return false;
        ids->append(id);
    }
    return true;
}

bool JobCommands::nameTaken(const QString &name, const QString &exceptId) const
{
    for (const MirrorJob &job : m_engine.jobs()) {
        // Names are compared without case, so 'Backup' and 'backup' clash. exceptId lets edit keep
        // a job's own name, while add passes an empty QString.
        if (job.id != exceptId && job.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The engine's save says what went wrong in the log; whether the file now
// holds the change is read back from the file itself.
bool JobCommands::stored(const QString &jobId, const std::function<bool(const QVariantMap *)> &holds)
{
    // The keyring is waited on first, so the read below sees the file as it is once the keyring
    // has taken what it was given.
    m_waitForKeyring();
    SettingsSnapshot snapshot;
    QString problem;
    // Only an Unreadable file counts as a failure here; other read outcomes still give a snapshot
    // to test. holds gets nullptr when the job's element is missing, which is what remove wants
    // and add does not.
    if (SettingsSnapshot::read(m_engine.settings().fileName(), snapshot, &problem) == SettingsSnapshot::Outcome::Unreadable
        || !holds(elementWithId(snapshot, jobId))) {
        error(tr("The change was not saved to %1.").arg(m_engine.settings().fileName()));
        return false;
    }
    return true;
}

// Two jobs writing into one folder overwrite, or with pruning delete, each
// other's files; that can be meant, so it is said and not refused.
void JobCommands::warnAboutSharedFolder(const MirrorJob &job) const
{
    // Both folders are resolved before they are compared, so different spellings of one place
    // match. Other jobs with an empty or relative local folder are skipped.
    const QString mine = LocalFolder::resolved(job.config.localDir);
    for (const MirrorJob &other : m_engine.jobs()) {
        if (other.id == job.id || other.config.localDir.isEmpty() || QDir::isRelativePath(other.config.localDir))
            continue;
        const QString theirs = LocalFolder::resolved(other.config.localDir);
        // Overlap counts in either direction. For example, jobs at /data and /data/pub warn
        // whichever of the two is being added. One warning is logged for each overlapping job.
        if (mine == theirs || LocalFolder::isInside(mine, theirs) || LocalFolder::isInside(theirs, mine)) {
            m_out.log(tr("The local folder %1 overlaps the local folder of job '%2' (%3): the two jobs may overwrite, "
                         "or with pruning delete, each other's files.")
                          .arg(job.config.localDir, other.name, other.config.localDir),
                      LogLevel::Warning);
        }
    }
}

QStringList JobCommands::describe(const MirrorJob &job)
{
    const MirrorConfig &config = job.config;
    // Each label is padded so the values line up in one column, and empty optional values show as
    // (none). The rate limit shows "none" for 0. The time-out is integer-divided, so 1500 ms
    // prints as 1 s.
    QStringList lines = {
        tr("Name:            %1").arg(job.name),
        tr("Id:              %1").arg(job.id),
        tr("Enabled:         %1").arg(yesNo(job.enabled)),
        tr("Server:          %1").arg(ServerUrl::folderUrl(config, UrlUser::Included)),
        tr("User:            %1").arg(config.user.isEmpty() ? tr("(none)") : config.user),
        tr("Password:        %1").arg(passwordText(job)),
        tr("Key file:        %1").arg(config.keyFile.isEmpty() ? tr("(none)") : config.keyFile),
        tr("Local folder:    %1").arg(config.localDir),
        tr("Excludes:        %1").arg(config.excludes.isEmpty() ? tr("(none)") : config.excludes.join(QStringLiteral("  "))),
        tr("Mode:            %1").arg(syncModeName(config.syncMode)),
        tr("Compare:         %1").arg(compareByName(config.compareBy)),
        tr("Prune:           %1").arg(yesNo(config.deleteExtraneous)),
        tr("Recursive:       %1").arg(yesNo(config.recursive)),
        tr("Parallel:        %1").arg(config.parallelDownloads),
        tr("Rate limit:      %1").arg(config.limitKBps > 0 ? tr("%1 KB/s").arg(config.limitKBps) : tr("none")),
        tr("Time-out:        %1 s").arg(config.timeoutMs / 1000),
        tr("Schedule:        %1").arg(ScheduleWords::words(job)),
    };
    const QString &pinned = config.certificateTrust.pinnedSha256;
    // Only SFTP and TLS jobs have something pinned to show. SFTP shows the host key through
    // openSshFingerprint and TLS shows the certificate fingerprint; any other protocol adds no
    // line.
    if (config.protocol == RemoteProtocol::Sftp) {
        lines.append(tr("Host key:        %1").arg(pinned.isEmpty() ? tr("none trusted yet (the first run trusts the one "
                                                                          "presented, or one in ~/.ssh/known_hosts)")
                                                                    : openSshFingerprint(pinned)));
    } else if (config.usesTls()) {
        lines.append(tr("Certificate:     %1").arg(pinned.isEmpty()
                                                       ? tr("none trusted yet (the first run trusts the one presented)")
                                                       : displayedFingerprint(pinned)));
    }
    return lines;
}

int JobCommands::show()
{
    // show uses only the first job named. With --json the job is printed through CliJson instead
    // of the describe lines.
    const QString id = resolve(m_options.jobs.first());
    if (id.isEmpty())
        return UsageError;
    const MirrorJob *job = m_engine.job(id);
    if (m_options.json) {
        CliJson::print(CliJson::job(*job));
        return Success;
    }
    for (const QString &line : describe(*job))
        m_out.line(line);
    return Success;
}

int JobCommands::add()
{
    MirrorJob job;
    // The first positional word is the new job's name, trimmed. It must be non-empty and must not
    // be used by any job, in any case.
    job.name = m_options.jobs.first().trimmed();
    if (job.name.isEmpty()) {
        error(tr("The job needs a name."));
        return UsageError;
    }
    if (nameTaken(job.name, QString())) {
        error(tr("A job named '%1' exists already; 'job edit' changes it.").arg(job.name));
        return UsageError;
    }
    // apply runs each option in command-line order on the fresh job, and check runs only once all
    // of them applied. A refusal from either is printed and nothing reaches the engine.
    JobEditor::Result result = JobEditor::apply(m_options.jobOptions, &job);
    if (result.outcome == JobEditor::Outcome::Applied)
        result = JobEditor::check(job);
    if (result.outcome != JobEditor::Outcome::Applied) {
        error(result.problem);
        return UsageError;
    }
    for (const QString &warning : qAsConst(result.warnings))
        m_out.log(warning, LogLevel::Warning);
    // Overlap is only warned about; the add goes on.
    warnAboutSharedFolder(job);
    // A dry run stops after every check and warning, so it reports the same refusals a real add
    // would, but it stores nothing.
    if (m_options.dryRun) {
        if (m_options.json) {
            CliJson::print(CliJson::job(job));
        } else {
            m_out.note(tr("Would add this job (nothing stored):"));
            for (const QString &line : describe(job))
                m_out.line(line);
        }
        return Success;
    }
    // addJob gives the new id. The read-back only asks that the file now has an element with that
    // id.
    const QString id = m_engine.addJob(job);
    if (!stored(id, [](const QVariantMap *element) { return element != nullptr; }))
        return NotStored;
    m_out.note(tr("Added job '%1' (id %2).").arg(job.name, id));
    return Success;
}

int JobCommands::edit()
{
    const QString id = resolve(m_options.jobs.first());
    if (id.isEmpty())
        return UsageError;
    // opened is a copy of the job as it was. It is kept for comparison and handed to updateJob,
    // while edited starts equal to it and takes the options.
    const MirrorJob opened = *m_engine.job(id);
    MirrorJob edited = opened;
    JobEditor::Result result = JobEditor::apply(m_options.jobOptions, &edited);
    if (result.outcome == JobEditor::Outcome::Applied)
        result = JobEditor::check(edited);
    // The name clash is tested after check, against every other job. Its refusal goes down the
    // same path as an option refusal.
    if (result.outcome == JobEditor::Outcome::Applied && nameTaken(edited.name, id))
        result = {JobEditor::Outcome::Refused, tr("--name: a job named '%1' exists already.").arg(edited.name), {}};
    if (result.outcome != JobEditor::Outcome::Applied) {
        error(result.problem);
        return UsageError;
    }
    for (const QString &warning : qAsConst(result.warnings))
        m_out.log(warning, LogLevel::Warning);
    // The shared-folder warning is given only when the local folder changed, so editing other
    // fields of an already overlapping job says nothing.
    if (edited.config.localDir != opened.config.localDir)
        warnAboutSharedFolder(edited);
    // When sameStoredJob finds nothing to store, nothing is saved and the exit status is still 0.
    if (sameStoredJob(edited, opened)) {
        m_out.note(tr("Nothing to change in '%1'.").arg(opened.name));
        return Success;
    }
    // A false return from updateJob is reported as the job having been removed by another program.
    if (!m_engine.updateJob(edited, &opened)) {
        error(tr("The job '%1' is gone: another program removed it.").arg(opened.name));
        return UsageError;
    }
    // The read-back checks only that an element with this id now holds the edited name.
    const QString name = edited.name;
    if (!stored(id, [&name](const QVariantMap *element) {
            return element && element->value(QStringLiteral("name")).toString() == name;
        }))
        return NotStored;
    m_out.note(tr("Changed job '%1'.").arg(name));
    return Success;
}

int JobCommands::remove()
{
    QStringList ids;
    if (!resolveAll(&ids))
        return UsageError;
    for (const QString &id : qAsConst(ids)) {
        // The name is read before removeJob, while the job still exists. The id is printed instead
        // when the engine has no such job.
        const QString name = m_engine.job(id) ? m_engine.job(id)->name : id;
        m_engine.removeJob(id);
        // Each removal is read back in turn, and the first one not stored ends the command with
        // status 3. Jobs before it stay removed, and jobs after it are not touched.
        if (!stored(id, [](const QVariantMap *element) { return element == nullptr; }))
            return NotStored;
        m_out.note(tr("Removed job '%1'.").arg(name));
    }
    return Success;
}

int JobCommands::setEnabled(bool enabled)
{
    QStringList ids;
    if (!resolveAll(&ids))
        return UsageError;
    for (const QString &id : qAsConst(ids)) {
        // As in remove, each job is changed and read back before the next one.
        m_engine.setJobEnabled(id, enabled);
        const QString name = m_engine.job(id) ? m_engine.job(id)->name : id;
        // The file may hold the value as typed by hand ("no", "off"): the
        // job as the program reads it is what counts.
        if (!stored(id, [this, id, enabled](const QVariantMap *element) {
                // Beyond needing the element to exist, this checks the engine's view of the job
                // after the save rather than the raw file entry.
                return element && m_engine.job(id) && m_engine.job(id)->enabled == enabled;
            }))
            return NotStored;
        m_out.note(enabled ? tr("Enabled job '%1'.").arg(name) : tr("Disabled job '%1'.").arg(name));
    }
    return Success;
}

// ---- the program's options ----

int JobCommands::settings()
{
    // With exactly three positional words, the second and third are the key and value to set. Any
    // other count lists the options.
    if (m_options.jobs.size() == 3)
        return setOption(m_options.jobs.at(1), m_options.jobs.at(2));
    const AppSettings &settings = m_settings;
    m_out.line(tr("settings file   %1").arg(settings.fileName()));
    m_out.line(tr("hook-command    %1").arg(settings.hookCommand.isEmpty() ? tr("(none)") : settings.hookCommand));
    m_out.line(tr("hook-when       %1").arg(settings.hookWhen));
    m_out.line(tr("save-passwords  %1").arg(yesNo(settings.savePasswords)));
    return Success;
}

int JobCommands::setOption(const QString &key, const QString &value)
{
    // The key the file holds the option under, and the value written there.
    QString storedKey;
    // written holds the value as the in-memory settings now have it, to compare with what the file
    // holds after saving. Every branch that does not return sets both it and storedKey.
    QVariant written;
    if (key == QLatin1String("hook-command")) {
        // hook-command is stored trimmed. An empty value clears it, and it then lists as (none).
        m_settings.hookCommand = value.trimmed();
        storedKey = QStringLiteral("hookCommand");
        written = m_settings.hookCommand;
    } else if (key == QLatin1String("hook-when")) {
        // Only the exact words always and failure are accepted, so case and spaces must match too.
        if (value != QLatin1String("always") && value != QLatin1String("failure")) {
            error(tr("hook-when takes always or failure, not '%1'.").arg(value));
            return UsageError;
        }
        m_settings.hookWhen = value;
        storedKey = QStringLiteral("hookWhen");
        written = m_settings.hookWhen;
    } else if (key == QLatin1String("save-passwords")) {
        // A blank value is refused first. StoredValue then decides which words count as a boolean,
        // and the value is read with true as the second argument.
        if (value.trimmed().isEmpty() || !StoredValue::understood(value, StoredValue::Kind::Boolean)) {
            error(tr("save-passwords takes yes or no, not '%1'.").arg(value));
            return UsageError;
        }
        m_settings.savePasswords = StoredValue::boolean(value, true);
        storedKey = QStringLiteral("savePasswords");
        // A bool QVariant turns into the text "true" or "false" for the comparison below.
        written = m_settings.savePasswords;
    } else {
        error(tr("Unknown setting '%1': use hook-command, hook-when or save-passwords.").arg(key));
        return UsageError;
    }
    // saveSettings writes through the engine, and the keyring wait follows, as it does in
    // stored().
    m_engine.saveSettings();
    m_waitForKeyring();
    // Read back: a save that could not be made has said why in the log.
    SettingsSnapshot snapshot;
    // Here any outcome other than Ok fails. The value under storedKey is compared as text with
    // written.
    if (SettingsSnapshot::read(m_settings.fileName(), snapshot) != SettingsSnapshot::Outcome::Ok
        || snapshot.others.value(storedKey).toString() != written.toString()) {
        error(tr("The change was not saved to %1.").arg(m_settings.fileName()));
        return NotStored;
    }
    m_out.note(tr("Set %1.").arg(key));
    return Success;
}
