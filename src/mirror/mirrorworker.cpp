#include "mirror/mirrorworker.h"

#include "ftp/ftpclient.h"
#include "ftp/partfile.h"
#include "ftp/ratelimiter.h"
#include "mirror/localfolderlock.h"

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
// Rate samples during a transfer come at most this often.
constexpr qint64 kRateSampleMs = 250;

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

void MirrorWorker::takeConfig(const MirrorConfig &config)
{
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

std::unique_ptr<FtpClient> MirrorWorker::makeClient(const MirrorConfig &config)
{
    auto ftp = std::make_unique<FtpClient>();
    ftp->cancelCheck = [this] { return stopRequested(); };
    ftp->timeoutMs = config.timeoutMs;
    ftp->useTls = config.useTls;
    ftp->certificateTrust = config.certificateTrust;
    ftp->rateLimiter = rateLimiter;
    connect(ftp.get(), &FtpClient::logMessage, this,
            [this](const QString &message) { emit log(message, LogLevel::Protocol); });
    connect(ftp.get(), &FtpClient::warning, this,
            [this](const QString &message) { emit log(message, LogLevel::Warning); });
    return ftp;
}

void MirrorWorker::reportCertificate(const FtpClient &ftp)
{
    if (ftp.certificateVerdict() == CertificateVerdict::FirstUse)
        emit certificateTrusted(ftp.presentedCertificate().sha256);
    else if (ftp.certificateVerdict() == CertificateVerdict::NeedsDecision)
        emit certificateNeedsDecision(ftp.presentedCertificate());
}

void MirrorWorker::runSync(MirrorConfig config, quint64 runId)
{
    beginRun(runId);
    takeConfig(config);
    result = MirrorResult();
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
    if (!folderLock->acquire(localDir)) {
        failBeforeConnecting(folderLock->errorString());
        return;
    }
    if (!QDir().mkpath(localDir)) {
        failBeforeConnecting(tr("Cannot create the local folder '%1'").arg(localDir));
        return;
    }

    emit log(tr("Mirroring %1 -> %2").arg(remoteUrl(config), localDir), LogLevel::Info);

    client.reset();
    client = makeClient(config);
    client->knownModificationTime = [this](const QString &folder, RemoteEntry &entry) {
        const QDateTime known = listingMemory.knownTime(remoteChildPath(folder, entry.name), entry);
        if (known.isValid())
            entry.modified = known;
        return known.isValid();
    };
    throughputTimer.start();
    lastBytes = 0;
    connect(client.get(), &FtpClient::transferProgress, this, &MirrorWorker::onTransferProgress);

    emit statusChanged(ConnectionStatus::Connecting, QString());
    const bool loggedIn = client->connectAndLogin(host, port, user, password);
    reportCertificate(*client);
    if (!loggedIn) {
        result.message = client->lastError();
        emit statusChanged(ConnectionStatus::Error, result.message);
        client->close();
        client.reset();
        // A stop that arrives while connecting is still a stop, not a failure.
        result.stopped = stopRequested();
        if (result.stopped)
            result.message = tr("Stopped at your request.");
        endRun();
        return;
    }
    emit statusChanged(ConnectionStatus::Connected, QString());

    const bool walkResult = mirrorDirectory(remoteDir, localDir, 0);
    finishRun(walkResult, runTimer.elapsed());
}

void MirrorWorker::failBeforeConnecting(const QString &message)
{
    result.message = message;
    emit log(result.message, LogLevel::Error);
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
    if (!listingMemory.save())
        emit log(tr("Cannot keep the file times for the next run."), LogLevel::Protocol);
    client->close();
    client.reset();
    emit throughput(0.0);

    const bool clean = result.failed == 0 && walkResult;
    emit statusChanged(clean ? ConnectionStatus::Idle : ConnectionStatus::Error, result.message);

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

    emit log(tr("Finished in %1 s - %2 downloaded, %3 up to date, %4 deleted, %5 failed (%6 KB).")
                 .arg(QString::number(runMs / 1000.0, 'f', 1), QString::number(result.downloaded),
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
    std::unique_ptr<FtpClient> tester = makeClient(config);

    emit statusChanged(ConnectionStatus::Connecting, QString());
    const bool loggedIn = tester->connectAndLogin(config.host, config.port, config.user, config.password);
    reportCertificate(*tester);
    if (!loggedIn) {
        emit statusChanged(ConnectionStatus::Error, tester->lastError());
        emit testFinished(false, tester->lastError());
        return;
    }
    emit statusChanged(ConnectionStatus::Connected, QString());

    QList<RemoteEntry> entries;
    if (!tester->listDirectory(config.remoteDir, entries)) {
        tester->close();
        emit statusChanged(ConnectionStatus::Error, tester->lastError());
        emit testFinished(false, tester->lastError());
        return;
    }

    const QString mode = tester->hasMlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST");
    tester->close();
    emit statusChanged(ConnectionStatus::Idle, QString());
    const QString connected = config.useTls ? tr("Connected over FTPS.") : tr("Connected.");
    emit testFinished(true, tr("%1 '%2' contains %3 item(s). Listing mode: %4.")
                                .arg(connected, config.remoteDir, QString::number(entries.size()), mode));
}

void MirrorWorker::onTransferProgress(qint64 received, qint64 total)
{
    emit progress(QString(), received, total);

    const qint64 elapsed = throughputTimer.elapsed();
    if (elapsed < kRateSampleMs)
        return;
    const qint64 delta = received - lastBytes;
    if (delta >= 0)
        emit throughput(double(delta) * 1000.0 / double(elapsed));
    lastBytes = received;
    throughputTimer.restart();
}

void MirrorWorker::reportFileRate(qint64 size)
{
    if (size < 0)
        return;
    const qint64 ms = fileTimer.elapsed();
    if (ms > 99)
        emit throughput(double(size) * 1000.0 / double(ms));
    else if (size > 65535)
        emit throughput(double(size) * 1000.0 / double(ms > 1 ? ms : 1));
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

MirrorWorker::DownloadOutcome MirrorWorker::downloadFile(const RemoteEntry &listed, const QString &remoteFolder,
                                                         const QString &remotePath, const QString &localPath,
                                                         const QString &reason)
{
    emit progress(listed.name, 0, listed.size);
    emit statusChanged(ConnectionStatus::Transferring, listed.name);
    emit log(tr("Downloading %1 (%2)").arg(remotePath, reason), LogLevel::Info);

    lastBytes = 0;
    throughputTimer.restart();
    fileTimer.restart();

    RemoteEntry entry = listed;
    const bool done = withRecovery(
        [&] { return client->download(remotePath, localPath, entry.size, entry.modified); },
        // The file may have changed while we were away: what the server says
        // now decides whether the partial download can be resumed.
        [&] { return freshEntry(remoteFolder, entry); });
    if (done) {
        ++result.downloaded;
        if (entry.size > 0)
            result.bytes += entry.size;
        reportFileRate(entry.size);
        return DownloadOutcome::Done;
    }
    if (stopRequested())
        return DownloadOutcome::FailedStop;

    emit log(tr("Failed: %1 (%2)").arg(remotePath, client->lastError()), LogLevel::Error);
    ++result.failed;
    if (client->isConnected())
        return DownloadOutcome::FailedContinue;
    result.message = client->lastError();
    return DownloadOutcome::FailedStop;
}

bool MirrorWorker::freshEntry(const QString &remoteFolder, RemoteEntry &entry)
{
    QList<RemoteEntry> entries;
    if (!listWithRecovery(remoteFolder, entries))
        return false;
    for (const RemoteEntry &fresh : qAsConst(entries)) {
        if (fresh.name == entry.name && !fresh.isDir && !fresh.isLink) {
            entry = fresh;
            return true;
        }
    }
    client->setError(tr("'%1' is no longer on the server").arg(entry.name));
    return false;
}

bool MirrorWorker::listWithRecovery(const QString &remoteFolder, QList<RemoteEntry> &entries)
{
    return withRecovery([&] { return client->listDirectory(remoteFolder, entries); });
}

bool MirrorWorker::withRecovery(const std::function<bool()> &step, const std::function<bool()> &beforeRetry)
{
    for (int attempt = 1;; ++attempt) {
        if (step())
            return true;
        if (stopRequested() || attempt >= kAttemptsPerStep || !recoverSession())
            return false;
        if (beforeRetry && !beforeRetry())
            return false;
    }
}

bool MirrorWorker::recoverSession()
{
    // Only a lost session is worth a new one: a refusal or a local failure
    // would come back the same.
    if (client->isConnected() || stopRequested())
        return false;
    const QString reason = client->lastError();
    for (int attempt = 0; attempt < reconnectPausesMs.size(); ++attempt) {
        const int pauseMs = reconnectPausesMs.at(attempt);
        emit log(tr("Connection lost (%1). Reconnecting in %2 s, attempt %3 of %4.")
                     .arg(reason, QString::number(pauseMs / 1000.0, 'g', 3), QString::number(attempt + 1),
                          QString::number(reconnectPausesMs.size())),
                 LogLevel::Warning);
        if (!pauseUnlessStopped(pauseMs))
            return false;
        emit statusChanged(ConnectionStatus::Connecting, QString());
        if (client->connectAndLogin(host, port, user, password)) {
            emit statusChanged(ConnectionStatus::Connected, QString());
            emit log(tr("Reconnected to %1.").arg(host), LogLevel::Warning);
            return true;
        }
        if (stopRequested() || client->loginRefused)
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
        emit log(tr("Maximum depth reached, skipping '%1'.").arg(remoteFolder), LogLevel::Warning);
        return true;
    }
    if (!QFileInfo::exists(localFolder) && !QDir().mkpath(localFolder)) {
        emit log(tr("Cannot create '%1'.").arg(localFolder), LogLevel::Error);
        ++result.failed;
        return false;
    }

    QList<RemoteEntry> entries;
    // Taken before the listing: a time remembered is only trusted when it lay
    // well before this moment.
    const QDateTime listedAt = QDateTime::currentDateTimeUtc();
    if (!listWithRecovery(remoteFolder, entries)) {
        emit log(tr("Cannot list '%1': %2").arg(remoteFolder, client->lastError()), LogLevel::Error);
        result.message = client->lastError();
        ++result.failed;
        return false;
    }
    if (!client->hasMlsd && client->hasMdtm) {
        for (const RemoteEntry &entry : qAsConst(entries)) {
            if (isSafeRemoteName(entry.name))
                listingMemory.remember(remoteChildPath(remoteFolder, entry.name), entry, listedAt);
        }
    }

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
            emit log(tr("Skipping unsafe remote name '%1'.").arg(printableName(entry.name)),
                     LogLevel::Warning);
            continue;
        }
        if (isExcluded(entry.name)) {
            emit log(tr("Excluded: %1").arg(entry.name), LogLevel::Protocol);
            continue;
        }
        if (entry.isLink) {
            emit log(tr("Skipping symlink '%1'.").arg(entry.name), LogLevel::Warning);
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
                emit log(tr("Cannot mirror into '%1': it is a symbolic link.").arg(localChild),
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
        switch (downloadFile(entry, remoteFolder, remoteChild, localChild, reason)) {
        case DownloadOutcome::Done:
            break;
        case DownloadOutcome::FailedContinue:
            answer = false;
            break;
        case DownloadOutcome::FailedStop:
            return false;
        }
    }

    if (deleteExtraneous && !stopRequested())
        pruneLocal(localFolder, remoteFiles, remoteDirs);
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
            emit log(tr("Removed the leftover temporary file %1").arg(info.absoluteFilePath()),
                     LogLevel::Info);
        else
            emit log(tr("Cannot remove the leftover temporary file %1").arg(info.absoluteFilePath()),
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
            if (QDir(path).removeRecursively()) {
                ++result.deleted;
                emit log(tr("Deleted folder %1").arg(path), LogLevel::Info);
            } else {
                emit log(tr("Cannot delete folder %1").arg(path), LogLevel::Warning);
            }
            continue;
        }

        // Files, and links of any kind: a link is removed as a link and
        // whatever it points at is never touched.
        if (remoteFiles.contains(name) || (isLink && remoteDirs.contains(name)))
            continue;
        if (QFile::remove(path)) {
            ++result.deleted;
            emit log(tr("Deleted %1").arg(path), LogLevel::Info);
        } else {
            emit log(tr("Cannot delete %1").arg(path), LogLevel::Warning);
        }
    }
}
