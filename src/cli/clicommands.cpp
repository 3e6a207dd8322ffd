/*
 * Carries out each command of the command line against one RunEngine built on the loaded settings.
 * exec checks the home folder, loads the settings (except for mirror, which makes its own in a
 * temporary folder) and calls the command. The command starts the engine, queues work and then
 * blocks in a local event loop until the engine's signals show the work is done or a stop signal
 * arrives. m_stopRequested is set by the stop signals and stays set, so every later wait and loop
 * sees it, and a stop that comes between two jobs still ends the command. Engine output goes
 * through the ConsoleReporter, and JSON lines go through CliJson.
 */
#include "cli/clicommands.h"

#include "cli/clijson.h"
#include "cli/jobcommands.h"
#include "cli/jobeditor.h"
#include "cli/joblookup.h"
#include "cli/stopsignals.h"
#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "engine/scheduleowner.h"
#include "model/schedule.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// How often a command waiting for the keyring looks whether it has answered.
constexpr int kKeyringCheckMs = 20;

// Minutes, not seconds, for the next and last runs in the list; history shows seconds with a
// format of its own.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// Pads each column of the rows to its widest cell; the last column is not
// padded.
QStringList alignedRows(const QList<QStringList> &rows)
{
    // One width per column, grown to the longest cell; rows may differ in their number of cells,
    // so a column is added when a row first reaches it.
    QList<int> widths;
    for (const QStringList &row : rows) {
        for (int column = 0; column < row.size(); ++column) {
            if (column >= widths.size())
                widths.append(0);
            widths[column] = std::max(widths.at(column), int(row.at(column).size()));
        }
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QString line;
        // Every cell but the last gets two spaces beyond its column's width, e.g. widths 2 and 4
        // turn {"ID","NAME"} and {"a1","x"} into "ID  NAME" and "a1  x".
        for (int column = 0; column < row.size(); ++column)
            line += column + 1 < row.size() ? row.at(column).leftJustified(widths.at(column) + 2) : row.at(column);
        // trimmed() drops whitespace at both ends, such as the padding left before an empty last
        // cell.
        lines.append(line.trimmed());
    }
    return lines;
}

// When the job would run next, were its schedule running.
QString nextRunText(const MirrorJob &job, const std::optional<RunRecord> &lastRun, const QDateTime &now)
{
    // Disabled is reported before anything else, even for a job that could not run.
    if (!job.enabled)
        return QObject::tr("disabled");
    if (!validateJob(job) || !hasUsableSchedule(job))
        return QObject::tr("cannot run");
    // A job never run passes a null QDateTime as its last finish.
    const QDateTime next = nextRunTime(job, lastRun ? lastRun->finished.toLocalTime() : QDateTime(), now);
    // A next time not after now means the run is due, shown as now rather than as a time in the
    // past.
    return next > now ? next.toString(kTimeFormat) : QObject::tr("now");
}

QString lastResultText(const std::optional<RunRecord> &run)
{
    if (!run)
        return QObject::tr("never run");
    return run->finished.toLocalTime().toString(kTimeFormat) + QStringLiteral("  ") + RunHistory::lineOf(*run);
}

QString planLine(const PlannedChange &change)
{
    // delete is padded to the eight letters of download so the columns after it line up.
    const QString what = change.kind == PlannedChange::Kind::Download ? QStringLiteral("download")
                                                                      : QStringLiteral("delete  ");
    const QString reason = change.kind == PlannedChange::Kind::Download     ? transferReasonText(change.reason)
                           : change.kind == PlannedChange::Kind::DeleteFile ? QObject::tr("file")
                                                                            : QObject::tr("folder");
    // The reason is left-justified in 16 characters, the size right-justified in 10, and the path
    // comes last without padding.
    return QStringLiteral("%1  %2  %3  %4").arg(what).arg(reason, -16).arg(plannedSizeText(change), 10).arg(plannedPathText(change));
}

ConsoleReporter::Detail detailOf(const CliOptions &options)
{
    // Quiet is checked first; the parser refuses quiet and verbose together.
    if (options.quiet)
        return ConsoleReporter::Detail::Quiet;
    return options.verbose ? ConsoleReporter::Detail::Verbose : ConsoleReporter::Detail::Normal;
}

} // namespace

CliCommands::CliCommands(const CliOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_stopSignals(new StopSignals(this))
{
    // An empty name stands for the user's own settings file.
    m_settings.setFileName(settingsFileOf(options));
    // With --json the results alone go to standard output; what a command
    // tells besides goes where its errors go.
    std::FILE *out = options.json ? stderr : stdout;
    // styleFor is told, along with the stream, whether the command runs as the background service.
    const bool service = options.command == CliOptions::Command::Daemon;
    m_out = std::make_unique<ConsoleReporter>(out, stderr, ConsoleReporter::styleFor(out, service), detailOf(options));
    // The flag stays set, so any wait begun after the signal ends at once.
    connect(m_stopSignals, &StopSignals::stopRequested, this, [this] { m_stopRequested = true; });
}

CliCommands::~CliCommands()
{
    // Only commands that started the engine have one to shut down.
    if (m_engine)
        m_engine->shutDown();
}

QString CliCommands::settingsFileOf(const CliOptions &options)
{
    if (!options.configFile.isEmpty())
        return options.configFile;
    // An unset or empty variable yields an empty name: the user's own file.
    return qEnvironmentVariable("SKERRYPULL_CONFIG");
}

int CliCommands::exec()
{
    // Without a home folder the user's settings, history and listings
    // would land at the root of the file system.
    const AppSettings::HomeCheck home = AppSettings::checkHome();
    if (!home.usable()) {
        error(home.problem);
        return CannotStart;
    }
    // mirror loads no settings: it builds its own in a temporary folder, so a missing or unusable
    // user file does not stop it.
    if (m_options.command == CliOptions::Command::Mirror)
        return mirror();
    if (!loadSettings())
        return CannotStart;
    switch (m_options.command) {
    case CliOptions::Command::List:
        return list();
    case CliOptions::Command::Run:
        return runOrDryRun();
    case CliOptions::Command::Test:
        return test();
    case CliOptions::Command::History:
        return history();
    case CliOptions::Command::Daemon:
        return daemon();
    case CliOptions::Command::Job:
        return jobCommand();
    case CliOptions::Command::Settings:
        return settingsCommand();
    // Mirror is handled above and None is refused by the parser; both fall through to UsageError.
    case CliOptions::Command::Mirror:
    case CliOptions::Command::None:
        break;
    }
    return UsageError;
}

void CliCommands::error(const QString &text) const
{
    m_out->error(QStringLiteral("skerrypull-cli: ") + text);
}

bool CliCommands::loadSettings()
{
    const QString file = m_settings.fileName();
    // The user's own file may not exist yet: no jobs. A file asked for by
    // name must be there, unless the command is one that creates it.
    if (!settingsFileOf(m_options).isEmpty() && !QFileInfo::exists(file) && !m_options.writesSettings()) {
        error(tr("The settings file %1 does not exist.").arg(file));
        return false;
    }
    const SettingsLoad loaded = m_settings.load();
    // The load decides for itself whether it refuses; its problem text is reported as it is.
    if (loaded.refused()) {
        error(loaded.problem);
        return false;
    }
    // Passwords may still be on their way from the keyring, and the commands read them right after
    // this.
    waitForKeyring();
    return true;
}

// A command works with the passwords the keyring gives; nothing else goes
// on in this process meanwhile.
void CliCommands::waitForKeyring()
{
    // With nothing to wait for, it returns before any event loop is made.
    if (!m_settings.keyringBusy())
        return;
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [this, &loop] {
        if (!m_settings.keyringBusy())
            loop.quit();
    });
    // The timer polls keyringBusy every 20 ms; the loop ends on the first check that finds it
    // idle.
    check.start(kKeyringCheckMs);
    // The loop processes events, so the keyring's replies can arrive while the command waits.
    loop.exec();
}

void CliCommands::startEngine()
{
    // Each command calls this at most once; the engine is built on m_settings.
    m_engine = std::make_unique<RunEngine>(m_settings);
    m_engine->setUnattended(true);
    // Only the commands that change jobs, and the runs kept as the schedule
    // keeps them, write the settings: what a test or a dry run learns (a
    // certificate trusted on first use) lasts for the command.
    const bool keepsWhatRunsLearn = (m_options.command == CliOptions::Command::Run && !m_options.dryRun)
                                    || m_options.command == CliOptions::Command::Daemon;
    // e.g. a run and the daemon keep what runs learn, while test, list, history, run --dry-run,
    // job show and job add --dry-run get read-only settings.
    m_engine->setSettingsReadOnly(!m_options.writesSettings() && !keepsWhatRunsLearn);
    ConsoleReporter *out = m_out.get();
    // Each engine signal is forwarded to the reporter; with this as the context, the connections
    // end when the commands object is destroyed.
    connect(m_engine.get(), &RunEngine::log, this, [out](const QString &message, LogLevel level) { out->log(message, level); });
    connect(m_engine.get(), &RunEngine::progress, this,
            [out](const QString &file, qint64 done, qint64 total) { out->progress(file, done, total); });
    connect(m_engine.get(), &RunEngine::throughput, this, [out](double rate) { out->rate(rate); });
    connect(m_engine.get(), &RunEngine::runProgress, this,
            [out](const RunProgress &progress) { out->runProgress(progress); });
    connect(m_engine.get(), &RunEngine::runEnded, this, [out] { out->endProgress(); });
    m_engine->reportSettingsStore();
    // mirror sets m_oneOffFolder before starting the engine, so its run opens no history and
    // leaves the user's history untouched.
    if (!m_oneOffFolder)
        m_engine->openHistory(RunHistory::defaultPath());
}

bool CliCommands::resolveJobs(const QStringList &given, QStringList *ids) const
{
    for (const QString &wanted : given) {
        const JobLookup found = JobLookup::find(m_settings.jobs, wanted);
        if (found.outcome != JobLookup::Outcome::Found) {
            error(found.problem);
            return false;
        }
        // A job named twice, or once by name and once by id, is kept once, in its first place.
        if (!ids->contains(found.id))
            ids->append(found.id);
    }
    return true;
}

bool CliCommands::selectJobsToRun(QStringList *ids) const
{
    // Jobs named explicitly are taken even when disabled; only the case with no names filters on
    // enabled.
    if (!m_options.jobs.isEmpty())
        return resolveJobs(m_options.jobs, ids);
    for (const MirrorJob &job : m_settings.jobs) {
        if (job.enabled)
            ids->append(job.id);
    }
    return true;
}

int CliCommands::reportFailures(const QStringList &failures, const QString &heading)
{
    // With no failures it prints nothing and returns Success; otherwise it prints the list and
    // returns RunFailed.
    if (failures.isEmpty())
        return Success;
    m_out->error(heading);
    for (const QString &failure : failures)
        m_out->error(QStringLiteral("  ") + failure);
    return RunFailed;
}

QString CliCommands::jobName(const QString &jobId) const
{
    const int index = jobIndexById(m_settings.jobs, jobId);
    // An id that no job has is shown as the id itself.
    return index < 0 ? jobId : m_settings.jobs.at(index).name;
}

bool CliCommands::waitUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    // Re-checked on each engine signal that can change the answer; done() itself decides.
    const auto check = [&] {
        if (m_stopRequested || done())
            loop.quit();
    };
    // A stop quits the loop directly, even while done() would still be false.
    const QMetaObject::Connection onStop = connect(m_stopSignals, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    QList<QMetaObject::Connection> watches;
    for (auto signal : {&RunEngine::runEnded, &RunEngine::queueChanged})
        watches.append(connect(m_engine.get(), signal, &loop, check));
    watches.append(connect(m_engine.get(), &RunEngine::testFinished, &loop, check));
    watches.append(connect(m_engine.get(), &RunEngine::previewFinished, &loop, check));
    // When the work is already done or a stop has already come, no loop is run, so a wait that
    // starts after the work ended does not block.
    if (!m_stopRequested && !done())
        loop.exec();
    // The connections capture this local loop, so they are cut before it goes out of scope.
    disconnect(onStop);
    for (const QMetaObject::Connection &watch : watches)
        disconnect(watch);
    // done() is asked again, so a stop that arrives after the work finished still reports true.
    return done();
}

// ---- list ----

int CliCommands::list()
{
    // The last results are the history's.
    startEngine();
    // One now for every row, so all next-run texts are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    if (m_options.json) {
        // JSON prints one object per job, and nothing at all when there are no jobs.
        for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
            const std::optional<RunRecord> last = m_engine->lastRun(job.id);
            CliJson::print(CliJson::listedJob(job, nextRunText(job, last, now), last));
        }
        return Success;
    }
    if (m_settings.jobs.isEmpty()) {
        m_out->line(tr("No jobs. Add one with 'skerrypull-cli job add NAME --url URL --local FOLDER', or in the "
                       "Skerrypull window."));
        return Success;
    }
    QList<QStringList> rows = {{tr("ID"), tr("ENABLED"), tr("NAME"), tr("SCHEDULE"), tr("NEXT RUN"), tr("LAST RESULT")}};
    for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
        const std::optional<RunRecord> last = m_engine->lastRun(job.id);
        rows.append({job.id, job.enabled ? tr("yes") : tr("no"), job.name, scheduleSummary(job),
                     nextRunText(job, last, now), lastResultText(last)});
    }
    for (const QString &line : alignedRows(rows))
        m_out->line(line);

    // An empty owner means no process has claimed the schedules.
    const QString owner = ScheduleOwner::currentOwner(m_settings.fileName());
    // A note with empty text puts a blank line before the remark.
    m_out->note(QString());
    if (owner.isEmpty())
        m_out->note(tr("The schedules are not running: start 'skerrypull-cli daemon' (or the "
                       "skerrypull service), or switch on AUTO in the window."));
    else
        m_out->note(tr("The schedules are run by %1.").arg(owner));
    return Success;
}

// ---- run ----

int CliCommands::runOrDryRun()
{
    startEngine();
    QStringList ids;
    // An unknown or ambiguous job is a usage error, already reported inside resolveJobs.
    if (!selectJobsToRun(&ids))
        return UsageError;
    // With no enabled jobs and none named, the command does not fail.
    if (ids.isEmpty()) {
        m_out->note(tr("No enabled jobs to run."));
        return Success;
    }
    // All folders are accepted before any run is queued; the first refusal ends the command with
    // RunFailed.
    if (m_options.acceptMovedFolder && !acceptLocalFolders(ids))
        return RunFailed;
    return m_options.dryRun ? dryRun(ids) : run(ids);
}

// The user has seen where the folders lead now and said so.
bool CliCommands::acceptLocalFolders(const QStringList &ids)
{
    for (const QString &id : ids) {
        if (!m_engine->acceptLocalFolder(id)) {
            error(tr("Cannot take the local folder of '%1' where it leads now.").arg(jobName(id)));
            return false;
        }
    }
    return true;
}

void CliCommands::tellResult(const QString &jobId, const MirrorResult &result)
{
    // Text output reports the results in the summary instead.
    if (m_options.json)
        CliJson::print(CliJson::result(jobId, jobName(jobId), result));
}

int CliCommands::run(const QStringList &ids)
{
    QHash<QString, MirrorResult> results;
    // Results arrive through runFinished while waitUntil spins the loop below; with --json each
    // one is also printed at once.
    connect(m_engine.get(), &RunEngine::runFinished, this, [this, &results](const QString &jobId, const MirrorResult &result) {
        results.insert(jobId, result);
        tellResult(jobId, result);
    });
    QHash<QString, QString> refused;
    for (const QString &id : qAsConst(ids)) {
        QString problem;
        // A job that fails validation gets its problem text; one the engine will not queue has no
        // text and gets a generic reason.
        if (!validateJob(*m_engine->job(id), &problem) || !m_engine->runJob(id, true)) {
            refused.insert(id, problem.isEmpty() ? tr("it could not be queued") : problem);
            MirrorResult notRun;
            // A refused job still gets a JSON line, with the reason as its message.
            notRun.message = refused.value(id);
            tellResult(id, notRun);
        }
    }
    // Done when nothing runs and nothing waits in the queue; a stop signal ends the wait early.
    const bool finished = waitUntil([this] { return !m_engine->isRunning() && m_engine->queuedCount() == 0; });
    if (!finished) {
        // After a stop, the remaining work is halted and the engine shut down before the summary.
        m_engine->stopAll();
        m_engine->shutDown();
    }
    m_out->endProgress();

    QStringList failures;
    for (const QString &id : qAsConst(ids)) {
        if (refused.contains(id))
            failures.append(tr("%1: cannot run: %2").arg(jobName(id), refused.value(id)));
        else if (!results.contains(id) || results.value(id).stopped())
            failures.append(tr("%1: stopped%2").arg(jobName(id), notDoneClause(results.value(id).notDone)));
        else if (!results.value(id).ok())
            failures.append(tr("%1: %2").arg(jobName(id), results.value(id).message));
    }
    // e.g. with one job: The run succeeded.; with three: All 3 runs succeeded.
    if (failures.isEmpty())
        m_out->note(ids.size() == 1 ? tr("The run succeeded.") : tr("All %1 runs succeeded.").arg(ids.size()));
    // e.g. 2 failures among 5 jobs give the heading "2 of 5 runs did not succeed:" and RunFailed.
    return reportFailures(failures, tr("%1 of %2 runs did not succeed:").arg(failures.size()).arg(ids.size()));
}

// ---- dry run ----

int CliCommands::dryRun(const QStringList &ids)
{
    // The caller has started the engine; this method does not.
    ConsoleReporter *out = m_out.get();
    const bool json = m_options.json;
    // Each planned change becomes a text line; with --json only each job's result object is
    // printed.
    connect(m_engine.get(), &RunEngine::planned, this, [out, json](const QString &, const PlannedChange &change) {
        if (!json)
            out->line(planLine(change));
    });
    QStringList failures;
    for (const QString &id : qAsConst(ids)) {
        MirrorResult result;
        bool ended = false;
        // result and ended are locals of this job's turn, so the connection is cut before the next
        // job.
        const QMetaObject::Connection onEnd =
            connect(m_engine.get(), &RunEngine::previewFinished, this, [&](const QString &, const MirrorResult &r) {
                result = r;
                ended = true;
            });
        QString problem;
        // A preview that cannot start is a failure of this job alone; the other jobs are still
        // previewed.
        if (!m_engine->previewJob(id, &problem)) {
            disconnect(onEnd);
            failures.append(tr("%1: cannot run: %2").arg(jobName(id), problem));
            continue;
        }
        // Returns on previewFinished or on a stop signal.
        waitUntil([&ended] { return ended; });
        // Not ended means a stop came, so the preview is asked to stop before the command moves
        // on.
        if (!ended) {
            m_engine->stopPreview();
            waitUntil([&ended] { return ended; });
        }
        disconnect(onEnd);
        m_out->endProgress();
        tellResult(id, result);
        if (!json) {
            m_out->line(tr("[%1] Dry run: %2 to download (%3), %4 to delete, %5 up to date%6.")
                            .arg(jobName(id), QString::number(result.downloaded), byteSizeText(result.bytes),
                                 QString::number(result.deleted), QString::number(result.upToDate),
                                 result.failed > 0 ? tr(", %1 failed").arg(result.failed) : QString()));
        }
        // A preview that never reported an end counts as stopped, like one that reported being
        // stopped.
        if (!ended || result.stopped())
            failures.append(tr("%1: stopped").arg(jobName(id)));
        else if (!result.ok())
            failures.append(tr("%1: %2").arg(jobName(id), result.message));
        // After a stop, no further job is previewed.
        if (m_stopRequested)
            break;
    }
    return reportFailures(failures, tr("%1 of %2 dry runs did not succeed:").arg(failures.size()).arg(ids.size()));
}

// ---- test ----

int CliCommands::test()
{
    startEngine();
    QStringList ids;
    // The parser lets test through only with exactly one job, so ids.first() exists.
    if (!resolveJobs(m_options.jobs, &ids))
        return UsageError;
    bool ended = false;
    bool ok = false;
    // ok keeps the outcome of the one test started below.
    connect(m_engine.get(), &RunEngine::testFinished, this, [&](const QString &, const TestOutcome &outcome) {
        ended = true;
        ok = outcome.ok();
    });
    QString problem;
    if (!m_engine->testJob(ids.first(), &problem)) {
        error(tr("Cannot test '%1': %2").arg(jobName(ids.first()), problem));
        return RunFailed;
    }
    // The test's answer is in the log the engine writes.
    waitUntil([&ended] { return ended; });
    // A stop before the test ended gives RunFailed.
    return ended && ok ? Success : RunFailed;
}

// ---- history ----

int CliCommands::history()
{
    startEngine();
    QStringList ids;
    // With no job named, every job is shown, disabled ones too, in settings order.
    if (m_options.jobs.isEmpty()) {
        for (const MirrorJob &job : qAsConst(m_settings.jobs))
            ids.append(job.id);
    } else if (!resolveJobs(m_options.jobs, &ids)) {
        return UsageError;
    }
    // Checked after the names, so a wrong name is still a usage error.
    if (!m_engine->hasHistory()) {
        error(tr("The run history is not available."));
        return CannotStart;
    }
    bool first = true;
    for (const QString &id : qAsConst(ids)) {
        // m_options.limit caps the number of runs shown per job.
        const QList<RunRecord> runs = m_engine->runsOf(id, m_options.limit);
        if (m_options.json) {
            for (const RunRecord &run : runs)
                CliJson::print(CliJson::run(run, jobName(id)));
            continue;
        }
        // A blank line separates jobs; there is none before the first.
        if (!first)
            m_out->line(QString());
        first = false;
        m_out->line(jobName(id));
        if (runs.isEmpty()) {
            m_out->line(tr("  no runs yet"));
            continue;
        }
        QList<QStringList> rows;
        for (const RunRecord &run : runs) {
            const MirrorResult result = RunHistory::resultOf(run);
            // e.g. a start at 12:00:00.000 and a finish at 12:00:02.300 give 2300 ms, shown as 2.3
            // s.
            const double seconds = run.started.msecsTo(run.finished) / 1000.0;
            // The status is FAILED before STOPPED before OK; the message, when there is one,
            // follows the summary after two spaces.
            rows.append({QStringLiteral(" "), run.finished.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         QStringLiteral("%1 s").arg(seconds, 0, 'f', 1),
                         runFailed(result) ? tr("FAILED") : result.stopped() ? tr("STOPPED") : tr("OK"),
                         runSummary(result) + (result.message.isEmpty() ? QString() : QStringLiteral("  ") + result.message)});
        }
        for (const QString &line : alignedRows(rows))
            m_out->line(QStringLiteral("  ") + line);
    }
    return Success;
}

// ---- daemon ----

int CliCommands::daemon()
{
    startEngine();
    // The name by which this process is known as owner of the schedules.
    m_engine->setScheduleOwnerName(tr("the background service"));
    QString refusal;
    // When another process owns the schedules this refuses, and the command exits with
    // CannotStart.
    if (!m_engine->claimSchedules(&refusal)) {
        error(refusal);
        return CannotStart;
    }
    m_out->log(tr("Skerrypull background service started; settings: %1.").arg(m_settings.fileName()), LogLevel::Info);
    // setAuto failing is taken to mean there are no jobs yet; the service keeps running and waits.
    if (!m_engine->setAuto(true))
        m_out->log(tr("No jobs yet: waiting for the settings file to get some."), LogLevel::Info);

    // Changes to the settings file reach the engine while the service runs.
    m_engine->watchSettingsFile();
    // Auto is switched on once the file first gets jobs.
    connect(m_engine.get(), &RunEngine::jobListChanged, this, [this] {
        if (!m_engine->isAuto() && !m_engine->jobs().isEmpty())
            m_engine->setAuto(true);
    });

    QString stopSignal;
    QEventLoop loop;
    // The signal's name goes into the stopping message.
    connect(m_stopSignals, &StopSignals::stopRequested, &loop, [&](const QString &name) {
        stopSignal = name;
        loop.quit();
    });
    // A stop that came before this point skips the loop; its name is then unknown and a generic
    // text is logged.
    if (!m_stopRequested)
        loop.exec();
    m_out->log(tr("%1 received: stopping.").arg(stopSignal.isEmpty() ? tr("A stop signal") : stopSignal), LogLevel::Info);
    m_engine->shutDown();
    m_out->log(tr("Skerrypull background service stopped."), LogLevel::Info);
    return Success;
}

// ---- job ----

int CliCommands::jobCommand()
{
    startEngine();
    // JobCommands gets waitForKeyring as a callback for when it needs the keyring's answer.
    JobCommands commands(m_options, m_settings, *m_engine, *m_out, [this] { waitForKeyring(); });
    return commands.exec();
}

// ---- mirror ----

// One job that lives as long as the command, in settings of its own: the
// user's settings and history are not touched.
int CliCommands::mirror()
{
    // The temporary folder, and with it the one job's settings file, lives in m_oneOffFolder until
    // the commands object is destroyed.
    m_oneOffFolder = std::make_unique<QTemporaryDir>();
    if (!m_oneOffFolder->isValid()) {
        error(tr("Cannot make a temporary folder: %1").arg(m_oneOffFolder->errorString()));
        return CannotStart;
    }
    MirrorJob job;
    // The parser requires exactly two words for mirror: the server address and the local folder.
    const JobEditor::Result made = JobEditor::oneOffJob(m_options.jobs.at(0), m_options.jobs.at(1), m_options.jobOptions, &job);
    if (made.outcome != JobEditor::Outcome::Applied) {
        error(made.problem);
        return UsageError;
    }
    // The file name, the no-saved-passwords setting and the single job are set before startEngine,
    // so the engine sees only this job.
    m_settings.setFileName(m_oneOffFolder->filePath(QStringLiteral("mirror.conf")));
    m_settings.savePasswords = false;
    m_settings.jobs = {job};
    startEngine();
    // How unknown certificates are handled comes from the mirror's own options.
    m_engine->setUnknownCertificates(JobEditor::unknownCertificatesOf(m_options.jobOptions));
    // A dry mirror previews and any other mirror runs, both on the engine just started.
    return m_options.dryRun ? dryRun({job.id}) : run({job.id});
}

// ---- settings ----

int CliCommands::settingsCommand()
{
    startEngine();
    // The same helper as job, entered through settings() instead of exec().
    JobCommands commands(m_options, m_settings, *m_engine, *m_out, [this] { waitForKeyring(); });
    return commands.settings();
}
