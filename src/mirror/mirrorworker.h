#pragma once

#include "ftp/certificatedetails.h"
#include "ftp/remoteentry.h"
#include "mirror/downloadqueue.h"
#include "mirror/listingmemory.h"
#include "mirror/mirrorresult.h"
#include "mirror/plannedchange.h"
#include "mirror/transferboard.h"
#include "mirror/workerthread.h"
#include "model/connectionstatus.h"
#include "model/loglevel.h"
#include "model/mirrorconfig.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class FtpClient;
class RateLimiter;
class LocalFolderLock;

// Performs one job at a time on the worker thread: a mirror run or a
// connection test. Each slot blocks until it is done and reports through
// signals. A run walks the server's tree on one connection and downloads
// over up to parallelDownloads connections, each of the others on a thread
// of its own; its signals may therefore come from those threads too, one at
// a time. Only requestStop() may be called from another thread.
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
    // A dry run found a change a run would make; sent in the order a run
    // would make them (each folder's deletions after its downloads).
    void planned(PlannedChange change);

public slots:
    void runSync(MirrorConfig config, quint64 runId = 0);
    // A dry run: walks the server's tree and decides exactly as runSync
    // would, but downloads, writes and deletes nothing; what a run would
    // change comes as planned() signals, the counts in the result.
    void planSync(MirrorConfig config, quint64 runId = 0);
    void testConnection(MirrorConfig config, quint64 runId = 0);

private:
    enum class DownloadOutcome { Done, FailedContinue, FailedStop };
    // A folder whose pruning waits for its downloads to end.
    struct PendingPrune
    {
        int folder = 0;
        QString localFolder;
        QSet<QString> remoteFiles;
        QSet<QString> remoteDirs;
    };

    void run(const MirrorConfig &config, quint64 runId, bool dry);
    void takeConfig(const MirrorConfig &config);
    void plan(const PlannedChange &change);
    // A client for the run's connection number `connection` (0 walks the
    // tree and downloads; the others only download), made on the thread
    // that uses it.
    std::unique_ptr<FtpClient> makeClient(const MirrorConfig &config, int connection);
    void reportCertificate(const FtpClient &ftp);
    void finishRun(bool walkResult, qint64 runMs);
    void failBeforeConnecting(const QString &message);
    void endRun();

    // Signals of a run may come from any of its connections' threads: they
    // go out one at a time, in the order they were made.
    void say(const QString &message, LogLevel level);
    void showStatus(ConnectionStatus status, const QString &detail);
    void showRate(double bytesPerSecond);
    void fileStarted(int connection, const RemoteEntry &entry);
    void fileEnded(int connection);
    void onTransferProgress(int connection, qint64 received, qint64 total);

    bool mirrorDirectory(const QString &remoteDir, const QString &localDir, int depth);
    bool isExcluded(const QString &name) const;
    bool isUpToDate(const RemoteEntry &entry, const QString &localPath, QString *reason) const;

    // Downloads one file over the connection; counts nothing (see
    // downloadHere and the download connections' reports).
    DownloadOutcome downloadFile(FtpClient &ftp, int connection, const DownloadTask &task);
    // Downloads on the walk's own connection and counts the result; false
    // when the run cannot go on.
    bool downloadHere(DownloadTask task);
    static DownloadReport reportOf(const DownloadTask &task, DownloadOutcome outcome);
    // Hands a file to the download connections; the walk downloads itself
    // while more are waiting than they can take. False when the run cannot
    // go on.
    bool queueDownload(DownloadTask task);
    int backlogLimit() const;
    // A download connection lost beyond recovery; not told after a stop.
    void tellConnectionEnded(const FtpClient &ftp);
    // Download connections logging in or logged in, besides the walk's.
    int otherConnections() const;
    void startConnectionIfUseful();
    // The body of a download connection's thread.
    void runDownloadConnection(int connection);
    // A download connection's login ended; a refusal is told once.
    void loginSettled(const FtpClient &ftp, bool loggedIn);
    // After the walk: downloads what is left, together with the other
    // connections, until every file has ended. False when the run cannot
    // go on.
    bool finishDownloads();
    // On an MLSD server the other connections list the subfolders the walk
    // will reach, while it works on; it waits for a listing in progress and
    // lists the others itself, so the walk keeps its order.
    void requestListingsAhead(const QString &remoteFolder, const QString &localFolder,
                              const QList<RemoteEntry> &entries);
    void forgetFolderAhead(const QString &remoteFolder);
    void stopDownloadConnections();
    void countReports();
    // Counts what the connections finished and prunes the folders that no
    // longer wait for any download.
    void collectReports();
    void pruneFinishedFolders();

    bool freshEntry(FtpClient &ftp, const QString &remoteFolder, RemoteEntry &entry);
    bool listWithRecovery(FtpClient &ftp, const QString &remoteFolder, QList<RemoteEntry> &entries);
    // Tries a step of the walk; when the session was lost, makes a new one,
    // runs beforeRetry (which may refresh what the step works on) and tries
    // again, at most a few times in all.
    bool withRecovery(FtpClient &ftp, int connection, const std::function<bool()> &step,
                      const std::function<bool()> &beforeRetry = {});
    bool recoverSession(FtpClient &ftp, int connection);
    bool pauseUnlessStopped(int ms);
    void removeStaleTemporaryFiles(const QString &localFolder, const QList<RemoteEntry> &entries);
    void pruneLocal(const QString &localDir, const QSet<QString> &remoteFiles, const QSet<QString> &remoteDirs);
    bool stopRequested() const;
    // Whether the connections should end what they do: a stop, or the run
    // ending for another reason.
    bool cancelled() const;

    // The job's settings, copied at the start of every run.
    MirrorConfig runConfig;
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
    bool dryRun = false; // decide, change nothing
    int parallelDownloads = 1;
    QStringList excludes;
    QList<QRegularExpression> excludePatterns; // compiled once per run
    QDateTime latestCredibleTime;              // server times after this count as unknown

    QList<int> reconnectPausesMs = {2000, 5000, 15000};
    std::unique_ptr<FtpClient> client; // the walk's connection
    std::unique_ptr<LocalFolderLock> folderLock; // held for the whole of a run
    ListingMemory listingMemory;                 // file times a LIST server gave, between runs
    std::shared_ptr<RateLimiter> rateLimiter;    // the job's bandwidth limit, one for the run; null: none
    MirrorResult result;

    // The connections that download beside the walk's, each on a thread of
    // its own, and what they share with it.
    DownloadQueue downloads;
    std::vector<std::unique_ptr<WorkerThread>> connectionThreads;
    std::atomic<bool> noMoreConnections{false}; // the server refused one: no more are tried
    struct Logins
    {
        mutable std::mutex mutex;
        int pending = 0; // download connections logging in
        int working = 0; // download connections logged in and not ended
        QString refusal; // why the first that could not log in could not
        bool told = false;
        void reset()
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = working = 0;
            refusal.clear();
            told = false;
        }
    };
    Logins logins;
    CertificateTrust connectionTrust; // what the others require: the certificate the walk's connection saw
    QList<PendingPrune> pendingPrunes;
    std::deque<QString> foldersAhead; // in walk order, not yet asked of the other connections
    int foldersListed = 0;

    std::mutex signalMutex;
    TransferBoard board;

    void beginRun(quint64 runId);

    // Runs up to this id are to stop; the current run's id. Both grow only.
    std::atomic<quint64> stoppedUpTo{0};
    std::atomic<quint64> currentRun{0};
};
