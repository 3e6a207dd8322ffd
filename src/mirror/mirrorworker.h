#pragma once

#include "mirror/listingmemory.h"
#include "mirror/sessionfactory.h"
#include "model/certificatedetails.h"
#include "model/connectionstatus.h"
#include "model/loglevel.h"
#include "model/mirrorconfig.h"
#include "model/mirrorresult.h"
#include "model/plannedchange.h"
#include "model/runprogress.h"
#include "model/testoutcome.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

class LocalFolderLock;
class RemoteSession;
class RunEvents;
class RunReport;

// Performs one job at a time on the worker thread: a mirror run, a dry run
// or a connection test. Each slot blocks until it is done and reports
// through signals. A run walks the server's tree on one session
// (MirrorWalk) and downloads over up to parallelDownloads sessions
// (DownloadPool), each of the others on a thread of its own; its signals may
// therefore come from those threads too, one at a time. Only requestStop()
// may be called from another thread.
class MirrorWorker : public QObject
{
    Q_OBJECT

public:
    explicit MirrorWorker(QObject *parent = nullptr);
    ~MirrorWorker() override;

    // Every run has an id, given by the caller of runSync() or testConnection()
    // (ids only grow) or, when it gives 0, the next one after the last.
    static constexpr quint64 kEveryRun = std::numeric_limits<quint64>::max();
    // Stops the run with this id and no other, also when it has been handed
    // over but not started yet: such a stop is never lost. kEveryRun stops
    // every run from now on. A stop of a run that has ended has no effect on
    // later ones.
    void requestStop(quint64 runId);
    // Stops the run in progress, or the one that started last.
    void requestStop();
    // The pauses before each attempt to reconnect after a lost session;
    // tests shorten them. Call before a run, on the worker's thread or before
    // the worker is moved to it.
    void setReconnectPauses(const QList<int> &pausesMs);
    // How sessions are made; the protocols' own by default. Tests give an
    // in-memory server. Call before a run, as setReconnectPauses.
    void setSessionFactory(SessionFactory factory);

signals:
    void log(QString message, LogLevel level);
    void progress(QString currentFile, qint64 done, qint64 total);
    // How far the run has come of what its walk decided to download.
    void runProgress(RunProgress progress);
    // Every answer carries the id of the run, test or dry run it belongs to.
    void finished(MirrorResult result, quint64 runId);
    void statusChanged(ConnectionStatus status, QString detail);
    void throughput(double bytesPerSecond);
    void testFinished(TestOutcome outcome, quint64 runId);
    // The server's certificate was taken on first use: the job may store it.
    void certificateTrusted(QString sha256, quint64 runId);
    // Nobody vouches for the server's certificate and the run asked the user
    // to decide: it ended before logging in.
    void certificateNeedsDecision(CertificateDetails certificate, quint64 runId);
    // A dry run found a change a run would make; sent in the order a run
    // would make them (each folder's deletions after its downloads).
    void planned(PlannedChange change, quint64 runId);

public slots:
    void runSync(MirrorConfig config, quint64 runId = 0);
    // A dry run: walks the server's tree and decides exactly as runSync
    // would, but downloads, writes and deletes nothing; what a run would
    // change comes as planned() signals, the counts in the result.
    void planSync(MirrorConfig config, quint64 runId = 0);
    void testConnection(MirrorConfig config, quint64 runId = 0);

private:
    void run(const MirrorConfig &config, quint64 runId, bool dry);
    // What must hold before a run connects: the folder is a full path, no
    // other run holds it, it can be created and it leads where it led.
    // False, with the result sent, when the run cannot start.
    bool mayStart(const MirrorConfig &config, bool dry, RunReport &report);
    bool localFolderStaysPut(const MirrorConfig &config, bool dry, RunReport &report);
    // Logs in on the walk's session; false, with the reason in the report,
    // when it could not (a stop while connecting is still a stop).
    bool logIn(RemoteSession &session, const MirrorConfig &config, RunReport &report);
    MirrorResult walkAndFinish(const MirrorConfig &config, bool dry, RemoteSession &session, RunReport &report);
    std::unique_ptr<RemoteSession> makeSession(const MirrorConfig &config, int connection);
    void reportCertificate(const RemoteSession &session, const MirrorConfig &config);
    void timeDiscarded(const QString &message);
    void failBeforeConnecting(RunReport &report, const QString &message);
    void endRun(const MirrorResult &result);
    bool stopRequested() const;
    // A stop, or the run's downloads ending for another reason.
    bool cancelled() const;
    void beginRun(quint64 runId);

    SessionFactory m_sessionFactory;
    QList<int> m_reconnectPausesMs = {2000, 5000, 15000};
    std::unique_ptr<RunEvents> m_events;
    std::unique_ptr<LocalFolderLock> m_folderLock; // held for the whole of a run
    ListingMemory m_listingMemory;                 // file times a server gave, between runs
    std::shared_ptr<class RateLimiter> m_rateLimiter; // the job's bandwidth limit, one for the run; null: none
    std::shared_ptr<class LeftoverDownloads> m_leftovers; // the run's, shared by its walk and its sessions
    CertificateTrust m_othersTrust; // what the other sessions require: the certificate the walk's session saw
    std::atomic<class DownloadPool *> m_pool{nullptr}; // the run's, while it walks and downloads
    std::atomic<bool> m_toldTimeDiscarded{false};

    // The ids of runs to stop that have not begun or are in progress; the
    // current run's id, which only grows; whether it is to stop (read in
    // every wait of every session, so kept apart from the set).
    std::mutex m_stopMutex;
    std::set<quint64> m_stopsAhead;
    bool m_stopEveryRun = false;
    std::atomic<quint64> m_currentRun{0};
    std::atomic<bool> m_currentStopped{false};
};
