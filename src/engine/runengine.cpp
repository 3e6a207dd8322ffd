#include "engine/runengine.h"

#include "engine/runhistory.h"
#include "engine/runhook.h"
#include "mirror/localfolderanchor.h"
#include "mirror/mirrorworker.h"
#include "mirror/workerthread.h"
#include "model/appsettings.h"
#include "model/countlabel.h"
#include "model/passwordsource.h"
#include "model/schedule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

// A stop is normally seen within this time; only a longer wait is announced.
constexpr int kQuietStopWaitMs = 200;
constexpr int kStopPollMs = 100;

} // namespace

RunEngine::RunEngine(AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_store(new JobStore(settings, this))
{
    m_scheduler = new Scheduler(*m_store, [this](const QString &jobId) { return lastRun(jobId); }, this);
    connect(m_store, &JobStore::changedElsewhere, this, &RunEngine::onChangedElsewhere);
    connect(m_store, &JobStore::warning, this, [this](const QString &message) { emit log(message, LogLevel::Warning); });
    connect(m_store, &JobStore::reloaded, this, [this] {
        emit log(tr("Settings file changed: %1.")
                     .arg(countLabel(int(m_store->jobs().size()), tr("job"), tr("jobs"))),
                 LogLevel::Info);
    });
    connect(m_store, &JobStore::passwordsArrived, this, &RunEngine::onPasswordsArrived);
    connect(m_scheduler, &Scheduler::due, this, &RunEngine::onDue);
    connect(m_scheduler, &Scheduler::ticked, this, &RunEngine::ticked);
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
    connectWorker(m_worker);
    connect(m_worker, &MirrorWorker::progress, this, &RunEngine::progress);
    connect(m_worker, &MirrorWorker::runProgress, this, &RunEngine::runProgress);
    connect(m_worker, &MirrorWorker::statusChanged, this, &RunEngine::connectionStatus);
    connect(m_worker, &MirrorWorker::throughput, this, &RunEngine::throughput);
    m_workerThread = std::make_unique<WorkerThread>();
    m_workerThread->start(m_worker);

    // Tests and dry runs have a thread of their own, so that someone can look
    // at a job while another one is being mirrored. The panel shows the run:
    // their connection reports show only while nothing runs.
    m_asideWorker = new MirrorWorker;
    connectWorker(m_asideWorker);
    connect(m_asideWorker, &MirrorWorker::statusChanged, this,
            [this](ConnectionStatus status, const QString &detail) {
                if (!m_running)
                    emit connectionStatus(status, detail);
            });
    m_asideThread = std::make_unique<WorkerThread>();
    m_asideThread->start(m_asideWorker);
}

// What both workers report alike: every answer is told apart by its run id.
void RunEngine::connectWorker(MirrorWorker *worker)
{
    connect(worker, &MirrorWorker::log, this, &RunEngine::log);
    connect(worker, &MirrorWorker::finished, this, &RunEngine::onWorkerFinished);
    connect(worker, &MirrorWorker::testFinished, this, &RunEngine::onTestFinished);
    connect(worker, &MirrorWorker::certificateTrusted, this, &RunEngine::onCertificateTrusted);
    connect(worker, &MirrorWorker::planned, this, [this](const PlannedChange &change, quint64 runId) {
        const auto handed = m_handedOver.constFind(runId);
        if (handed != m_handedOver.cend())
            emit planned(handed->jobId, change);
    });
    connect(worker, &MirrorWorker::certificateNeedsDecision, this,
            [this](const CertificateDetails &certificate, quint64 runId) {
                const auto handed = m_handedOver.find(runId);
                if (handed != m_handedOver.end())
                    handed->undecidedCertificate = certificate;
            });
}

void RunEngine::setClock(Clock clock)
{
    m_scheduler->setClock(std::move(clock));
}

QDateTime RunEngine::now() const
{
    return m_scheduler->now();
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
    return m_store->jobs();
}

int RunEngine::indexOf(const QString &jobId) const
{
    return m_store->indexOf(jobId);
}

const MirrorJob *RunEngine::job(const QString &jobId) const
{
    return m_store->job(jobId);
}

void RunEngine::saveSettings()
{
    m_store->save();
    reportSettingsStore();
}

void RunEngine::reportSettingsStore()
{
    m_store->tellWarnings();
    const QList<MirrorJob> &list = m_store->jobs();
    const bool anyPassword = std::any_of(list.cbegin(), list.cend(),
                                         [](const MirrorJob &job) { return !job.config.password.isEmpty(); });
    if (m_store->passwordsObfuscatedInFile() && anyPassword && !m_toldPasswordsObfuscated) {
        m_toldPasswordsObfuscated = true;
        emit log(tr("No keyring (Secret Service) answered: passwords are stored obfuscated in the settings file, "
                    "not encrypted."),
                 LogLevel::Warning);
    }
}

void RunEngine::setSettingsReadOnly(bool readOnly)
{
    m_store->setReadOnly(readOnly);
}

bool RunEngine::reloadSettings()
{
    const bool read = m_store->reload();
    reportSettingsStore();
    return read;
}

void RunEngine::watchSettingsFile(int settleMs)
{
    m_store->watchFile(settleMs);
}

// Another process, or an editor, changed the list: the schedule and the
// queue follow.
void RunEngine::onChangedElsewhere(const JobStore::Change &change)
{
    takeLastRunsFromHistory();
    for (const QString &jobId : change.removed) {
        // Gone from the file: out of the schedule. Its history stays; the
        // process that removed it forgets that itself.
        removeFromQueue(jobId);
        m_scheduler->disarm(jobId);
        stopRunOf(jobId);
        m_awaiting.remove(jobId);
    }
    for (const QStringList *armed : {&change.added, &change.rescheduled}) {
        for (const QString &jobId : *armed) {
            const JobRunState state = runState(jobId);
            if (!state.running && !state.queued)
                m_scheduler->arm(jobId);
        }
    }
    emit jobListChanged();
    emit queueChanged();
}

QString RunEngine::addJob(MirrorJob job)
{
    const QString jobId = m_store->add(std::move(job));
    reportSettingsStore();
    m_scheduler->arm(jobId);
    emit jobListChanged();
    return jobId;
}

// `edited` and `asOpened` may be the list's own elements: copies are taken
// before the save replaces the list.
bool RunEngine::updateJob(const MirrorJob &edited, const MirrorJob *asOpened)
{
    const MirrorJob *current = job(edited.id);
    if (!current)
        return false;
    const MirrorJob taken = asOpened ? AppSettings::mergedEdit(*current, *asOpened, edited) : edited;
    const QString jobId = taken.id;
    if (!m_store->update(taken))
        return false;
    reportSettingsStore();
    // Whoever saves the job has seen where its local folder is.
    acceptLocalFolder(jobId);
    const JobRunState state = runState(jobId);
    if (!state.running && !state.queued)
        m_scheduler->arm(jobId);
    emit jobChanged(jobId);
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
    copy.name = uniqueJobName(m_store->settings(), copy.name, -1);
    copy.config.localDir = duplicateLocalFolder(originalFolder, copy.name);
    const QString copyId = addJob(std::move(copy));
    if (const MirrorJob *added = job(copyId))
        emit log(tr("'%1' mirrors into %2, a folder of its own beside %3; change it with Edit.")
                     .arg(added->name, added->config.localDir, originalFolder),
                 LogLevel::Info);
    return copyId;
}

void RunEngine::stopRunOf(const QString &jobId)
{
    if (m_running && m_runningId == jobId) {
        // The run is stopped and its result will land on no job.
        m_runningId.clear();
        if (m_worker)
            m_worker->requestStop(m_currentRunId);
    }
}

bool RunEngine::removeJob(QString jobId)
{
    if (indexOf(jobId) < 0)
        return false;
    removeFromQueue(jobId);
    m_scheduler->disarm(jobId);
    stopRunOf(jobId);
    m_awaiting.remove(jobId);
    if (m_history)
        m_history->forgetJob(jobId);
    m_lastRuns.remove(jobId);
    QFile::remove(listingMemoryFile(jobId));
    LocalFolderAnchor::forget(localFolderMemoryFile(jobId));
    m_store->remove(jobId);
    reportSettingsStore();
    emit jobListChanged();
    emit queueChanged();
    return true;
}

bool RunEngine::setJobEnabled(QString jobId, bool enabled)
{
    const MirrorJob *target = job(jobId);
    if (!target)
        return false;
    if (target->enabled == enabled)
        return true;
    const QString name = target->name;
    m_store->setEnabled(jobId, enabled);
    reportSettingsStore();
    if (enabled)
        m_scheduler->arm(jobId);
    else
        m_scheduler->disarm(jobId);
    emit log(enabled ? tr("'%1' enabled.").arg(name) : tr("'%1' disabled.").arg(name), LogLevel::Info);
    emit jobChanged(jobId);
    return true;
}

void RunEngine::onPasswordsArrived()
{
    reportSettingsStore();
    emit jobListChanged();
    startNext();
}

// ---- run-time state ----

JobRunState RunEngine::runState(const QString &jobId) const
{
    JobRunState state;
    state.queued = m_queuedIds.contains(jobId);
    state.running = m_running && !jobId.isEmpty() && m_runningId == jobId;
    state.awaitingAnswer = m_awaiting.contains(jobId);
    state.nextDue = m_scheduler->nextDue(jobId);
    return state;
}

QString RunEngine::nextDueJobId() const
{
    return m_scheduler->nextDueJobId();
}

// ---- AUTO mode ----

void RunEngine::setScheduleOwnerName(const QString &who)
{
    m_scheduler->setOwnerName(who);
}

bool RunEngine::claimSchedules(QString *problem)
{
    return m_scheduler->claim(problem);
}

bool RunEngine::ownsSchedules() const
{
    return m_scheduler->ownsSchedules();
}

bool RunEngine::isAuto() const
{
    return m_scheduler->isAuto();
}

bool RunEngine::setAuto(bool on, QString *problem, Scheduler::Refusal *refusal)
{
    if (on && isAuto())
        return true;
    QString reason;
    const Scheduler::Refusal refused = m_scheduler->setAuto(on, &reason);
    if (refusal)
        *refusal = refused;
    if (problem)
        *problem = reason;
    if (refused == Scheduler::Refusal::OwnedElsewhere)
        emit log(reason, LogLevel::Warning);
    if (refused != Scheduler::Refusal::None)
        return false;
    // Switching off is always said, also when AUTO was not on: after a
    // refused switch-on the log confirms that AUTO stays off.
    if (on)
        emit log(tr("AUTO on: %1 scheduled.").arg(countLabel(m_scheduler->armedCount(), tr("job"), tr("jobs"))),
                 LogLevel::Info);
    else
        emit log(tr("AUTO off."), LogLevel::Info);
    emit autoChanged(on);
    emit jobListChanged();
    return true;
}

void RunEngine::tick()
{
    m_scheduler->tick();
}

void RunEngine::onDue(const QString &jobId)
{
    const JobRunState state = runState(jobId);
    if (!state.running && !state.queued)
        runJob(jobId, false);
}

// ---- the queue ----

bool RunEngine::runJob(const QString &jobId, bool byHand)
{
    const MirrorJob *target = job(jobId);
    if (!target || m_shuttingDown)
        return false;
    const JobRunState state = runState(jobId);
    // A run waiting for the user's answer runs again once it is given.
    if (state.queued || state.running || state.awaitingAnswer)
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
    for (const MirrorJob &job : jobs()) {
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

// The first queued job that can go: one whose password is still on its way
// from the keyring lets those behind it go first.
void RunEngine::startNext()
{
    // A dry run holds the local folder while it reads it: the run waits for
    // its end rather than fail on the held folder.
    if (m_running || m_previewing || m_shuttingDown || !m_worker)
        return;
    for (int i = 0; i < m_queue.size(); ++i) {
        const MirrorJob *target = job(m_queue.at(i).jobId);
        if (target && target->passwordPending) {
            tellWaitingForPassword(*target);
            continue;
        }
        const QueuedRun next = m_queue.takeAt(i);
        m_queuedIds.remove(next.jobId);
        QString problem;
        if (target && validateJob(*target, &problem)) {
            startRun(next, *target);
            return;
        }
        // Removed meanwhile, or the keyring could not give its password.
        if (target) {
            emit log(problem, LogLevel::Warning);
            emit jobChanged(next.jobId);
        }
        emit queueChanged();
        --i;
    }
}

void RunEngine::tellWaitingForPassword(const MirrorJob &waiting)
{
    if (m_toldWaitingForPassword.contains(waiting.id))
        return;
    m_toldWaitingForPassword.insert(waiting.id);
    emit log(tr("[%1] Waits for its password from the keyring.").arg(waiting.name), LogLevel::Info);
}

void RunEngine::startRun(const QueuedRun &next, const MirrorJob &target)
{
    m_toldWaitingForPassword.remove(next.jobId);
    m_running = true;
    m_runningByHand = next.byHand;
    m_runningId = next.jobId;
    m_runStarted = now();
    const MirrorConfig config = target.config;

    emit log(tr("[%1] Starting sync.").arg(target.name), LogLevel::Info);
    emit runStarted(next.jobId);
    emit jobChanged(next.jobId);
    emit queueChanged();

    m_currentRunId = handOver(next.jobId, config, next.byHand, Operation::Run, PasswordSource(target));
}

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

// The worker gets a copy: edits from here on apply to the next run. Someone
// who started the run is there to judge a certificate nobody vouches for; a
// scheduled run trusts it on first use and the job keeps it. Returns the
// run id the worker's answers will carry. The password is resolved on the
// worker's thread, where a password command may take its time; one that
// cannot be had ends the operation as one that could not start.
quint64 RunEngine::handOver(const QString &jobId, MirrorConfig config, bool byHand, Operation operation,
                            const PasswordSource &password)
{
    const bool ask = byHand && !m_unattended;
    config.certificateTrust.unknown = ask ? UnknownCertificate::Ask : UnknownCertificate::TrustOnFirstUse;
    if (m_unknownCertificates)
        config.certificateTrust.unknown = *m_unknownCertificates;
    config.listingMemoryFile = listingMemoryFile(jobId);
    if (const MirrorJob *handed = job(jobId))
        config.jobName = handed->name;
    const quint64 runId = ++m_lastRunId;
    m_handedOver.insert(runId, {jobId, operation, CertificateDetails()});
    MirrorWorker *worker = operation == Operation::Run ? m_worker : m_asideWorker;
    QMetaObject::invokeMethod(
        worker,
        [worker, config, runId, operation, password] {
            const PasswordSource::Result given = password.resolve();
            if (!given.ok()) {
                if (operation == Operation::Test) {
                    TestOutcome refused; // no connection: the reason says it all
                    refused.reason = given.problem;
                    emit worker->testFinished(refused, runId);
                } else {
                    MirrorResult refused; // failed
                    refused.dryRun = operation == Operation::Preview;
                    refused.message = given.problem;
                    emit worker->finished(refused, runId);
                }
                return;
            }
            MirrorConfig withPassword = config;
            withPassword.password = given.password;
            switch (operation) {
            case Operation::Run:
                worker->runSync(withPassword, runId);
                break;
            case Operation::Test:
                worker->testConnection(withPassword, runId);
                break;
            case Operation::Preview:
                worker->planSync(withPassword, runId);
                break;
            }
        },
        Qt::QueuedConnection);
    return runId;
}

void RunEngine::onCertificateTrusted(const QString &sha256, quint64 runId)
{
    const QString jobId = m_handedOver.value(runId).jobId;
    if (indexOf(jobId) < 0)
        return;
    m_store->pinCertificate(jobId, sha256);
    reportSettingsStore();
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

bool RunEngine::trustCertificate(QString jobId, const QString &sha256)
{
    const QString fingerprint = normalisedFingerprint(sha256);
    if (indexOf(jobId) < 0 || fingerprint.isEmpty())
        return false;
    m_store->pinCertificate(jobId, fingerprint);
    reportSettingsStore();
    if (const MirrorJob *trusting = job(jobId))
        emit log(tr("'%1' now trusts the server's certificate with SHA-256 %2.")
                     .arg(trusting->name, displayedFingerprint(fingerprint)),
                 LogLevel::Info);
    emit jobChanged(jobId);
    return true;
}

void RunEngine::askAboutCertificate(const HandedOver &handed)
{
    if (!handed.undecidedCertificate.isNull() && indexOf(handed.jobId) >= 0)
        emit certificateDecisionNeeded(handed.jobId, handed.undecidedCertificate,
                                       handed.operation == Operation::Test);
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

void RunEngine::onWorkerFinished(const MirrorResult &result, quint64 runId)
{
    const auto handed = m_handedOver.constFind(runId);
    if (handed == m_handedOver.cend())
        return;
    const HandedOver operation = *handed;
    m_handedOver.erase(handed);
    if (operation.operation == Operation::Preview) {
        onPreviewFinished(operation.jobId, result, operation);
        return;
    }
    // Cleared when the job was removed during its run: the result lands on
    // no job.
    const QString jobId = m_runningId;
    m_running = false;
    m_runningId.clear();

    if (waitsForAnswer(jobId, operation))
        holdForAnswer(jobId, operation, result);
    else if (job(jobId))
        finishRun(jobId, result, m_runStarted, now());
    emit runEnded();
    emit queueChanged();
    startNext();
}

// Someone is there to answer only for a run started by hand in a window.
bool RunEngine::waitsForAnswer(const QString &jobId, const HandedOver &handed) const
{
    return handed.operation == Operation::Run && !handed.undecidedCertificate.isNull() && !m_unattended
           && job(jobId);
}

void RunEngine::holdForAnswer(const QString &jobId, const HandedOver &handed, const MirrorResult &result)
{
    m_awaiting.insert(jobId, {result, m_runStarted, now(), handed.undecidedCertificate.sha256});
    const QString what = handed.undecidedCertificate.isHostKey()
                             ? tr("the server's host key is not trusted yet.")
                             : tr("the server's certificate is not trusted yet.");
    emit log(tr("[%1] %2: %3").arg(job(jobId)->name, waitingForAnswerText(), what), LogLevel::Warning);
    emit jobChanged(jobId);
    askAboutCertificate(handed);
}

void RunEngine::finishRun(const QString &jobId, const MirrorResult &result, const QDateTime &started,
                          const QDateTime &finished)
{
    const QString name = job(jobId)->name;
    landResult(jobId, result, started, finished);
    logResult(name, result);
    emit runFinished(jobId, result);
    emit jobChanged(jobId);
}

bool RunEngine::trustAwaitedCertificate(QString jobId)
{
    const auto awaited = m_awaiting.constFind(jobId);
    if (awaited == m_awaiting.cend())
        return false;
    const QString sha256 = awaited->sha256;
    m_awaiting.erase(awaited);
    if (!trustCertificate(jobId, sha256)) {
        emit jobChanged(jobId);
        return false;
    }
    runJob(jobId, true);
    return true;
}

bool RunEngine::refuseAwaitedCertificate(QString jobId)
{
    const auto awaited = m_awaiting.constFind(jobId);
    if (awaited == m_awaiting.cend())
        return false;
    const AwaitedRun refused = *awaited;
    m_awaiting.erase(awaited);
    if (job(jobId))
        finishRun(jobId, refused.result, refused.started, refused.finished);
    return true;
}

void RunEngine::landResult(const QString &jobId, const MirrorResult &result, const QDateTime &started,
                           const QDateTime &finished)
{
    const RunRecord run = RunHistory::recordOf(jobId, result, started.toUTC(), finished.toUTC());
    m_lastRuns.insert(jobId, run);
    // The settings file is not rewritten for a result: that costs half a
    // second with thousands of jobs, and other processes share it. What an
    // earlier version kept there has had its day once the history holds a
    // newer run; it leaves the file with the next save.
    if (recordInHistory(run))
        m_store->forgetStoredResult(jobId);
    // An interval counts from the end of the run.
    m_scheduler->arm(jobId);
    startHook(jobId, result, started, finished);
}

// The user's command after runs, for mail or chat alerts; nobody waits for it.
void RunEngine::startHook(const QString &jobId, const MirrorResult &result, const QDateTime &runStarted,
                          const QDateTime &finished)
{
    const AppSettings &options = m_store->settings();
    const MirrorJob *ran = job(jobId);
    if (!ran || options.hookCommand.trimmed().isEmpty())
        return;
    HookWhen when = HookWhen::Always;
    if (!RunHook::whenFromText(options.hookWhen, &when))
        emit log(tr("hookWhen '%1' is neither always nor failure: the command after runs runs after every run.")
                     .arg(options.hookWhen),
                 LogLevel::Warning);
    const RunHookStart started = RunHook::start(options.hookCommand, when, {*ran, result, runStarted, finished});
    if (started.outcome == RunHookOutcome::FailedToStart)
        emit log(tr("The command after runs did not start: %1").arg(started.reason), LogLevel::Warning);
}

void RunEngine::logResult(const QString &jobName, const MirrorResult &result)
{
    if (result.ok()) {
        emit log(tr("[%1] Complete - %2 downloaded, %3 unchanged, %4 deleted.")
                     .arg(jobName, QString::number(result.downloaded), QString::number(result.upToDate),
                          QString::number(result.deleted)),
                 LogLevel::Info);
    } else if (result.stopped()) {
        emit log(tr("[%1] Stopped - %2 downloaded, %3 up to date%4.")
                     .arg(jobName, QString::number(result.downloaded), QString::number(result.upToDate),
                          notDoneClause(result.notDone)),
                 LogLevel::Warning);
    } else {
        emit log(tr("[%1] Finished with problems: %2").arg(jobName, result.message), LogLevel::Error);
    }
}

// ---- connection tests ----

QString RunEngine::passwordOnItsWay(const MirrorJob &waiting)
{
    return tr("The password of '%1' is still on its way from the keyring; try again in a moment.").arg(waiting.name);
}

// Tests and previews are started by someone waiting for them; they do not
// queue behind other jobs' runs.
bool RunEngine::canStartAside(const QString &jobId, QString *problem) const
{
    const MirrorJob *target = job(jobId);
    QString reason;
    if (!target)
        reason = tr("The job no longer exists.");
    else if (target->passwordPending)
        reason = passwordOnItsWay(*target);
    else if (!m_asideWorker || m_shuttingDown)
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

    // A copy: whoever hears the log line may change the list.
    const MirrorJob target = *job(jobId);
    m_testingId = jobId;
    emit log(tr("[%1] Testing connection to %2...").arg(target.name, target.config.host), LogLevel::Info);
    handOver(jobId, target.config, true, Operation::Test, PasswordSource(target));
    return true;
}

void RunEngine::onTestFinished(const TestOutcome &outcome, quint64 runId)
{
    const auto handed = m_handedOver.constFind(runId);
    if (handed == m_handedOver.cend())
        return;
    const HandedOver operation = *handed;
    m_handedOver.erase(handed);
    if (m_testingId == operation.jobId)
        m_testingId.clear();
    emit log(outcome.message(), outcome.ok() ? LogLevel::Info : LogLevel::Error);
    askAboutCertificate(operation);
    emit testFinished(operation.jobId, outcome);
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
    // A copy: whoever hears the log line may change the list.
    const MirrorJob copy = *target;
    return previewEditedJob(copy, problem);
}

bool RunEngine::previewEditedJob(const MirrorJob &edited, QString *problem)
{
    QString reason = isPreviewing()                     ? tr("A dry run is already running.")
                     : m_running && m_runningId == edited.id ? tr("A dry run of '%1' can start once its run has ended.").arg(edited.name)
                     : !m_asideWorker || m_shuttingDown   ? tr("The program is closing.")
                                                          : QString();
    if (reason.isEmpty() && edited.passwordPending)
        reason = passwordOnItsWay(edited);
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
    m_previewRunId = handOver(edited.id, edited.config, true, Operation::Preview, PasswordSource(edited));
    return true;
}

void RunEngine::stopPreview()
{
    if (isPreviewing() && m_asideWorker)
        m_asideWorker->requestStop(m_previewRunId);
}

void RunEngine::onPreviewFinished(const QString &jobId, const MirrorResult &result, const HandedOver &handed)
{
    m_previewingId.clear();
    m_previewing = false;
    askAboutCertificate(handed);
    emit previewFinished(jobId, result);
    // A run that waited for the dry run to let go of its folder.
    startNext();
}

// ---- shutting down ----

void RunEngine::shutDown(const std::function<void()> &whileWaiting)
{
    if (!m_workerThread || !m_workerThread->isRunning())
        return;
    m_shuttingDown = true; // nothing new starts from here on
    m_queue.clear();
    m_queuedIds.clear();
    m_scheduler->setAuto(false);
    for (MirrorWorker *worker : {m_worker, m_asideWorker}) {
        if (worker)
            worker->requestStop(MirrorWorker::kEveryRun);
    }
    // Once its event loop is told to end, a thread may delete its worker at
    // any moment; nothing may reach it after this.
    m_worker = nullptr;
    m_asideWorker = nullptr;
    m_workerThread->requestQuit();
    if (m_asideThread)
        m_asideThread->requestQuit();
    const auto bothQuit = [this](int ms) {
        return m_workerThread->waitForQuit(ms) && (!m_asideThread || m_asideThread->waitForQuit(ms));
    };
    if (!bothQuit(kQuietStopWaitMs)) {
        if (whileWaiting)
            whileWaiting();
        while (!bothQuit(kStopPollMs)) {
        }
    }
    stopWorkerThread();
    // The reports the workers sent before they ended, the run's result among them.
    QCoreApplication::sendPostedEvents(this);
}

void RunEngine::stopWorkerThread()
{
    // Safe while a thread's event loop has not been told to end: its worker
    // lives until then.
    for (MirrorWorker *worker : {m_worker, m_asideWorker}) {
        if (worker)
            worker->requestStop(MirrorWorker::kEveryRun);
    }
    if (m_workerThread)
        m_workerThread->stop();
    if (m_asideThread)
        m_asideThread->stop();
    m_worker = nullptr; // deleted by their threads
    m_asideWorker = nullptr;
}
