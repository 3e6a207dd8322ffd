#include "engine/runengine.h"

#include "engine/runhistory.h"
#include "mirror/localfolderanchor.h"
#include "mirror/mirrorworker.h"
#include "mirror/workerthread.h"
#include "model/appsettings.h"
#include "model/countlabel.h"
#include "model/schedule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kTickMs = 1000;
// A stop is normally seen within this time; only a longer wait is announced.
constexpr int kQuietStopWaitMs = 200;
constexpr int kStopPollMs = 100;

} // namespace

RunEngine::RunEngine(AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    ensureJobIds(m_settings.jobs);

    m_tickTimer = new QTimer(this);
    m_tickTimer->setInterval(kTickMs);
    connect(m_tickTimer, &QTimer::timeout, this, &RunEngine::tick);

    startWorker();
}

RunEngine::~RunEngine()
{
    m_shuttingDown = true;
    stopWorkerThread();
}

void RunEngine::startWorker()
{
    qRegisterMetaType<MirrorConfig>("MirrorConfig");
    qRegisterMetaType<MirrorResult>("MirrorResult");
    qRegisterMetaType<CertificateDetails>("CertificateDetails");
    qRegisterMetaType<PlannedChange>("PlannedChange");

    m_worker = new MirrorWorker;
    connect(m_worker, &MirrorWorker::log, this, &RunEngine::log);
    connect(m_worker, &MirrorWorker::progress, this, &RunEngine::progress);
    connect(m_worker, &MirrorWorker::statusChanged, this, &RunEngine::connectionStatus);
    connect(m_worker, &MirrorWorker::throughput, this, &RunEngine::throughput);
    connect(m_worker, &MirrorWorker::finished, this, &RunEngine::onWorkerFinished);
    connect(m_worker, &MirrorWorker::testFinished, this, &RunEngine::onTestFinished);
    connect(m_worker, &MirrorWorker::certificateTrusted, this, &RunEngine::onCertificateTrusted);
    connect(m_worker, &MirrorWorker::planned, this,
            [this](const PlannedChange &change) { emit planned(m_previewingId, change); });
    connect(m_worker, &MirrorWorker::certificateNeedsDecision, this,
            [this](const CertificateDetails &certificate) { m_undecidedCertificate = certificate; });

    m_workerThread = std::make_unique<WorkerThread>();
    m_workerThread->start(m_worker);
}

void RunEngine::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime RunEngine::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// ---- history ----

bool RunEngine::openHistory(const QString &path)
{
    auto history = std::make_unique<RunHistory>();
    if (!history->open(path)) {
        emit log(tr("The run history is not available: %1").arg(history->errorString()), LogLevel::Warning);
        m_history.reset();
        return false;
    }
    if (!history->warning().isEmpty())
        emit log(history->warning(), LogLevel::Warning);
    m_history = std::move(history);
    takeLastRunsFromHistory();
    emit jobListChanged();
    return true;
}

void RunEngine::takeLastRunsFromHistory()
{
    if (!m_history)
        return;
    // Another process sharing the history (the service, a command line) may
    // have run a job since; a run this engine could not record stays.
    const QHash<QString, RunRecord> recorded = m_history->lastRunPerJob();
    for (auto run = recorded.cbegin(); run != recorded.cend(); ++run) {
        const auto known = m_lastRuns.constFind(run.key());
        if (known == m_lastRuns.cend() || known->finished < run->finished)
            m_lastRuns.insert(run.key(), run.value());
    }
}

namespace {

// What is known of a run an earlier version kept in the settings file: when
// it ended, whether it succeeded, its line and its reason, no counts.
RunRecord recordOfStored(const QString &jobId, const StoredResult &stored)
{
    RunRecord run;
    run.jobId = jobId;
    run.started = stored.finished;
    run.finished = stored.finished;
    run.outcome = stored.ok ? RunOutcome::Succeeded : RunOutcome::Failed;
    run.message = stored.ok ? QString() : stored.message;
    run.storedLine = stored.line;
    return run;
}

} // namespace

std::optional<RunRecord> RunEngine::lastRun(const QString &jobId) const
{
    const MirrorJob *target = job(jobId);
    if (!target)
        return std::nullopt;
    const auto known = m_lastRuns.constFind(jobId);
    const StoredResult &stored = target->storedResult;
    // Newer than anything recorded only when that version could not record
    // the run in the history.
    if (stored.isValid() && (known == m_lastRuns.cend() || known->finished < stored.finished))
        return recordOfStored(jobId, stored);
    if (known == m_lastRuns.cend())
        return std::nullopt;
    return *known;
}

QList<RunRecord> RunEngine::runsOf(const QString &jobId, int limit) const
{
    return m_history ? m_history->runsOf(jobId, limit) : QList<RunRecord>();
}

QList<RunRecord> RunEngine::runsFinishedSince(const QDateTime &since) const
{
    return m_history ? m_history->runsFinishedSince(since) : QList<RunRecord>();
}

bool RunEngine::recordInHistory(const RunRecord &run)
{
    if (!m_history)
        return false;
    if (m_history->record(run))
        return true;
    emit log(tr("Cannot record the run in the history: %1").arg(m_history->errorString()), LogLevel::Warning);
    return false;
}

// ---- the job list ----

const QList<MirrorJob> &RunEngine::jobs() const
{
    return m_settings.jobs;
}

int RunEngine::indexOf(const QString &jobId) const
{
    return jobId.isEmpty() ? -1 : jobIndexById(m_settings.jobs, jobId);
}

const MirrorJob *RunEngine::job(const QString &jobId) const
{
    const int index = indexOf(jobId);
    return index < 0 ? nullptr : &m_settings.jobs.at(index);
}

void RunEngine::save()
{
    m_settings.save();
    reportSettingsStore();
}

void RunEngine::reportSettingsStore()
{
    for (const QString &warning : m_settings.takeWarnings())
        emit log(warning, LogLevel::Warning);
    const bool anyPassword = std::any_of(m_settings.jobs.cbegin(), m_settings.jobs.cend(),
                                         [](const MirrorJob &job) { return !job.config.password.isEmpty(); });
    if (m_settings.passwordsObfuscatedInFile() && anyPassword && !m_toldPasswordsObfuscated) {
        m_toldPasswordsObfuscated = true;
        emit log(tr("No keyring (Secret Service) answered: passwords are stored obfuscated in the settings file, "
                    "not encrypted."),
                 LogLevel::Warning);
    }
}

namespace {

bool sameSchedule(const MirrorJob &a, const MirrorJob &b)
{
    return a.enabled == b.enabled && a.scheduleMode == b.scheduleMode && a.intervalMins == b.intervalMins
           && a.rules == b.rules;
}

} // namespace

bool RunEngine::reloadSettings()
{
    if (!QFileInfo(m_settings.fileName()).isReadable()) {
        emit log(tr("Cannot read the settings file %1; the jobs stay as they were.").arg(m_settings.fileName()),
                 LogLevel::Warning);
        return false;
    }
    const QList<MirrorJob> before = m_settings.jobs;
    m_settings.load();
    reportSettingsStore();
    // A job written by hand has no id yet: it keeps the one given now.
    if (m_settings.newIdsAtLoad())
        save();
    takeLastRunsFromHistory();

    for (const MirrorJob &old : before) {
        if (indexOf(old.id) >= 0)
            continue;
        // Gone from the file: out of the schedule. Its history stays; the
        // window that removed it forgets that itself.
        removeFromQueue(old.id);
        disarm(old.id);
        if (m_running && m_runningId == old.id) {
            m_runningId.clear();
            if (m_worker)
                m_worker->requestStop(m_currentRunId);
        }
    }
    for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
        const int previous = jobIndexById(before, job.id);
        const JobRunState state = runState(job.id);
        const bool rearm = previous < 0 || !sameSchedule(before.at(previous), job);
        if (rearm && !state.running && !state.queued)
            arm(job);
    }
    emit log(tr("Settings file changed: %1.").arg(countLabel(int(m_settings.jobs.size()), tr("job"), tr("jobs"))),
             LogLevel::Info);
    emit jobListChanged();
    emit queueChanged();
    return true;
}

QString RunEngine::addJob(MirrorJob job)
{
    if (job.id.isEmpty() || indexOf(job.id) >= 0)
        job.id = newJobId();
    job.name = uniqueJobName(m_settings, job.name, -1);
    m_settings.jobs.append(job);
    save();
    arm(job);
    emit jobListChanged();
    return job.id;
}

bool RunEngine::updateJob(const MirrorJob &edited)
{
    const int index = indexOf(edited.id);
    if (index < 0)
        return false;
    MirrorJob job = edited;
    // Not the editor's: a run may have ended while the job was being edited.
    job.storedResult = m_settings.jobs.at(index).storedResult;
    job.name = uniqueJobName(m_settings, job.name, index);
    m_settings.jobs[index] = job;
    save();
    // Whoever saves the job has seen where its local folder is.
    acceptLocalFolder(job.id);

    const JobRunState state = runState(job.id);
    if (!state.running && !state.queued)
        arm(job);
    emit jobChanged(job.id);
    return true;
}

QString RunEngine::duplicateJob(const QString &jobId)
{
    const MirrorJob *original = job(jobId);
    if (!original)
        return QString();
    // A job of its own that has never run.
    MirrorJob copy = *original;
    copy.id.clear();
    copy.storedResult = StoredResult();
    const QString originalFolder = copy.config.localDir;
    copy.name = uniqueJobName(m_settings, copy.name, -1);
    copy.config.localDir = duplicateLocalFolder(originalFolder, copy.name);
    const QString copyId = addJob(std::move(copy));
    const MirrorJob *added = job(copyId);
    emit log(tr("'%1' mirrors into %2, a folder of its own beside %3; change it with Edit.")
                 .arg(added->name, added->config.localDir, originalFolder),
             LogLevel::Info);
    return copyId;
}

bool RunEngine::removeJob(const QString &jobId)
{
    const int index = indexOf(jobId);
    if (index < 0)
        return false;
    removeFromQueue(jobId);
    disarm(jobId);
    if (m_running && m_runningId == jobId) {
        // The run is stopped and its result will land on no job.
        m_runningId.clear();
        if (m_worker)
            m_worker->requestStop(m_currentRunId);
    }
    if (m_history)
        m_history->forgetJob(jobId);
    m_lastRuns.remove(jobId);
    QFile::remove(listingMemoryFile(jobId));
    LocalFolderAnchor::forget(localFolderMemoryFile(jobId));
    m_settings.jobs.removeAt(index);
    save();
    emit jobListChanged();
    emit queueChanged();
    return true;
}

bool RunEngine::setJobEnabled(const QString &jobId, bool enabled)
{
    const int index = indexOf(jobId);
    if (index < 0)
        return false;
    MirrorJob &job = m_settings.jobs[index];
    if (job.enabled == enabled)
        return true;
    job.enabled = enabled;
    save();
    if (enabled)
        arm(job);
    else
        disarm(jobId);
    emit log(enabled ? tr("'%1' enabled.").arg(job.name) : tr("'%1' disabled.").arg(job.name), LogLevel::Info);
    emit jobChanged(jobId);
    return true;
}

// ---- run-time state ----

JobRunState RunEngine::runState(const QString &jobId) const
{
    JobRunState state;
    state.queued = m_queuedIds.contains(jobId);
    state.running = m_running && !jobId.isEmpty() && m_runningId == jobId;
    state.nextDue = m_nextDue.value(jobId);
    return state;
}

QString RunEngine::nextDueJobId() const
{
    QString best;
    QDateTime bestDue;
    for (const MirrorJob &job : m_settings.jobs) {
        const QDateTime due = m_nextDue.value(job.id);
        if (!job.enabled || !due.isValid())
            continue;
        if (best.isEmpty() || due < bestDue) {
            best = job.id;
            bestDue = due;
        }
    }
    return best;
}

// Arms a job for AUTO mode: its next run counts from now, or from the end of
// the run just finished.
void RunEngine::arm(const MirrorJob &job)
{
    if (!m_auto)
        return;
    if (!job.enabled || !validateJob(job)) {
        m_nextDue.remove(job.id);
        return;
    }
    const std::optional<RunRecord> last = lastRun(job.id);
    m_nextDue.insert(job.id, nextRunTime(job, last ? last->finished.toLocalTime() : QDateTime(), now()));
}

void RunEngine::disarm(const QString &jobId)
{
    m_nextDue.remove(jobId);
}

// ---- AUTO mode ----

bool RunEngine::setAuto(bool on)
{
    if (on && m_auto)
        return true;
    if (on && m_settings.jobs.isEmpty())
        return false;
    // Switching off is always said, also when AUTO was not on: after a
    // refused switch-on the log confirms that AUTO stays off.

    m_auto = on;
    m_nextDue.clear();
    if (on) {
        int armed = 0;
        for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
            arm(job);
            if (m_nextDue.contains(job.id))
                ++armed;
        }
        m_tickTimer->start();
        emit log(tr("AUTO on: %1 scheduled.").arg(countLabel(armed, tr("job"), tr("jobs"))), LogLevel::Info);
    } else {
        m_tickTimer->stop();
        emit log(tr("AUTO off."), LogLevel::Info);
    }
    emit autoChanged(on);
    emit jobListChanged();
    return true;
}

void RunEngine::tick()
{
    if (!m_auto)
        return;
    const QDateTime current = now();
    // Ids first: queueing may start a run, and a run's reports may change the list.
    QStringList due;
    for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
        const QDateTime next = m_nextDue.value(job.id);
        if (job.enabled && next.isValid() && next <= current)
            due.append(job.id);
    }
    for (const QString &jobId : qAsConst(due)) {
        const JobRunState state = runState(jobId);
        if (state.running || state.queued)
            continue;
        disarm(jobId);
        runJob(jobId, false);
    }
    emit ticked();
}

// ---- the queue ----

bool RunEngine::runJob(const QString &jobId, bool byHand)
{
    const MirrorJob *target = job(jobId);
    if (!target || m_shuttingDown)
        return false;
    const JobRunState state = runState(jobId);
    if (state.queued || state.running)
        return false;

    QString problem;
    if (!validateJob(*target, &problem)) {
        emit log(problem, LogLevel::Warning);
        return false;
    }

    m_queue.append({jobId, byHand});
    m_queuedIds.insert(jobId);
    emit jobChanged(jobId);
    emit queueChanged();
    startNext();
    return true;
}

int RunEngine::runAll()
{
    int queued = 0;
    QStringList enabled;
    for (const MirrorJob &job : qAsConst(m_settings.jobs)) {
        if (job.enabled)
            enabled.append(job.id);
    }
    for (const QString &jobId : qAsConst(enabled)) {
        if (runJob(jobId, true))
            ++queued;
    }
    if (queued > 0)
        emit log(tr("Queued %1.").arg(countLabel(queued, tr("job"), tr("jobs"))), LogLevel::Info);
    else
        emit log(tr("No enabled jobs to run."), LogLevel::Warning);
    return queued;
}

void RunEngine::removeFromQueue(const QString &jobId)
{
    if (!m_queuedIds.remove(jobId))
        return;
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue.at(i).jobId == jobId) {
            m_queue.removeAt(i);
            break;
        }
    }
}

void RunEngine::startNext()
{
    if (m_running || m_shuttingDown || m_queue.isEmpty() || !m_worker)
        return;
    const QueuedRun next = m_queue.takeFirst();
    m_queuedIds.remove(next.jobId);
    const MirrorJob *target = job(next.jobId);
    if (!target) {
        startNext();
        return;
    }

    m_running = true;
    m_runningByHand = next.byHand;
    m_runningId = next.jobId;
    m_runStarted = now();
    m_currentRunId = ++m_lastRunId;

    emit log(tr("[%1] Starting sync.").arg(target->name), LogLevel::Info);
    emit runStarted(next.jobId);
    emit jobChanged(next.jobId);
    emit queueChanged();

    handOver(next.jobId, target->config, next.byHand, Operation::Run);
}

// The worker gets a copy: edits from here on apply to the next run. Someone
// who started the run is there to judge a certificate nobody vouches for; a
// scheduled run trusts it on first use and the job keeps it.
QString RunEngine::localFolderMemoryFile(const QString &jobId)
{
    return LocalFolderAnchor::memoryFileBeside(listingMemoryFile(jobId));
}

QString RunEngine::listingMemoryFile(const QString &jobId)
{
    // A job not saved yet has learnt nothing.
    if (jobId.isEmpty())
        return QString();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/listings/")
           + jobId + QStringLiteral(".tsv");
}

void RunEngine::handOver(const QString &jobId, MirrorConfig config, bool byHand, Operation operation)
{
    const bool ask = byHand && !m_unattended;
    config.certificateTrust.unknown = ask ? UnknownCertificate::Ask : UnknownCertificate::TrustOnFirstUse;
    config.listingMemoryFile = listingMemoryFile(jobId);
    m_handedOver.append(jobId);
    MirrorWorker *worker = m_worker;
    const quint64 runId = operation == Operation::Run ? m_currentRunId : ++m_lastRunId;
    if (operation == Operation::Preview)
        m_previewRunId = runId;
    QMetaObject::invokeMethod(
        worker,
        [worker, config, runId, operation] {
            switch (operation) {
            case Operation::Run:
                worker->runSync(config, runId);
                break;
            case Operation::Test:
                worker->testConnection(config, runId);
                break;
            case Operation::Preview:
                worker->planSync(config, runId);
                break;
            }
        },
        Qt::QueuedConnection);
}

QString RunEngine::takeHandedOver()
{
    return m_handedOver.isEmpty() ? QString() : m_handedOver.takeFirst();
}

void RunEngine::onCertificateTrusted(const QString &sha256)
{
    const QString jobId = m_handedOver.value(0);
    const int index = indexOf(jobId);
    if (index < 0)
        return;
    m_settings.jobs[index].config.certificateTrust.pinnedSha256 = sha256;
    save();
    emit jobChanged(jobId);
}

bool RunEngine::acceptLocalFolder(const QString &jobId)
{
    if (indexOf(jobId) < 0)
        return false;
    return LocalFolderAnchor::forget(localFolderMemoryFile(jobId));
}

RunEngine::FolderPlaces RunEngine::localFolderPlaces(const QString &jobId) const
{
    const MirrorJob *target = job(jobId);
    if (!target)
        return {};
    const LocalFolderAnchor anchor(localFolderMemoryFile(jobId));
    return {anchor.remembered().realPath, LocalFolderAnchor::placeOf(target->config.localDir).realPath};
}

bool RunEngine::trustCertificate(const QString &jobId, const QString &sha256)
{
    const int index = indexOf(jobId);
    const QString fingerprint = normalisedFingerprint(sha256);
    if (index < 0 || fingerprint.isEmpty())
        return false;
    MirrorJob &trusting = m_settings.jobs[index];
    trusting.config.certificateTrust.pinnedSha256 = fingerprint;
    save();
    emit log(tr("'%1' now trusts the server's certificate with SHA-256 %2.")
                 .arg(trusting.name, displayedFingerprint(fingerprint)),
             LogLevel::Info);
    emit jobChanged(jobId);
    return true;
}

void RunEngine::askAboutCertificate(const QString &jobId, bool wasTest)
{
    const CertificateDetails certificate = m_undecidedCertificate;
    m_undecidedCertificate = CertificateDetails();
    if (!certificate.isNull() && indexOf(jobId) >= 0)
        emit certificateDecisionNeeded(jobId, certificate, wasTest);
}

void RunEngine::stopJob(const QString &jobId)
{
    if (m_queuedIds.contains(jobId)) {
        removeFromQueue(jobId);
        emit jobChanged(jobId);
        emit queueChanged();
    }
    if (m_running && m_runningId == jobId) {
        if (const MirrorJob *target = job(jobId))
            emit log(tr("Stopping '%1'...").arg(target->name), LogLevel::Warning);
        if (m_worker)
            m_worker->requestStop(m_currentRunId);
    }
}

void RunEngine::stopAll()
{
    const QList<QueuedRun> dropped = m_queue;
    m_queue.clear();
    m_queuedIds.clear();
    for (const QueuedRun &run : dropped)
        emit jobChanged(run.jobId);

    if (m_running) {
        if (const MirrorJob *target = job(m_runningId))
            emit log(tr("Stopping '%1'...").arg(target->name), LogLevel::Warning);
        if (m_worker)
            m_worker->requestStop(m_currentRunId);
    } else if (!dropped.isEmpty()) {
        emit log(tr("Queue cleared."), LogLevel::Warning);
    }
    emit queueChanged();
}

void RunEngine::onWorkerFinished(const MirrorResult &result)
{
    if (result.dryRun) {
        onPreviewFinished(result);
        return;
    }
    const QString jobId = m_runningId;
    m_running = false;
    m_runningId.clear();
    takeHandedOver();

    const int index = indexOf(jobId);
    if (index >= 0) {
        MirrorJob &finishedJob = m_settings.jobs[index];
        landResult(finishedJob, result, now());
        logResult(finishedJob, result);
        askAboutCertificate(jobId, false);
        emit runFinished(jobId, result);
        emit jobChanged(jobId);
    }
    emit runEnded();
    emit queueChanged();
    startNext();
}

void RunEngine::landResult(MirrorJob &job, const MirrorResult &result, const QDateTime &finished)
{
    const RunRecord run = RunHistory::recordOf(job.id, result, m_runStarted.toUTC(), finished.toUTC());
    m_lastRuns.insert(job.id, run);
    // The settings file is not rewritten for a result: that costs half a
    // second with thousands of jobs. What an earlier version kept there has
    // had its day once the history holds a newer run; it leaves the file
    // with the next save.
    if (recordInHistory(run))
        job.storedResult = StoredResult();
    // An interval counts from the end of the run.
    arm(job);
}

void RunEngine::logResult(const MirrorJob &job, const MirrorResult &result)
{
    if (result.ok()) {
        emit log(tr("[%1] Complete - %2 downloaded, %3 unchanged, %4 deleted.")
                     .arg(job.name, QString::number(result.downloaded), QString::number(result.upToDate),
                          QString::number(result.deleted)),
                 LogLevel::Info);
    } else if (result.stopped()) {
        emit log(tr("[%1] Stopped.").arg(job.name), LogLevel::Warning);
    } else {
        emit log(tr("[%1] Finished with problems: %2").arg(job.name, result.message), LogLevel::Error);
    }
}

// ---- connection tests ----

// Tests and previews are started by someone waiting for them; they do not
// queue behind other jobs' runs.
bool RunEngine::canStartAside(const QString &jobId, QString *problem) const
{
    const MirrorJob *target = job(jobId);
    QString reason;
    if (!target)
        reason = tr("The job no longer exists.");
    else if (!m_worker || m_shuttingDown)
        reason = tr("The program is closing.");
    else
        validateJob(*target, &reason);
    if (problem)
        *problem = reason;
    return reason.isEmpty();
}

bool RunEngine::testJob(const QString &jobId, QString *problem)
{
    if (isTesting()) {
        if (problem)
            *problem = tr("A connection test is already running.");
        return false;
    }
    if (!canStartAside(jobId, problem))
        return false;

    const MirrorJob *target = job(jobId);
    m_testingId = jobId;
    emit log(tr("[%1] Testing connection to %2...").arg(target->name, target->config.host), LogLevel::Info);
    handOver(jobId, target->config, true, Operation::Test);
    return true;
}

// ---- dry runs ----

bool RunEngine::previewJob(const QString &jobId, QString *problem)
{
    const MirrorJob *target = job(jobId);
    if (!target) {
        if (problem)
            *problem = tr("The job no longer exists.");
        return false;
    }
    return previewEditedJob(*target, problem);
}

bool RunEngine::previewEditedJob(const MirrorJob &edited, QString *problem)
{
    // A stop reaches every operation the worker was given up to the one it
    // names: a dry run waiting behind a run could not be stopped alone.
    QString reason = isPreviewing() ? tr("A dry run is already running.")
                     : m_running    ? tr("A dry run can start once the run in progress has ended.")
                     : !m_worker || m_shuttingDown ? tr("The program is closing.")
                                                   : QString();
    if (reason.isEmpty())
        validateJob(edited, &reason);
    if (!reason.isEmpty()) {
        if (problem)
            *problem = reason;
        return false;
    }

    m_previewingId = edited.id;
    m_previewing = true;
    emit log(tr("[%1] Dry run: what a run would change.").arg(edited.name), LogLevel::Info);
    handOver(edited.id, edited.config, true, Operation::Preview);
    return true;
}

void RunEngine::stopPreview()
{
    if (isPreviewing() && m_worker)
        m_worker->requestStop(m_previewRunId);
}

void RunEngine::onPreviewFinished(const MirrorResult &result)
{
    const QString jobId = m_previewingId;
    m_previewingId.clear();
    m_previewing = false;
    takeHandedOver();
    askAboutCertificate(jobId, false);
    emit previewFinished(jobId, result);
}

void RunEngine::onTestFinished(const TestOutcome &outcome)
{
    const QString jobId = m_testingId;
    m_testingId.clear();
    takeHandedOver();
    emit log(outcome.message(), outcome.ok() ? LogLevel::Info : LogLevel::Error);
    askAboutCertificate(jobId, true);
    emit testFinished(jobId, outcome);
}

// ---- shutting down ----

void RunEngine::shutDown(const std::function<void()> &whileWaiting)
{
    if (!m_workerThread || !m_workerThread->isRunning())
        return;
    m_shuttingDown = true; // nothing new starts from here on
    m_queue.clear();
    m_queuedIds.clear();
    m_tickTimer->stop();
    if (m_worker)
        m_worker->requestStop(MirrorWorker::kEveryRun);
    // Once its event loop is told to end, the thread may delete the worker at
    // any moment; nothing may reach it after this.
    m_worker = nullptr;
    m_workerThread->requestQuit();
    if (!m_workerThread->waitForQuit(kQuietStopWaitMs)) {
        if (whileWaiting)
            whileWaiting();
        while (!m_workerThread->waitForQuit(kStopPollMs))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    stopWorkerThread();
    // The reports the worker sent before it ended, its result among them.
    QCoreApplication::sendPostedEvents(this);
}

void RunEngine::stopWorkerThread()
{
    if (!m_workerThread)
        return;
    // Safe while the thread's event loop has not been told to end: the
    // worker lives until then.
    if (m_worker)
        m_worker->requestStop(MirrorWorker::kEveryRun);
    m_workerThread->stop();
    m_worker = nullptr; // deleted by its thread
}
