#include "mirror/mirrorworker.h"

#include "mirror/connectiontest.h"
#include "mirror/downloadpool.h"
#include "mirror/localfolderanchor.h"
#include "mirror/localfolderlock.h"
#include "mirror/mirrorwalk.h"
#include "mirror/runcontext.h"
#include "mirror/runevents.h"
#include "mirror/runreport.h"
#include "mirror/sessionrecovery.h"
#include "model/localfolder.h"
#include "remote/leftoverdownloads.h"
#include "remote/ratelimiter.h"
#include "remote/remotesession.h"

#include <QDir>
#include <QElapsedTimer>

namespace {

// Queued connections to another thread carry these by value; registering
// them by name lets string-based connections and invokeMethod find them too.
[[maybe_unused]] const int kLogLevelTypeId = qRegisterMetaType<LogLevel>("LogLevel");
[[maybe_unused]] const int kConnectionStatusTypeId = qRegisterMetaType<ConnectionStatus>("ConnectionStatus");
[[maybe_unused]] const int kPlannedChangeTypeId = qRegisterMetaType<PlannedChange>("PlannedChange");
[[maybe_unused]] const int kRunProgressTypeId = qRegisterMetaType<RunProgress>("RunProgress");

// Server times up to this far ahead of our clock still count.
constexpr qint64 kFutureTimeSlackSecs = 24 * 60 * 60;

} // namespace

MirrorWorker::MirrorWorker(QObject *parent)
    : QObject(parent)
    , m_sessionFactory(protocolSessionFactory())
    , m_events(std::make_unique<RunEvents>())
    , m_folderLock(std::make_unique<LocalFolderLock>())
{
    // Direct: the events are already in order, and may come from any of the
    // run's threads.
    connect(m_events.get(), &RunEvents::log, this, &MirrorWorker::log, Qt::DirectConnection);
    connect(m_events.get(), &RunEvents::progress, this, &MirrorWorker::progress, Qt::DirectConnection);
    connect(m_events.get(), &RunEvents::runProgress, this, &MirrorWorker::runProgress, Qt::DirectConnection);
    connect(m_events.get(), &RunEvents::statusChanged, this, &MirrorWorker::statusChanged, Qt::DirectConnection);
    connect(m_events.get(), &RunEvents::throughput, this, &MirrorWorker::throughput, Qt::DirectConnection);
    connect(
        m_events.get(), &RunEvents::planned, this,
        [this](const PlannedChange &change) { emit planned(change, m_currentRun.load()); }, Qt::DirectConnection);
}

MirrorWorker::~MirrorWorker() = default;

void MirrorWorker::requestStop(quint64 runId)
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (runId == kEveryRun)
        m_stopEveryRun = true;
    else if (runId >= m_currentRun.load())
        m_stopsAhead.insert(runId);
    if (runId == kEveryRun || runId == m_currentRun.load())
        m_currentStopped = true;
}

void MirrorWorker::requestStop()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_currentStopped = true;
}

void MirrorWorker::setReconnectPauses(const QList<int> &pausesMs)
{
    m_reconnectPausesMs = pausesMs;
}

void MirrorWorker::setSessionFactory(SessionFactory factory)
{
    m_sessionFactory = std::move(factory);
}

bool MirrorWorker::stopRequested() const
{
    return m_currentStopped.load();
}

bool MirrorWorker::cancelled() const
{
    const DownloadPool *pool = m_pool.load();
    return stopRequested() || (pool && pool->aborted());
}

void MirrorWorker::beginRun(quint64 runId)
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    const quint64 last = m_currentRun.load();
    const quint64 current = runId > last ? runId : last + 1;
    m_currentRun = current;
    // Stops of runs before this one can no longer apply to anything.
    m_stopsAhead.erase(m_stopsAhead.begin(), m_stopsAhead.lower_bound(current));
    m_currentStopped = m_stopEveryRun || m_stopsAhead.count(current) > 0;
}

void MirrorWorker::runSync(MirrorConfig config, quint64 runId)
{
    run(config, runId, false);
}

void MirrorWorker::planSync(MirrorConfig config, quint64 runId)
{
    run(config, runId, true);
}

std::unique_ptr<RemoteSession> MirrorWorker::makeSession(const MirrorConfig &config, int connection)
{
    RemoteEndpoint endpoint = endpointOf(config);
    if (connection > 0)
        endpoint.trust = m_othersTrust;
    RemoteHooks hooks;
    hooks.cancelled = [this] { return cancelled(); };
    hooks.protocolLine = [this](const QString &line) { m_events->say(line, LogLevel::Protocol); };
    hooks.warning = [this](const QString &message) { m_events->say(message, LogLevel::Warning); };
    hooks.progress = [this, connection](qint64 received, qint64 total) {
        m_events->fileProgressed(connection, received, total);
    };
    // Every session lists for the walk; the walk alone remembers what they
    // learnt (ListingMemory reads safely from any thread meanwhile).
    hooks.knownTime = [this](const QString &folder, RemoteEntry &entry) {
        const QDateTime known = m_listingMemory.knownTime(remoteChildPath(folder, entry.name), entry);
        if (known.isValid())
            entry.modified = known;
        return known.isValid();
    };
    hooks.timeDiscarded = [this](const QString &message) { timeDiscarded(message); };
    hooks.leftovers = m_leftovers;
    return m_sessionFactory(endpoint, hooks, m_rateLimiter);
}

void MirrorWorker::timeDiscarded(const QString &message)
{
    // Once per run: a server that sends wrong times sends many.
    if (!m_toldTimeDiscarded.exchange(true))
        m_events->say(tr("%1 Such files are judged by their size only in this run.").arg(message),
                      LogLevel::Warning);
}

void MirrorWorker::reportCertificate(const RemoteSession &session, const MirrorConfig &config)
{
    // The other sessions of the run must meet the same certificate.
    m_othersTrust = CertificateTrust();
    m_othersTrust.pinnedSha256 = session.presentedCertificate().sha256;
    m_othersTrust.pinOnly = config.certificateTrust.pinOnly;
    m_othersTrust.unknown = UnknownCertificate::Refuse;
    if (session.certificateVerdict() == CertificateVerdict::FirstUse)
        emit certificateTrusted(session.presentedCertificate().sha256, m_currentRun.load());
    else if (session.certificateVerdict() == CertificateVerdict::NeedsDecision)
        emit certificateNeedsDecision(session.presentedCertificate(), m_currentRun.load());
}

void MirrorWorker::run(const MirrorConfig &config, quint64 runId, bool dry)
{
    beginRun(runId);
    m_events->clear();
    m_toldTimeDiscarded = false;
    RunReport report(dry);
    if (!mayStart(config, dry, report))
        return;

    m_events->say((dry ? tr("Dry run of %1 -> %2: nothing is changed.") : tr("Mirroring %1 -> %2"))
                      .arg(remoteUrl(config), config.localDir),
                  LogLevel::Info);
    m_rateLimiter = config.limitKBps > 0 ? std::make_shared<RateLimiter>(qint64(config.limitKBps) * 1024) : nullptr;
    m_leftovers = std::make_shared<LeftoverDownloads>();
    // Times learnt for another server, user or folder do not apply.
    m_listingMemory.load(config.listingMemoryFile, QStringLiteral("%1:%2 %3 %4")
                                                       .arg(config.host)
                                                       .arg(config.port)
                                                       .arg(config.user, config.remoteDir));
    std::unique_ptr<RemoteSession> session = makeSession(config, 0);
    const MirrorResult result = logIn(*session, config, report) ? walkAndFinish(config, dry, *session, report)
                                                                 : report.endedEarly(stopRequested());
    // Gone before the result goes out, with the temporary file it may keep
    // for resuming closed: whoever receives the result finds the folder as it
    // stays.
    session.reset();
    endRun(result);
}

bool MirrorWorker::mayStart(const MirrorConfig &config, bool dry, RunReport &report)
{
    // Stopped before it began: nothing is touched, locally or on the server.
    if (stopRequested()) {
        endRun(report.endedEarly(true));
        return false;
    }
    // A relative folder would land wherever the program happens to run.
    if (QDir::isRelativePath(config.localDir)) {
        failBeforeConnecting(report, tr("The local folder '%1' is not a full path.").arg(config.localDir));
        return false;
    }
    // Held by a dry run too: a run writing there meanwhile would make the
    // plan wrong.
    if (!m_folderLock->acquire(config.localDir, config.jobName)) {
        failBeforeConnecting(report, m_folderLock->errorString());
        return false;
    }
    // Made only once the remote folder has been listed (see MirrorWalk): a
    // missing remote folder must not leave an empty local one behind.
    const LocalFolder::Problem problem = LocalFolder::check(config.localDir).problem;
    const bool creatable = problem != LocalFolder::Problem::FileInTheWay
                           && problem != LocalFolder::Problem::CannotBeCreated
                           && problem != LocalFolder::Problem::SystemArea;
    if (!dry && !creatable) {
        failBeforeConnecting(report, tr("Cannot create the local folder '%1'").arg(config.localDir));
        return false;
    }
    return localFolderStaysPut(config, dry, report);
}

bool MirrorWorker::localFolderStaysPut(const MirrorConfig &config, bool dry, RunReport &report)
{
    LocalFolderAnchor anchor(LocalFolderAnchor::memoryFileBeside(config.listingMemoryFile));
    // Accepting the new place needs nothing forgotten: the run remembers it.
    if (!config.acceptMovedLocalFolder && anchor.check(config.localDir) == LocalFolderAnchor::Verdict::Moved) {
        const LocalFolderAnchor::Place now = LocalFolderAnchor::placeOf(config.localDir);
        report.setCause(FailureCause::LocalFolderMoved);
        failBeforeConnecting(report, tr("The local folder '%1' now leads to '%2', not to '%3' as at the last run: "
                                        "nothing was written or deleted. Accept the new place to mirror there.")
                                         .arg(config.localDir, now.realPath, anchor.remembered().realPath));
        return false;
    }
    // A dry run changes nothing, its memory included.
    if (!dry && !anchor.remember(config.localDir))
        m_events->say(tr("Cannot keep where the local folder leads for the next run."), LogLevel::Warning);
    return true;
}

bool MirrorWorker::logIn(RemoteSession &session, const MirrorConfig &config, RunReport &report)
{
    m_events->showStatus(ConnectionStatus::Connecting, QString());
    const bool loggedIn = session.logIn();
    reportCertificate(session, config);
    if (loggedIn) {
        m_events->showStatus(ConnectionStatus::Connected, QString());
        return true;
    }
    report.setReason(session.lastError());
    m_events->showStatus(ConnectionStatus::Error, session.lastError());
    session.close();
    return false;
}

MirrorResult MirrorWorker::walkAndFinish(const MirrorConfig &config, bool dry, RemoteSession &session,
                                         RunReport &report)
{
    QElapsedTimer runTimer;
    runTimer.start();
    SessionRecovery recovery(*m_events, {[this] { return stopRequested(); }, [this] { return cancelled(); }},
                             m_reconnectPausesMs, config.host);
    const TransferRules rules{config.syncMode, config.compareBy,
                              QDateTime::currentDateTimeUtc().addSecs(kFutureTimeSlackSecs)};
    // Nothing to download: the walk's session is all a dry run needs.
    const int connections = dry ? 1 : qBound(kMinParallelDownloads, config.parallelDownloads, kMaxParallelDownloads);
    RunContext run{config,
                   dry,
                   connections,
                   ExcludeRules(config.excludes),
                   rules,
                   *m_events,
                   recovery,
                   [this] { return stopRequested(); },
                   [this] { return cancelled(); },
                   [this, &config](int connection) { return makeSession(config, connection); },
                   m_leftovers};

    bool complete = false;
    {
        DownloadPool pool(run, report, session);
        MirrorWalk walk(run, report, pool, session, m_listingMemory);
        pool.afterReports = [&walk] { walk.pruneFinishedFolders(); };
        m_pool = &pool;
        const bool walked = walk.walk();
        // A dry run downloads nothing: it has no progress to tell.
        if (!dry)
            m_events->walkFinished();
        // A folder that failed leaves the rest of the run going, as long as
        // the walk's own session lives.
        const bool canGoOn = !stopRequested() && session.isConnected();
        const bool downloaded = canGoOn && pool.finish();
        complete = walked && downloaded;
        // Every session has ended before the folder's lock is released.
        pool.stop();
        m_pool = nullptr;
    }
    if (!dry && !m_listingMemory.save())
        m_events->say(tr("Cannot keep the file times for the next run."), LogLevel::Protocol);
    session.close();
    m_events->showRate(0.0);

    const bool clean = complete && report.failures() == 0;
    m_events->showStatus(clean ? ConnectionStatus::Idle : ConnectionStatus::Error, report.result().message);
    m_events->say(report.finishedLine(runTimer.elapsed(), stopRequested()), LogLevel::Info);
    return report.ended(complete, stopRequested());
}

void MirrorWorker::failBeforeConnecting(RunReport &report, const QString &message)
{
    report.setReason(message);
    m_events->say(message, LogLevel::Error);
    endRun(report.endedEarly(false));
}

void MirrorWorker::endRun(const MirrorResult &result)
{
    // Released before the result goes out: whoever receives it may start the
    // next run into the same folder at once.
    m_folderLock->release();
    emit finished(result, m_currentRun.load());
}

void MirrorWorker::testConnection(MirrorConfig config, quint64 runId)
{
    beginRun(runId);
    // A test lists one folder: no run's limit applies to it, and it goes on
    // with no download.
    m_rateLimiter.reset();
    m_leftovers.reset();
    std::unique_ptr<RemoteSession> tester = makeSession(config, 0);

    m_events->showStatus(ConnectionStatus::Connecting, QString());
    const TestOutcome outcome = ConnectionTest::run(*tester, config, [this] { return cancelled(); }, [this] {
        m_events->showStatus(ConnectionStatus::Connected, QString());
    });
    reportCertificate(*tester, config);
    m_events->showStatus(outcome.ok() ? ConnectionStatus::Idle : ConnectionStatus::Error,
                         outcome.ok() ? QString() : outcome.reason);
    emit testFinished(outcome, m_currentRun.load());
}
