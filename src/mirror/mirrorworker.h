#pragma once

#include "ftp/certificatedetails.h"
#include "ftp/remoteentry.h"
#include "mirror/listingmemory.h"
#include "mirror/mirrorresult.h"
#include "model/connectionstatus.h"
#include "model/loglevel.h"
#include "model/mirrorconfig.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

class FtpClient;
class RateLimiter;
class LocalFolderLock;

// Performs one job at a time on the worker thread: a mirror run or a
// connection test. Each slot blocks until it is done and reports through
// queued signals. Only requestStop() may be called from another thread.
class MirrorWorker : public QObject
{
    Q_OBJECT

public:
    explicit MirrorWorker(QObject *parent = nullptr);
    ~MirrorWorker() override;

    // Every run has an id, given by the caller of runSync() or testConnection()
    // (ids only grow) or, when it gives 0, the next one after the last.
    static constexpr quint64 kEveryRun = std::numeric_limits<quint64>::max();
    // Stops the run with this id, also when it has been handed over but not
    // started yet: such a stop is never lost. kEveryRun stops every run from
    // now on. A stop of a run that has ended has no effect on later ones.
    void requestStop(quint64 runId);
    // Stops the run in progress, or the one that started last.
    void requestStop();
    // The pauses before each attempt to reconnect after a lost session;
    // tests shorten them. Call before a run, on the worker's thread or before
    // the worker is moved to it.
    void setReconnectPauses(const QList<int> &pausesMs);

signals:
    void log(QString message, LogLevel level);
    void progress(QString currentFile, qint64 done, qint64 total);
    void finished(MirrorResult result);
    void statusChanged(ConnectionStatus status, QString detail);
    void throughput(double bytesPerSecond);
    void testFinished(bool ok, QString message);
    // The server's certificate was taken on first use: the job may store it.
    void certificateTrusted(QString sha256);
    // Nobody vouches for the server's certificate and the run asked the user
    // to decide: it ended before logging in.
    void certificateNeedsDecision(CertificateDetails certificate);

public slots:
    void runSync(MirrorConfig config, quint64 runId = 0);
    void testConnection(MirrorConfig config, quint64 runId = 0);

private:
    void takeConfig(const MirrorConfig &config);
    std::unique_ptr<FtpClient> makeClient(const MirrorConfig &config);
    void reportCertificate(const FtpClient &ftp);
    void finishRun(bool walkResult, qint64 runMs);
    void failBeforeConnecting(const QString &message);
    void endRun();

    bool mirrorDirectory(const QString &remoteDir, const QString &localDir, int depth);
    bool isExcluded(const QString &name) const;
    bool isUpToDate(const RemoteEntry &entry, const QString &localPath, QString *reason) const;
    enum class DownloadOutcome { Done, FailedContinue, FailedStop };
    DownloadOutcome downloadFile(const RemoteEntry &listed, const QString &remoteFolder, const QString &remotePath,
                                 const QString &localPath, const QString &reason);
    bool freshEntry(const QString &remoteFolder, RemoteEntry &entry);
    bool listWithRecovery(const QString &remoteFolder, QList<RemoteEntry> &entries);
    // Tries a step of the walk; when the session was lost, makes a new one,
    // runs beforeRetry (which may refresh what the step works on) and tries
    // again, at most a few times in all.
    bool withRecovery(const std::function<bool()> &step, const std::function<bool()> &beforeRetry = {});
    bool recoverSession();
    bool pauseUnlessStopped(int ms);
    void reportFileRate(qint64 size);
    void removeStaleTemporaryFiles(const QString &localFolder, const QList<RemoteEntry> &entries);
    void pruneLocal(const QString &localDir, const QSet<QString> &remoteFiles, const QSet<QString> &remoteDirs);
    void onTransferProgress(qint64 received, qint64 total);
    bool stopRequested() const;

    // The job's settings, copied at the start of every run.
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    bool useTls = false;
    int timeoutMs = 30000;
    QString remoteDir;
    QString localDir;
    SyncMode syncMode = SyncMode::NewAndChanged;
    CompareBy compareBy = CompareBy::SizeAndTime;
    bool deleteExtraneous = false;
    bool recursive = true;
    QStringList excludes;
    QList<QRegularExpression> excludePatterns; // compiled once per run
    QDateTime latestCredibleTime;              // server times after this count as unknown

    QList<int> reconnectPausesMs = {2000, 5000, 15000};
    std::unique_ptr<FtpClient> client;
    std::unique_ptr<LocalFolderLock> folderLock; // held for the whole of a run
    ListingMemory listingMemory;                 // file times a LIST server gave, between runs
    std::shared_ptr<RateLimiter> rateLimiter;    // the job's bandwidth limit, one for the run; null: none
    MirrorResult result;
    QElapsedTimer throughputTimer;
    QElapsedTimer fileTimer;
    qint64 lastBytes = 0;
    void beginRun(quint64 runId);

    // Runs up to this id are to stop; the current run's id. Both grow only.
    std::atomic<quint64> stoppedUpTo{0};
    std::atomic<quint64> currentRun{0};
};
