#include "cli/clicommands.h"

#include "cli/stopsignals.h"
#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "engine/scheduleowner.h"
#include "model/mirrorresult.h"
#include "model/schedule.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace {

// How often a command waiting for the keyring looks whether it has answered.
constexpr int kKeyringCheckMs = 20;

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// Pads each column of the rows to its widest cell; the last column is not
// padded.
QStringList alignedRows(const QList<QStringList> &rows)
{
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
        for (int column = 0; column < row.size(); ++column)
            line += column + 1 < row.size() ? row.at(column).leftJustified(widths.at(column) + 2) : row.at(column);
        lines.append(line.trimmed());
    }
    return lines;
}

// When the job would run next, were its schedule running.
QString nextRunText(const MirrorJob &job, const std::optional<RunRecord> &lastRun, const QDateTime &now)
{
    if (!job.enabled)
        return QObject::tr("disabled");
    if (!validateJob(job) || !hasUsableSchedule(job))
        return QObject::tr("cannot run");
    const QDateTime next = nextRunTime(job, lastRun ? lastRun->finished.toLocalTime() : QDateTime(), now);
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
    const QString what = change.kind == PlannedChange::Kind::Download ? QStringLiteral("download")
                                                                      : QStringLiteral("delete  ");
    const QString reason = change.kind == PlannedChange::Kind::Download     ? transferReasonText(change.reason)
                           : change.kind == PlannedChange::Kind::DeleteFile ? QObject::tr("file")
                                                                            : QObject::tr("folder");
    return QStringLiteral("%1  %2  %3  %4").arg(what).arg(reason, -16).arg(plannedSizeText(change), 10).arg(plannedPathText(change));
}

} // namespace

CliCommands::CliCommands(const CliOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_stopSignals(new StopSignals(this))
{
    m_settings.setFileName(options.configFile);
    connect(m_stopSignals, &StopSignals::stopRequested, this, [this] { m_stopRequested = true; });
}

CliCommands::~CliCommands()
{
    if (m_engine)
        m_engine->shutDown();
}

int CliCommands::exec()
{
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
    case CliOptions::Command::None:
        break;
    }
    return UsageError;
}

void CliCommands::error(const QString &text) const
{
    const QByteArray bytes = (QStringLiteral("skerrypull-cli: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool CliCommands::loadSettings()
{
    const QString file = m_settings.fileName();
    // The user's own file may not exist yet: no jobs. A file asked for by
    // name must be there.
    if (!m_options.configFile.isEmpty() && !QFileInfo::exists(file)) {
        error(tr("The settings file %1 does not exist.").arg(file));
        return false;
    }
    if (QFileInfo::exists(file) && !QFileInfo(file).isReadable()) {
        error(tr("Cannot read the settings file %1.").arg(file));
        return false;
    }
    m_settings.load();
    waitForKeyring();
    // Ids given now must be the ones the next command sees: kept at once.
    if (m_settings.newIdsAtLoad())
        m_settings.save();
    return true;
}

// A command works with the passwords the keyring gives; nothing else goes
// on in this process meanwhile.
void CliCommands::waitForKeyring()
{
    if (!m_settings.keyringBusy())
        return;
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [this, &loop] {
        if (!m_settings.keyringBusy())
            loop.quit();
    });
    check.start(kKeyringCheckMs);
    loop.exec();
}

void CliCommands::startEngine(ConsoleReporter::Style style)
{
    m_out = std::make_unique<ConsoleReporter>(stdout, style, m_options.verbose || m_settings.verbose);
    m_engine = std::make_unique<RunEngine>(m_settings);
    m_engine->setUnattended(true);
    ConsoleReporter *out = m_out.get();
    connect(m_engine.get(), &RunEngine::log, this, [out](const QString &message, LogLevel level) { out->log(message, level); });
    connect(m_engine.get(), &RunEngine::progress, this,
            [out](const QString &file, qint64 done, qint64 total) { out->progress(file, done, total); });
    connect(m_engine.get(), &RunEngine::throughput, this, [out](double rate) { out->rate(rate); });
    connect(m_engine.get(), &RunEngine::runEnded, this, [out] { out->endProgress(); });
    m_engine->reportSettingsStore();
    m_engine->openHistory(RunHistory::defaultPath());
}

bool CliCommands::resolveJobs(const QStringList &given, QStringList *ids) const
{
    for (const QString &wanted : given) {
        QString found;
        for (const MirrorJob &job : m_settings.jobs) {
            if (job.id == wanted || job.name.compare(wanted, Qt::CaseInsensitive) == 0) {
                found = job.id;
                break;
            }
        }
        if (found.isEmpty()) {
            error(tr("No job is named '%1' or has that id; 'skerrypull-cli list' shows them.").arg(wanted));
            return false;
        }
        if (!ids->contains(found))
            ids->append(found);
    }
    return true;
}

bool CliCommands::selectJobsToRun(QStringList *ids) const
{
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
    if (failures.isEmpty())
        return Success;
    m_out->line(heading);
    for (const QString &failure : failures)
        m_out->line(QStringLiteral("  ") + failure);
    return RunFailed;
}

QString CliCommands::jobName(const QString &jobId) const
{
    const int index = jobIndexById(m_settings.jobs, jobId);
    return index < 0 ? jobId : m_settings.jobs.at(index).name;
}

bool CliCommands::waitUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    const auto check = [&] {
        if (m_stopRequested || done())
            loop.quit();
    };
    const QMetaObject::Connection onStop = connect(m_stopSignals, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    QList<QMetaObject::Connection> watches;
    for (auto signal : {&RunEngine::runEnded, &RunEngine::queueChanged})
        watches.append(connect(m_engine.get(), signal, &loop, check));
    watches.append(connect(m_engine.get(), &RunEngine::testFinished, &loop, check));
    watches.append(connect(m_engine.get(), &RunEngine::previewFinished, &loop, check));
    if (!m_stopRequested && !done())
        loop.exec();
    disconnect(onStop);
    for (const QMetaObject::Connection &watch : watches)
        disconnect(watch);
    return done();
}

// ---- list ----

int CliCommands::list()
{
    // The last results are the history's.
    startEngine(ConsoleReporter::Style::Plain);
    if (m_settings.jobs.isEmpty()) {
        std::puts(qUtf8Printable(tr("No jobs. Add them in the Skerrypull window.")));
        return Success;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QList<QStringList> rows = {{tr("ID"), tr("ENABLED"), tr("NAME"), tr("SCHEDULE"), tr("NEXT RUN"), tr("LAST RESULT")}};
    for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
        const std::optional<RunRecord> last = m_engine->lastRun(job.id);
        rows.append({job.id, job.enabled ? tr("yes") : tr("no"), job.name, scheduleSummary(job),
                     nextRunText(job, last, now), lastResultText(last)});
    }
    for (const QString &line : alignedRows(rows))
        std::puts(qUtf8Printable(line));

    const QString owner = ScheduleOwner::currentOwner(m_settings.fileName());
    std::puts("");
    if (owner.isEmpty())
        std::puts(qUtf8Printable(tr("The schedules are not running: start 'skerrypull-cli daemon' (or the "
                                    "skerrypull user service), or switch on AUTO in the window.")));
    else
        std::puts(qUtf8Printable(tr("The schedules are run by %1.").arg(owner)));
    return Success;
}

// ---- run ----

int CliCommands::runOrDryRun()
{
    startEngine(ConsoleReporter::styleFor(stdout, false));
    QStringList ids;
    if (!selectJobsToRun(&ids))
        return UsageError;
    if (ids.isEmpty()) {
        m_out->line(tr("No enabled jobs to run."));
        return Success;
    }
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

int CliCommands::run(const QStringList &ids)
{

    QHash<QString, MirrorResult> results;
    connect(m_engine.get(), &RunEngine::runFinished, this,
            [&results](const QString &jobId, const MirrorResult &result) { results.insert(jobId, result); });
    QHash<QString, QString> refused;
    for (const QString &id : qAsConst(ids)) {
        QString problem;
        if (!validateJob(*m_engine->job(id), &problem) || !m_engine->runJob(id, true))
            refused.insert(id, problem.isEmpty() ? tr("it could not be queued") : problem);
    }
    const bool finished = waitUntil([this] { return !m_engine->isRunning() && m_engine->queuedCount() == 0; });
    if (!finished) {
        m_engine->stopAll();
        m_engine->shutDown();
    }
    m_out->endProgress();

    QStringList failures;
    for (const QString &id : qAsConst(ids)) {
        if (refused.contains(id))
            failures.append(tr("%1: cannot run: %2").arg(jobName(id), refused.value(id)));
        else if (!results.contains(id) || results.value(id).stopped())
            failures.append(tr("%1: stopped").arg(jobName(id)));
        else if (!results.value(id).ok())
            failures.append(tr("%1: %2").arg(jobName(id), results.value(id).message));
    }
    if (failures.isEmpty())
        m_out->line(ids.size() == 1 ? tr("The run succeeded.") : tr("All %1 runs succeeded.").arg(ids.size()));
    return reportFailures(failures, tr("%1 of %2 runs did not succeed:").arg(failures.size()).arg(ids.size()));
}

// ---- dry run ----

int CliCommands::dryRun(const QStringList &ids)
{

    ConsoleReporter *out = m_out.get();
    connect(m_engine.get(), &RunEngine::planned, this,
            [out](const QString &, const PlannedChange &change) { out->line(planLine(change)); });
    QStringList failures;
    for (const QString &id : qAsConst(ids)) {
        MirrorResult result;
        bool ended = false;
        const QMetaObject::Connection onEnd =
            connect(m_engine.get(), &RunEngine::previewFinished, this, [&](const QString &, const MirrorResult &r) {
                result = r;
                ended = true;
            });
        QString problem;
        if (!m_engine->previewJob(id, &problem)) {
            disconnect(onEnd);
            failures.append(tr("%1: cannot run: %2").arg(jobName(id), problem));
            continue;
        }
        waitUntil([&ended] { return ended; });
        if (!ended) {
            m_engine->stopPreview();
            waitUntil([&ended] { return ended; });
        }
        disconnect(onEnd);
        m_out->line(tr("[%1] Dry run: %2 to download (%3), %4 to delete, %5 up to date%6.")
                        .arg(jobName(id), QString::number(result.downloaded), byteSizeText(result.bytes),
                             QString::number(result.deleted), QString::number(result.upToDate),
                             result.failed > 0 ? tr(", %1 failed").arg(result.failed) : QString()));
        if (!ended || result.stopped())
            failures.append(tr("%1: stopped").arg(jobName(id)));
        else if (!result.ok())
            failures.append(tr("%1: %2").arg(jobName(id), result.message));
        if (m_stopRequested)
            break;
    }
    return reportFailures(failures, tr("%1 of %2 dry runs did not succeed:").arg(failures.size()).arg(ids.size()));
}

// ---- test ----

int CliCommands::test()
{
    startEngine(ConsoleReporter::styleFor(stdout, false));
    QStringList ids;
    if (!resolveJobs(m_options.jobs, &ids))
        return UsageError;
    bool ended = false;
    bool ok = false;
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
    return ended && ok ? Success : RunFailed;
}

// ---- history ----

int CliCommands::history()
{
    startEngine(ConsoleReporter::Style::Plain);
    QStringList ids;
    if (m_options.jobs.isEmpty()) {
        for (const MirrorJob &job : qAsConst(m_settings.jobs))
            ids.append(job.id);
    } else if (!resolveJobs(m_options.jobs, &ids)) {
        return UsageError;
    }
    if (!m_engine->hasHistory()) {
        error(tr("The run history is not available."));
        return CannotStart;
    }
    bool first = true;
    for (const QString &id : qAsConst(ids)) {
        if (!first)
            m_out->line(QString());
        first = false;
        m_out->line(jobName(id));
        const QList<RunRecord> runs = m_engine->runsOf(id, m_options.limit);
        if (runs.isEmpty()) {
            m_out->line(tr("  no runs yet"));
            continue;
        }
        QList<QStringList> rows;
        for (const RunRecord &run : runs) {
            const MirrorResult result = RunHistory::resultOf(run);
            const double seconds = run.started.msecsTo(run.finished) / 1000.0;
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
    startEngine(ConsoleReporter::Style::Service);
    m_engine->setScheduleOwnerName(tr("the background service"));
    QString refusal;
    if (!m_engine->claimSchedules(&refusal)) {
        error(refusal);
        return CannotStart;
    }
    m_out->log(tr("Skerrypull background service started; settings: %1.").arg(m_settings.fileName()), LogLevel::Info);
    if (!m_engine->setAuto(true))
        m_out->log(tr("No jobs yet: waiting for the settings file to get some."), LogLevel::Info);

    m_engine->watchSettingsFile();
    connect(m_engine.get(), &RunEngine::jobListChanged, this, [this] {
        if (!m_engine->isAuto() && !m_engine->jobs().isEmpty())
            m_engine->setAuto(true);
    });

    QString stopSignal;
    QEventLoop loop;
    connect(m_stopSignals, &StopSignals::stopRequested, &loop, [&](const QString &name) {
        stopSignal = name;
        loop.quit();
    });
    if (!m_stopRequested)
        loop.exec();
    m_out->log(tr("%1 received: stopping.").arg(stopSignal.isEmpty() ? tr("A stop signal") : stopSignal), LogLevel::Info);
    m_engine->shutDown();
    m_out->log(tr("Skerrypull background service stopped."), LogLevel::Info);
    return Success;
}
