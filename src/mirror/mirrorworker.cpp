#include "mirror/mirrorworker.h"

#include "ftp/ftpclient.h"
#include "ftp/partfile.h"
#include "ftp/ratelimiter.h"
#include "mirror/localfolderlock.h"
#include "mirror/testoutcome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace {

// Queued connections to another thread carry these by value; registering
// them by name lets string-based connections and invokeMethod find them too.
[[maybe_unused]] const int kLogLevelTypeId = qRegisterMetaType<LogLevel>("LogLevel");
[[maybe_unused]] const int kConnectionStatusTypeId = qRegisterMetaType<ConnectionStatus>("ConnectionStatus");

// The job's remote folder is depth 0; deeper folders are not entered.
constexpr int kMaxDepth = 64;
// A step of the walk (a listing, a download) is tried at most this often,
// each time after the session was lost and made anew.
constexpr int kAttemptsPerStep = 3;
// A pause before reconnecting is cut into slices this long to see a stop.
constexpr qint64 kStopPollMs = 50;
// Server times up to this far ahead of our clock still count.
constexpr qint64 kFutureTimeSlackSecs = 24 * 60 * 60;
// While the other connections are busy, the walk lists on until this many
// files per connection wait, and only then downloads one itself.
constexpr int kBacklogPerConnection = 16;
// Folders the other connections may list ahead of the walk, per connection.
constexpr int kListingsAheadPerConnection = 2;

// The name as it can be shown in a log line: control characters escaped.
QString printableName(const QString &name)
{
    QString shown;
    for (QChar c : name) {
        if (c == QLatin1Char('\r'))
            shown += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            shown += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            shown += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString connectionCount(int connections)
{
    return connections == 1 ? QObject::tr("1 connection") : QObject::tr("%1 connections").arg(connections);
}

// Whether mkpath could make the folder: the nearest part of the path that
// exists is a folder we may write in (or the folder itself exists).
bool canBeCreated(const QString &folder)
{
    QFileInfo existing(folder);
    while (!existing.exists() && !existing.isRoot())
        existing.setFile(existing.absolutePath());
    if (existing.absoluteFilePath() == QFileInfo(folder).absoluteFilePath())
        return existing.isDir();
    return existing.isDir() && existing.isWritable();
}

QString remoteChildPath(const QString &remoteDir, const QString &name)
{
    if (remoteDir.endsWith(QLatin1Char('/')))
        return remoteDir + name;
    return remoteDir + QLatin1Char('/') + name;
}

} // namespace

MirrorWorker::MirrorWorker(QObject *parent)
    : QObject(parent)
    , folderLock(std::make_unique<LocalFolderLock>())
{
}

MirrorWorker::~MirrorWorker() = default;

void MirrorWorker::requestStop(quint64 runId)
{
    quint64 seen = stoppedUpTo.load();
    while (seen < runId && !stoppedUpTo.compare_exchange_weak(seen, runId)) {
    }
}

void MirrorWorker::requestStop()
{
    requestStop(currentRun.load());
}

bool MirrorWorker::stopRequested() const
{
    const quint64 run = currentRun.load();
    return run != 0 && stoppedUpTo.load() >= run;
}

void MirrorWorker::beginRun(quint64 runId)
{
    const quint64 last = currentRun.load();
    currentRun.store(runId > last ? runId : last + 1);
}

bool MirrorWorker::cancelled() const
{
    return stopRequested() || downloads.aborted();
}

void MirrorWorker::say(const QString &message, LogLevel level)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    emit log(message, level);
}

void MirrorWorker::showStatus(ConnectionStatus status, const QString &detail)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    emit statusChanged(status, detail);
}

void MirrorWorker::showRate(double bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    emit throughput(bytesPerSecond);
}

void MirrorWorker::takeConfig(const MirrorConfig &config)
{
    runConfig = config;
    host = config.host;
    port = config.port;
    user = config.user;
    password = config.password;
    useTls = config.useTls;
    timeoutMs = config.timeoutMs;
    remoteDir = config.remoteDir;
    localDir = config.localDir;
    syncMode = config.syncMode;
    compareBy = config.compareBy;
    deleteExtraneous = config.deleteExtraneous;
    recursive = config.recursive;
    excludes = config.excludes;
    parallelDownloads = qBound(kMinParallelDownloads, config.parallelDownloads, kMaxParallelDownloads);

    latestCredibleTime = QDateTime::currentDateTimeUtc().addSecs(kFutureTimeSlackSecs);
    rateLimiter = config.limitKBps > 0 ? std::make_shared<RateLimiter>(qint64(config.limitKBps) * 1024) : nullptr;
    // Times learnt for another server, user or folder do not apply.
    listingMemory.load(config.listingMemoryFile,
                       QStringLiteral("%1:%2 %3 %4").arg(config.host).arg(config.port).arg(config.user, config.remoteDir));

    excludePatterns.clear();
    for (const QString &pattern : excludes) {
        const QString trimmed = pattern.trimmed();
        if (!trimmed.isEmpty())
            excludePatterns.append(QRegularExpression::fromWildcard(trimmed, Qt::CaseInsensitive));
    }
}

std::unique_ptr<FtpClient> MirrorWorker::makeClient(const MirrorConfig &config, int connection)
{
    auto ftp = std::make_unique<FtpClient>();
    ftp->cancelCheck = [this] { return cancelled(); };
    ftp->timeoutMs = config.timeoutMs;
    ftp->useTls = config.useTls;
    ftp->certificateTrust = connection == 0 ? config.certificateTrust : connectionTrust;
    ftp->rateLimiter = rateLimiter;
    // Direct: the client may live on a download connection's thread, and
    // what it says belongs in the log now, not once the walk is idle.
    connect(
        ftp.get(), &FtpClient::logMessage, this,
        [this](const QString &message) { say(message, LogLevel::Protocol); }, Qt::DirectConnection);
    connect(
        ftp.get(), &FtpClient::warning, this, [this](const QString &message) { say(message, LogLevel::Warning); },
        Qt::DirectConnection);
    connect(
        ftp.get(), &FtpClient::transferProgress, this,
        [this, connection](qint64 received, qint64 total) { onTransferProgress(connection, received, total); },
        Qt::DirectConnection);
    return ftp;
}

void MirrorWorker::reportCertificate(const FtpClient &ftp)
{
    // The other connections of the run must meet the same certificate.
    connectionTrust = CertificateTrust();
    connectionTrust.pinnedSha256 = ftp.presentedCertificate().sha256;
    connectionTrust.pinOnly = runConfig.certificateTrust.pinOnly;
    connectionTrust.unknown = UnknownCertificate::Refuse;
    if (ftp.certificateVerdict() == CertificateVerdict::FirstUse)
        emit certificateTrusted(ftp.presentedCertificate().sha256);
    else if (ftp.certificateVerdict() == CertificateVerdict::NeedsDecision)
        emit certificateNeedsDecision(ftp.presentedCertificate());
}

void MirrorWorker::runSync(MirrorConfig config, quint64 runId)
{
    run(config, runId, false);
}

void MirrorWorker::planSync(MirrorConfig config, quint64 runId)
{
    run(config, runId, true);
}

void MirrorWorker::plan(const PlannedChange &change)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    emit planned(change);
}

void MirrorWorker::run(const MirrorConfig &config, quint64 runId, bool dry)
{
    beginRun(runId);
    takeConfig(config);
    dryRun = dry;
    // Nothing to download: the walk's connection is all a dry run needs.
    if (dryRun)
        parallelDownloads = 1;
    result = MirrorResult();
    result.dryRun = dryRun;
    downloads.reset();
    board.clear();
    pendingPrunes.clear();
    foldersAhead.clear();
    foldersListed = 0;
    noMoreConnections = false;
    logins.reset();
    QElapsedTimer runTimer;
    runTimer.start();

    // Stopped before it began: nothing is touched, locally or on the server.
    if (stopRequested()) {
        result.stopped = true;
        result.message = tr("Stopped at your request.");
        endRun();
        return;
    }

    // A relative folder would land wherever the program happens to run.
    if (QDir::isRelativePath(localDir)) {
        failBeforeConnecting(tr("The local folder '%1' is not a full path.").arg(localDir));
        return;
    }
    // Held by a dry run too: a run writing there meanwhile would make the
    // plan wrong.
    if (!folderLock->acquire(localDir)) {
        failBeforeConnecting(folderLock->errorString());
        return;
    }
    // Made only once the remote folder has been listed (see mirrorDirectory):
    // a missing remote folder must not leave an empty local one behind.
    if (!dryRun && !canBeCreated(localDir)) {
        failBeforeConnecting(tr("Cannot create the local folder '%1'").arg(localDir));
        return;
    }

    say((dryRun ? tr("Dry run of %1 -> %2: nothing is changed.") : tr("Mirroring %1 -> %2"))
            .arg(remoteUrl(config), localDir),
        LogLevel::Info);

    client.reset();
    client = makeClient(config, 0);
    client->knownModificationTime = [this](const QString &folder, RemoteEntry &entry) {
        const QDateTime known = listingMemory.knownTime(remoteChildPath(folder, entry.name), entry);
        if (known.isValid())
            entry.modified = known;
        return known.isValid();
    };
    showStatus(ConnectionStatus::Connecting, QString());
    const bool loggedIn = client->connectAndLogin(host, port, user, password);
    reportCertificate(*client);
    if (!loggedIn) {
        result.message = client->lastError();
        showStatus(ConnectionStatus::Error, result.message);
        client->close();
        client.reset();
        // A stop that arrives while connecting is still a stop, not a failure.
        result.stopped = stopRequested();
        if (result.stopped)
            result.message = tr("Stopped at your request.");
        endRun();
        return;
    }
    showStatus(ConnectionStatus::Connected, QString());

    const bool walked = mirrorDirectory(remoteDir, localDir, 0);
    // A folder that failed leaves the rest of the run going, as long as the
    // walk's own session lives.
    const bool canGoOn = !stopRequested() && client->isConnected();
    const bool downloaded = canGoOn && finishDownloads();
    finishRun(walked && downloaded && result.failed == 0, runTimer.elapsed());
}

void MirrorWorker::failBeforeConnecting(const QString &message)
{
    result.message = message;
    say(result.message, LogLevel::Error);
    endRun();
}

void MirrorWorker::endRun()
{
    // Released before the result goes out: whoever receives it may start the
    // next run into the same folder at once.
    folderLock->release();
    emit finished(result);
}

void MirrorWorker::finishRun(bool walkResult, qint64 runMs)
{
    // Every connection has ended before the folder's lock is released.
    stopDownloadConnections();
    if (!dryRun && !listingMemory.save())
        say(tr("Cannot keep the file times for the next run."), LogLevel::Protocol);
    client->close();
    client.reset();
    showRate(0.0);

    const bool clean = result.failed == 0 && walkResult;
    showStatus(clean ? ConnectionStatus::Idle : ConnectionStatus::Error, result.message);

    result.stopped = stopRequested();
    if (result.stopped) {
        result.ok = false;
        result.message = tr("Stopped at your request.");
    } else if (walkResult) {
        result.ok = result.failed == 0;
    } else {
        result.ok = false;
        if (result.message.isEmpty())
            result.message = tr("The mirror did not complete.");
    }

    const QString format = dryRun
                               ? tr("Dry run finished in %1 s - %2 to download, %3 up to date, %4 to delete, "
                                    "%5 failed (%6 KB).")
                               : tr("Finished in %1 s - %2 downloaded, %3 up to date, %4 deleted, %5 failed (%6 KB).");
    say(format.arg(QString::number(runMs / 1000.0, 'f', 1), QString::number(result.downloaded),
                   QString::number(result.upToDate), QString::number(result.deleted),
                   QString::number(result.failed), QString::number(result.bytes / 1024)),
        LogLevel::Info);
    endRun();
}

void MirrorWorker::testConnection(MirrorConfig config, quint64 runId)
{
    beginRun(runId);
    // A test lists one folder: no run's limit applies to it.
    rateLimiter.reset();
    std::unique_ptr<FtpClient> tester = makeClient(config, 0);

    emit statusChanged(ConnectionStatus::Connecting, QString());
    const TestOutcome outcome =
        TestOutcome::run(*tester, config, [this] { emit statusChanged(ConnectionStatus::Connected, QString()); });
    reportCertificate(*tester);
    emit statusChanged(outcome.ok() ? ConnectionStatus::Idle : ConnectionStatus::Error,
                       outcome.ok() ? QString() : outcome.reason);
    emit testFinished(outcome.ok(), outcome.message());
}

void MirrorWorker::fileStarted(int connection, const RemoteEntry &entry)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    const TransferBoard::View shown = board.started(connection, entry.name, entry.size);
    emit progress(shown.file, shown.done, shown.total);
    emit statusChanged(ConnectionStatus::Transferring, shown.file);
}

void MirrorWorker::fileEnded(int connection)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    TransferBoard::View shown;
    if (board.ended(connection, &shown)) {
        emit progress(shown.file, shown.done, shown.total);
        emit statusChanged(ConnectionStatus::Transferring, shown.file);
    }
    double rate = 0;
    if (board.rateDue(true, &rate))
        emit throughput(rate);
}

void MirrorWorker::onTransferProgress(int connection, qint64 received, qint64 total)
{
    std::lock_guard<std::mutex> lock(signalMutex);
    TransferBoard::View shown;
    if (board.advanced(connection, received, &shown))
        emit progress(QString(), received, total);
    double rate = 0;
    if (board.rateDue(false, &rate))
        emit throughput(rate);
}

bool MirrorWorker::isExcluded(const QString &name) const
{
    for (const QRegularExpression &pattern : excludePatterns) {
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

bool MirrorWorker::isUpToDate(const RemoteEntry &entry, const QString &localPath, QString *reason) const
{
    const QFileInfo local(localPath);
    if (!local.exists()) {
        *reason = tr("new");
        return false;
    }
    if (syncMode == SyncMode::NewOnly)
        return true;
    if (syncMode == SyncMode::FullSync) {
        *reason = tr("full re-sync");
        return false;
    }

    const bool sizeKnown = entry.size >= 0;
    const bool sizeDiffers = sizeKnown && entry.size != local.size();
    // A server time far in the future says more about the server's clock than
    // about the file, and the local file system may not even store it: the
    // local copy would look older on every run.
    const bool timeKnown = entry.modified.isValid() && entry.modified <= latestCredibleTime;
    // Remote times have whole seconds; allow for that and for file systems
    // that keep times coarsely.
    const bool newer = timeKnown && local.lastModified().toUTC().msecsTo(entry.modified) > 2000;

    if (compareBy != CompareBy::TimeOnly && sizeDiffers) {
        *reason = tr("size changed");
        return false;
    }
    if (timeKnown) {
        if (compareBy != CompareBy::SizeOnly && newer) {
            *reason = tr("newer on server");
            return false;
        }
        return true;
    }
    if (sizeKnown)
        return true;
    *reason = tr("no size or timestamp available");
    return false;
}

MirrorWorker::DownloadOutcome MirrorWorker::downloadFile(FtpClient &ftp, int connection, const DownloadTask &task)
{
    fileStarted(connection, task.entry);
    say(tr("Downloading %1 (%2)").arg(task.remotePath, task.reason), LogLevel::Info);

    RemoteEntry entry = task.entry;
    const bool done = withRecovery(
        ftp, connection, [&] { return ftp.download(task.remotePath, task.localPath, entry.size, entry.modified); },
        // The file may have changed while we were away: what the server says
        // now decides whether the partial download can be resumed.
        [&] { return freshEntry(ftp, task.remoteFolder, entry); });
    fileEnded(connection);
    if (done)
        return DownloadOutcome::Done;
    if (cancelled())
        return DownloadOutcome::FailedStop;

    if (!ftp.isConnected())
        return DownloadOutcome::FailedStop;
    say(tr("Failed: %1 (%2)").arg(task.remotePath, ftp.lastError()), LogLevel::Error);
    return DownloadOutcome::FailedContinue;
}

bool MirrorWorker::downloadHere(DownloadTask task)
{
    const DownloadOutcome outcome = downloadFile(*client, 0, task);
    if (outcome == DownloadOutcome::FailedStop) {
        if (stopRequested()) {
            downloads.putBack(std::move(task));
            return false;
        }
        say(tr("Failed: %1 (%2)").arg(task.remotePath, client->lastError()), LogLevel::Error);
        result.message = client->lastError();
    }
    downloads.finish(reportOf(task, outcome));
    return outcome != DownloadOutcome::FailedStop;
}

DownloadReport MirrorWorker::reportOf(const DownloadTask &task, DownloadOutcome outcome)
{
    DownloadReport report;
    report.folder = task.folder;
    report.done = outcome == DownloadOutcome::Done;
    report.bytes = report.done ? std::max<qint64>(task.entry.size, 0) : 0;
    return report;
}

bool MirrorWorker::queueDownload(DownloadTask task)
{
    if (dryRun) {
        plan({PlannedChange::Kind::Download, task.localPath, task.remotePath, task.reason, task.entry.size});
        ++result.downloaded;
        result.bytes += std::max<qint64>(task.entry.size, 0);
        return true;
    }
    downloads.push(std::move(task));
    startConnectionIfUseful();
    while (downloads.waiting() > backlogLimit()) {
        DownloadTask next;
        if (!downloads.tryTake(next))
            break;
        if (!downloadHere(std::move(next)))
            return false;
    }
    collectReports();
    return true;
}

int MirrorWorker::backlogLimit() const
{
    // Alone, the walk downloads each file as soon as it is listed, the way a
    // single connection must.
    const bool alone = parallelDownloads <= 1 || (noMoreConnections && otherConnections() == 0);
    return alone ? 0 : kBacklogPerConnection * parallelDownloads;
}

void MirrorWorker::startConnectionIfUseful()
{
    if (noMoreConnections || cancelled() || int(connectionThreads.size()) >= parallelDownloads - 1)
        return;
    const int connection = int(connectionThreads.size()) + 1;
    auto thread = std::make_unique<WorkerThread>();
    auto *carrier = new QObject; // the thread owns and deletes it
    thread->start(carrier);
    {
        std::lock_guard<std::mutex> lock(logins.mutex);
        ++logins.pending;
    }
    QMetaObject::invokeMethod(
        carrier, [this, connection] { runDownloadConnection(connection); }, Qt::QueuedConnection);
    connectionThreads.push_back(std::move(thread));
}

void MirrorWorker::runDownloadConnection(int connection)
{
    // Made, used and destroyed on this thread: its sockets live here.
    std::unique_ptr<FtpClient> ftp = makeClient(runConfig, connection);
    const bool loggedIn = ftp->connectAndLogin(host, port, user, password);
    loginSettled(*ftp, loggedIn);
    if (!loggedIn)
        return;
    ConnectionWork work;
    while (downloads.take(work)) {
        if (work.isListing) {
            // Delivered whatever happens: the walk may be waiting for it.
            QList<RemoteEntry> entries;
            const bool listed = listWithRecovery(*ftp, work.folder, entries);
            downloads.deliverListing(work.folder, listed, std::move(entries));
            if (!listed && !ftp->isConnected()) {
                tellConnectionEnded(*ftp);
                break;
            }
            continue;
        }
        DownloadTask &task = work.download;
        const DownloadOutcome outcome = downloadFile(*ftp, connection, task);
        if (outcome == DownloadOutcome::FailedStop) {
            // Lost beyond recovery: the file goes back to the others.
            tellConnectionEnded(*ftp);
            downloads.putBack(std::move(task));
            break;
        }
        downloads.finish(reportOf(task, outcome));
    }
    ftp->close();
    {
        std::lock_guard<std::mutex> lock(logins.mutex);
        --logins.working;
    }
}

void MirrorWorker::tellConnectionEnded(const FtpClient &ftp)
{
    if (!cancelled())
        say(tr("A download connection ended (%1); the others go on.").arg(ftp.lastError()), LogLevel::Warning);
}

int MirrorWorker::otherConnections() const
{
    std::lock_guard<std::mutex> lock(logins.mutex);
    return logins.pending + logins.working;
}

void MirrorWorker::loginSettled(const FtpClient &ftp, bool loggedIn)
{
    QString told;
    {
        std::lock_guard<std::mutex> lock(logins.mutex);
        --logins.pending;
        if (loggedIn) {
            ++logins.working;
        } else {
            noMoreConnections = true;
            if (logins.refusal.isEmpty())
                logins.refusal = ftp.tooManyConnections
                                     ? tr("The server allows no more connections (%1)").arg(ftp.lastError())
                                     : tr("Cannot open another connection (%1)").arg(ftp.lastError());
        }
        // Told once, when every login under way has settled and the number
        // of connections the run goes on with is known.
        if (logins.pending == 0 && !logins.refusal.isEmpty() && !logins.told) {
            logins.told = true;
            told = tr("%1; going on with %2.").arg(logins.refusal, connectionCount(1 + logins.working));
        }
    }
    if (!told.isEmpty() && !cancelled())
        say(told, LogLevel::Warning);
}

void MirrorWorker::requestListingsAhead(const QString &remoteFolder, const QString &localFolder,
                                       const QList<RemoteEntry> &entries)
{
    // Only where a listing is all a folder costs (MLSD gives every time), and
    // only while other connections may help.
    if (!recursive || !client->hasMlsd || backlogLimit() == 0)
        return;
    // The walk goes into these next, before the rest of what lies ahead:
    // they go first, in the order it will reach them.
    QStringList children;
    for (const RemoteEntry &entry : entries) {
        if (!entry.isDir || entry.isLink || !isSafeRemoteName(entry.name) || isExcluded(entry.name)
            || QFileInfo(localFolder + QLatin1Char('/') + entry.name).isSymLink())
            continue;
        children.append(remoteChildPath(remoteFolder, entry.name));
    }
    foldersAhead.insert(foldersAhead.begin(), children.cbegin(), children.cend());
    while (!foldersAhead.empty()
           && downloads.requestListing(foldersAhead.front(), kListingsAheadPerConnection * parallelDownloads)) {
        foldersAhead.pop_front();
        startConnectionIfUseful();
    }
}

void MirrorWorker::forgetFolderAhead(const QString &remoteFolder)
{
    const auto ahead = std::find(foldersAhead.begin(), foldersAhead.end(), remoteFolder);
    if (ahead != foldersAhead.end())
        foldersAhead.erase(ahead);
}

bool MirrorWorker::finishDownloads()
{
    downloads.close();
    for (;;) {
        collectReports();
        if (stopRequested())
            return false;
        DownloadTask task;
        if (downloads.tryTake(task)) {
            if (!downloadHere(std::move(task)))
                return false;
            continue;
        }
        if (downloads.idle())
            break;
        downloads.waitForChange(int(kStopPollMs));
    }
    collectReports();
    return true;
}

void MirrorWorker::stopDownloadConnections()
{
    downloads.abort();
    for (const std::unique_ptr<WorkerThread> &thread : connectionThreads)
        thread->stop();
    connectionThreads.clear();
    // What they finished before the end still counts.
    countReports();
}

void MirrorWorker::countReports()
{
    for (const DownloadReport &report : downloads.takeReports()) {
        if (report.done) {
            ++result.downloaded;
            result.bytes += report.bytes;
        } else {
            ++result.failed;
        }
    }
}

void MirrorWorker::collectReports()
{
    countReports();
    pruneFinishedFolders();
}

void MirrorWorker::pruneFinishedFolders()
{
    for (int i = 0; i < pendingPrunes.size();) {
        const PendingPrune &prune = pendingPrunes.at(i);
        if (downloads.outstanding(prune.folder) > 0) {
            ++i;
            continue;
        }
        if (!stopRequested())
            pruneLocal(prune.localFolder, prune.remoteFiles, prune.remoteDirs);
        pendingPrunes.removeAt(i);
    }
}

bool MirrorWorker::freshEntry(FtpClient &ftp, const QString &remoteFolder, RemoteEntry &entry)
{
    QList<RemoteEntry> entries;
    if (!listWithRecovery(ftp, remoteFolder, entries))
        return false;
    for (const RemoteEntry &fresh : qAsConst(entries)) {
        if (fresh.name == entry.name && !fresh.isDir && !fresh.isLink) {
            entry = fresh;
            return true;
        }
    }
    ftp.setError(tr("'%1' is no longer on the server").arg(entry.name));
    return false;
}

bool MirrorWorker::listWithRecovery(FtpClient &ftp, const QString &remoteFolder, QList<RemoteEntry> &entries)
{
    const int connection = &ftp == client.get() ? 0 : 1;
    return withRecovery(ftp, connection, [&] { return ftp.listDirectory(remoteFolder, entries); });
}

bool MirrorWorker::withRecovery(FtpClient &ftp, int connection, const std::function<bool()> &step,
                                const std::function<bool()> &beforeRetry)
{
    for (int attempt = 1;; ++attempt) {
        if (step())
            return true;
        if (cancelled() || attempt >= kAttemptsPerStep || !recoverSession(ftp, connection))
            return false;
        if (beforeRetry && !beforeRetry())
            return false;
    }
}

bool MirrorWorker::recoverSession(FtpClient &ftp, int connection)
{
    // Only a lost session is worth a new one: a refusal or a local failure
    // would come back the same.
    if (ftp.isConnected() || cancelled())
        return false;
    // The walk's connection is the one the panel's connection state tells of.
    const bool shownConnection = connection == 0;
    const QString reason = ftp.lastError();
    for (int attempt = 0; attempt < reconnectPausesMs.size(); ++attempt) {
        const int pauseMs = reconnectPausesMs.at(attempt);
        say(tr("Connection lost (%1). Reconnecting in %2 s, attempt %3 of %4.")
                .arg(reason, QString::number(pauseMs / 1000.0, 'g', 3), QString::number(attempt + 1),
                     QString::number(reconnectPausesMs.size())),
            LogLevel::Warning);
        if (!pauseUnlessStopped(pauseMs))
            return false;
        if (shownConnection)
            showStatus(ConnectionStatus::Connecting, QString());
        if (ftp.connectAndLogin(host, port, user, password)) {
            if (shownConnection)
                showStatus(ConnectionStatus::Connected, QString());
            say(tr("Reconnected to %1.").arg(host), LogLevel::Warning);
            return true;
        }
        if (cancelled() || ftp.loginRefused)
            return false;
    }
    return false;
}

bool MirrorWorker::pauseUnlessStopped(int ms)
{
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < ms) {
        if (stopRequested())
            return false;
        QThread::msleep(ulong(qBound(qint64(1), ms - pause.elapsed(), kStopPollMs)));
    }
    return !stopRequested();
}

void MirrorWorker::setReconnectPauses(const QList<int> &pausesMs)
{
    reconnectPausesMs = pausesMs;
}

bool MirrorWorker::mirrorDirectory(const QString &remoteFolder, const QString &localFolder, int depth)
{
    if (stopRequested())
        return false;
    if (depth > kMaxDepth) {
        say(tr("Maximum depth reached, skipping '%1'.").arg(remoteFolder), LogLevel::Warning);
        return true;
    }
    // Another connection may have listed it already, or be listing it.
    forgetFolderAhead(remoteFolder);
    QList<RemoteEntry> entries;
    const bool listedAhead = downloads.claimListing(remoteFolder, entries, [this] { return cancelled(); });

    const int folder = ++foldersListed;
    // Taken before the listing: a time remembered is only trusted when it lay
    // well before this moment.
    const QDateTime listedAt = QDateTime::currentDateTimeUtc();
    const bool listed = listedAhead || listWithRecovery(*client, remoteFolder, entries);
    if (!listed) {
        say(tr("Cannot list '%1': %2").arg(remoteFolder, client->lastError()), LogLevel::Error);
        result.message = client->lastError();
        ++result.failed;
        return false;
    }
    // After the listing: a folder the server does not have gets no local copy.
    if (!dryRun && !QFileInfo::exists(localFolder) && !QDir().mkpath(localFolder)) {
        say(tr("Cannot create '%1'.").arg(localFolder), LogLevel::Error);
        ++result.failed;
        return false;
    }
    if (!client->hasMlsd && client->hasMdtm) {
        for (const RemoteEntry &entry : qAsConst(entries)) {
            if (isSafeRemoteName(entry.name))
                listingMemory.remember(remoteChildPath(remoteFolder, entry.name), entry, listedAt);
        }
    }

    if (depth < kMaxDepth)
        requestListingsAhead(remoteFolder, localFolder, entries);
    if (!dryRun)
        removeStaleTemporaryFiles(localFolder, entries);

    // Local children are "<absolute folder>/<name>"; the folder part is the
    // same for every entry.
    const QString localBase = QDir(localFolder).absolutePath() + QLatin1Char('/');
    bool answer = true;
    QSet<QString> remoteFiles;
    QSet<QString> remoteDirs;
    for (const RemoteEntry &entry : qAsConst(entries)) {
        if (stopRequested())
            return false;
        if (!isSafeRemoteName(entry.name)) {
            say(tr("Skipping unsafe remote name '%1'.").arg(printableName(entry.name)),
                     LogLevel::Warning);
            continue;
        }
        if (isExcluded(entry.name)) {
            say(tr("Excluded: %1").arg(entry.name), LogLevel::Protocol);
            continue;
        }
        if (entry.isLink) {
            say(tr("Skipping symlink '%1'.").arg(entry.name), LogLevel::Warning);
            continue;
        }

        const QString remoteChild = remoteChildPath(remoteFolder, entry.name);
        const QString localChild = localBase + entry.name;

        if (entry.isDir) {
            remoteDirs.insert(entry.name);
            if (!recursive)
                continue;
            if (QFileInfo(localChild).isSymLink()) {
                // Following a local link would write outside the mirror.
                say(tr("Cannot mirror into '%1': it is a symbolic link.").arg(localChild),
                         LogLevel::Error);
                ++result.failed;
                answer = false;
                continue;
            }
            if (!mirrorDirectory(remoteChild, localChild, depth + 1)) {
                if (stopRequested())
                    return false;
                answer = false;
            }
            if (!client->isConnected())
                return false;
            continue;
        }

        remoteFiles.insert(entry.name);
        QString reason;
        if (isUpToDate(entry, localChild, &reason)) {
            ++result.upToDate;
            continue;
        }
        if (!queueDownload(DownloadTask{entry, remoteFolder, remoteChild, localChild, reason, folder}))
            return false;
    }

    // Once the folder's own downloads have ended: a file still on its way is
    // never taken for one that left the server.
    if (deleteExtraneous && !stopRequested()) {
        pendingPrunes.append(PendingPrune{folder, localFolder, remoteFiles, remoteDirs});
        pruneFinishedFolders();
    }
    return answer;
}

void MirrorWorker::removeStaleTemporaryFiles(const QString &localFolder, const QList<RemoteEntry> &entries)
{
    // No other run writes here while we hold the folder's lock, so every
    // temporary file of ours is a leftover of a run that was killed or lost
    // its machine. A server file that happens to have such a name is kept.
    QSet<QString> remoteNames;
    for (const RemoteEntry &entry : entries)
        remoteNames.insert(entry.name);
    const QFileInfoList candidates = QDir(localFolder).entryInfoList(
        {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : candidates) {
        const QString name = info.fileName();
        if (!PartFile::isTemporaryName(name) || remoteNames.contains(name))
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            say(tr("Removed the leftover temporary file %1").arg(info.absoluteFilePath()),
                     LogLevel::Info);
        else
            say(tr("Cannot remove the leftover temporary file %1").arg(info.absoluteFilePath()),
                     LogLevel::Warning);
    }
}

void MirrorWorker::pruneLocal(const QString &localFolder, const QSet<QString> &remoteFiles,
                              const QSet<QString> &remoteDirs)
{
    const QFileInfoList localEntries = QDir(localFolder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);

    for (const QFileInfo &info : localEntries) {
        const QString name = info.fileName();
        if (name.endsWith(QLatin1String(".part")) || isExcluded(name))
            continue;

        const QString path = info.absoluteFilePath();
        const bool isLink = info.isSymLink();
        if (info.isDir() && !isLink) {
            if (remoteDirs.contains(name) || !recursive)
                continue;
            if (dryRun) {
                plan({PlannedChange::Kind::DeleteFolder, path, QString(), QString(), -1});
                ++result.deleted;
            } else if (QDir(path).removeRecursively()) {
                ++result.deleted;
                say(tr("Deleted folder %1").arg(path), LogLevel::Info);
            } else {
                say(tr("Cannot delete folder %1").arg(path), LogLevel::Warning);
            }
            continue;
        }

        // Files, and links of any kind: a link is removed as a link and
        // whatever it points at is never touched.
        if (remoteFiles.contains(name) || (isLink && remoteDirs.contains(name)))
            continue;
        if (dryRun) {
            plan({PlannedChange::Kind::DeleteFile, path, QString(), QString(), -1});
            ++result.deleted;
        } else if (QFile::remove(path)) {
            ++result.deleted;
            say(tr("Deleted %1").arg(path), LogLevel::Info);
        } else {
            say(tr("Cannot delete %1").arg(path), LogLevel::Warning);
        }
    }
}
