#pragma once

#include "engine/jobrunstate.h"
#include "engine/jobstore.h"
#include "engine/scheduler.h"
#include "engine/runrecord.h"
#include "model/certificatedetails.h"
#include "model/mirrorresult.h"
#include "model/plannedchange.h"
#include "model/runprogress.h"
#include "model/connectionstatus.h"
#include "model/loglevel.h"
#include "model/mirrorconfig.h"
#include "model/mirrorjob.h"
#include "model/testoutcome.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class PasswordSource;
class MirrorWorker;
class RunHistory;
class WorkerThread;

// The run-time side of the jobs, for the window and for programs without one.
// It puts together the job store (the list and its file, shared with other
// processes), the scheduler (AUTO, due times, the claim on the schedules) and
// the run dispatcher it is itself: the queue, the one run at a time on the
// worker thread, stop, connection tests and dry runs, each handed over under
// a run id its results come back with, and the run history. Every command
// names its job by id.
//
// Results land on the job a run belongs to, whatever happened to the list
// meanwhile: a run goes on with the settings it started with, and the result
// of a removed job's run is discarded.
class RunEngine : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Where a job's local folder led at its last run, and where it leads now
    // (links resolved).
    struct FolderPlaces
    {
        QString remembered; // empty: nothing remembered
        QString now;
    };

    // `settings` must outlive the engine; its jobs are given ids where they
    // lack them. The owner keeps the options; the job list is the engine's.
    explicit RunEngine(AppSettings &settings, QObject *parent = nullptr);
    // Stops the run in progress and ends the worker's thread, waiting as long
    // as that takes.
    ~RunEngine() override;

    // The local time AUTO mode and the results go by; the system clock when
    // empty. For tests.
    void setClock(Clock clock);
    QDateTime now() const;

    // Opens the run history (logging any trouble: it is never a reason not to
    // start) and takes each job's last run from it. False when no history can
    // be kept: the runs of this engine's life are then kept in memory only.
    bool openHistory(const QString &path);
    bool hasHistory() const { return m_history != nullptr; }
    // A job's runs, newest first (at most `limit`); empty without a history.
    QList<RunRecord> runsOf(const QString &jobId, int limit) const;
    // Runs that finished at `since` or later, oldest first.
    QList<RunRecord> runsFinishedSince(const QDateTime &since) const;
    // The job's last finished run, as the history (or, without one, this
    // engine) knows it; where that knows nothing newer, the result an earlier
    // version left in the settings file. Empty when the job never ran or is
    // unknown.
    std::optional<RunRecord> lastRun(const QString &jobId) const;

    // The settings the job list belongs to, for reading.
    const AppSettings &settings() const { return m_store->settings(); }

    // The job list, in the order the user keeps it.
    const QList<MirrorJob> &jobs() const;
    int indexOf(const QString &jobId) const;
    // The job with this id, or null; the pointer lasts until the next change.
    const MirrorJob *job(const QString &jobId) const;

    // Adds the job under a unique name and a new id when it has none; returns
    // its id.
    QString addJob(MirrorJob job);
    // Takes what the user sets from `edited` for the job with its id; the last
    // result stays. With `asOpened`, the job as the editor was given it, only
    // what differs from it is taken: what another process changed meanwhile
    // and the user did not stays. The job's next run takes its local folder where it leads
    // then (see acceptLocalFolder()). A run in progress goes on as it started.
    // False when the job is gone.
    bool updateJob(const MirrorJob &edited, const MirrorJob *asOpened = nullptr);
    // A copy under a new id and name, never run; returns its id or "".
    QString duplicateJob(const QString &jobId);
    // Removes the job: out of the queue, its run stopped with its result
    // discarded, its history forgotten. Commands that save take the id by
    // value: a save replaces the list a caller's reference may point into.
    bool removeJob(QString jobId);
    bool setJobEnabled(QString jobId, bool enabled);

    // Queues the job; it starts at once when nothing runs. False when the job
    // is unknown, already queued or running, or cannot run (then logged).
    bool runJob(const QString &jobId, bool byHand = true);
    // Queues every enabled job in list order; returns how many were queued.
    int runAll();
    // Takes a queued job out of the queue or stops its run. The stop holds
    // even when the run has only been handed to the worker.
    void stopJob(const QString &jobId);
    // Empties the queue and stops the run in progress.
    void stopAll();
    // Logs in and lists the job's remote folder without transferring
    // anything; the answer comes as testFinished(). False with the reason
    // when the job cannot be tested now.
    bool testJob(const QString &jobId, QString *problem = nullptr);

    // A dry run of the job: walks and decides as a run would, changing
    // nothing; what a run would change comes as planned(), the end as
    // previewFinished(). It does not wait in the queue and leaves no trace in
    // the job's results or history. Tests and dry runs go on beside a run of
    // another job; a queued run waits for the dry run's end, which holds the
    // local folder. False with the reason when the job cannot be previewed
    // now.
    bool previewJob(const QString &jobId, QString *problem = nullptr);
    // The same for a job as it is being edited, saved or not; its id may be
    // empty (a new job), and the signals then carry an empty id.
    bool previewEditedJob(const MirrorJob &edited, QString *problem = nullptr);
    bool isPreviewing() const { return m_previewing; }
    void stopPreview();

    // Unattended (a command line, a service): nobody is there to judge a
    // certificate nobody vouches for, so every run, test and preview trusts
    // it on first use and the job keeps it, as scheduled runs do.
    void setUnattended(bool unattended) { m_unattended = unattended; }
    // How a run meets a certificate nobody vouches for, whoever started it;
    // unset: as setUnattended() says.
    void setUnknownCertificates(std::optional<UnknownCertificate> policy) { m_unknownCertificates = policy; }
    // Nothing is written to the settings file, not even a certificate
    // trusted on first use: for commands that only read.
    void setSettingsReadOnly(bool readOnly);

    // Forgets where the job's local folder led at its last run, so that its
    // next run mirrors into the folder where the path leads then instead of
    // failing with FailureCause::LocalFolderMoved. False when the job is gone
    // or the remembered place cannot be forgotten.
    bool acceptLocalFolder(const QString &jobId);
    // For asking about a run that ended with FailureCause::LocalFolderMoved.
    FolderPlaces localFolderPlaces(const QString &jobId) const;

    // Stores the certificate the user chose to trust with the job; its next
    // runs accept that certificate. False when the job is gone or the
    // fingerprint is not one.
    bool trustCertificate(QString jobId, const QString &sha256);
    // The user's answer about the certificate or host key a run by hand
    // met (certificateDecisionNeeded() with wasTest false). Until it comes,
    // the run's result is held: nothing in the history, no runFinished(),
    // and runState() says awaitingAnswer. Trusting pins it with the job and
    // runs the job again at once; refusing lands the held result as the
    // failure it is. False when no run of the job waits for an answer.
    bool trustAwaitedCertificate(QString jobId);
    bool refuseAwaitedCertificate(QString jobId);

    // How this process is named to other processes that find the schedules
    // taken ("the Skerrypull window", "the background service").
    void setScheduleOwnerName(const QString &who);
    // Claims the schedules of the settings file without switching AUTO on,
    // for a service that waits for its first job. False with `problem` when
    // another process runs them.
    bool claimSchedules(QString *problem = nullptr);
    bool ownsSchedules() const;
    // Switches AUTO mode: on claims the schedules of the settings file for
    // this process and arms every enabled job that can run; off disarms
    // them all, gives the schedules up and says so. Switching on is refused
    // (false, with the reason in `refusal` and `problem`) without any job or
    // while another process runs the schedules.
    bool setAuto(bool on, QString *problem = nullptr, Scheduler::Refusal *refusal = nullptr);
    bool isAuto() const;
    // Queues the armed jobs that are due; once a second while AUTO is on.
    void tick();

    // Takes other processes' saves of the settings file as they come (see
    // reloadSettings()); `settleMs` is for tests.
    void watchSettingsFile(int settleMs = -1);

    JobRunState runState(const QString &jobId) const;
    bool isRunning() const { return m_running; }
    // The running job's id; empty when nothing runs or its job was removed.
    QString runningJobId() const { return m_runningId; }
    // Whether the run in progress was started by hand rather than by AUTO.
    bool runningByHand() const { return m_running && m_runningByHand; }
    int queuedCount() const { return int(m_queue.size()); }
    bool isTesting() const { return !m_testingId.isEmpty(); }
    // The armed enabled job due first, or "".
    QString nextDueJobId() const;

    // Loads the settings file again after another process saved it, and
    // takes its job list: new jobs are added, removed ones leave the queue
    // and the schedule (a run of theirs is stopped and its result
    // discarded), edited ones run with their new settings from their next
    // run on, and a changed schedule counts from now. Runs' results not yet
    // in the file come from the history. Returns false, keeping the
    // jobs as they are, when the file cannot be read.
    bool reloadSettings();

    // Saves the owner's options (and any change of the jobs not saved yet)
    // into the settings file as other processes left it.
    void saveSettings();

    // Logs what the settings store met since it was last asked: keyring
    // trouble, and once per engine that passwords are kept obfuscated in the
    // settings file because no keyring answered.
    void reportSettingsStore();

    // Ends the worker before the program exits: empties the queue, stops the
    // run and waits for the thread's end (a stop is seen within about a
    // second), then records the run's result. `whileWaiting` is called once
    // when the stop takes longer than a moment. No events are handled
    // meanwhile.
    void shutDown(const std::function<void()> &whileWaiting = {});

signals:
    void log(const QString &message, LogLevel level);
    void jobListChanged();
    // A job's fields or run state changed.
    void jobChanged(const QString &jobId);
    void autoChanged(bool on);
    void runStarted(const QString &jobId);
    // A run's result, after it has landed on its job (not sent for removed jobs).
    void runFinished(const QString &jobId, const MirrorResult &result);
    // Any run ended, also one whose job was removed; the queue goes on after.
    void runEnded();
    void queueChanged();
    void progress(const QString &file, qint64 done, qint64 total);
    // The run's downloads of what its walk decided (never sent for a dry run).
    void runProgress(const RunProgress &progress);
    void connectionStatus(ConnectionStatus status, const QString &detail);
    void throughput(double bytesPerSecond);
    void testFinished(const QString &jobId, const TestOutcome &outcome);
    void planned(const QString &jobId, const PlannedChange &change);
    void previewFinished(const QString &jobId, const MirrorResult &result);
    // A run or test started by hand met a certificate nobody vouches for and
    // ended before logging in. For a test it comes before its result, and
    // whoever asks the user calls trustCertificate() and tests again; a run
    // waits for trustAwaitedCertificate() or refuseAwaitedCertificate().
    void certificateDecisionNeeded(const QString &jobId, const CertificateDetails &certificate, bool wasTest);
    void ticked();

private:
    struct QueuedRun
    {
        QString jobId;
        bool byHand = false;
    };

    enum class Operation { Run, Test, Preview };

    // What the worker was given under a run id.
    struct HandedOver
    {
        QString jobId;
        Operation operation = Operation::Run;
        CertificateDetails undecidedCertificate; // nobody vouched for it; the user decides
    };

    void startWorker();
    void connectWorker(MirrorWorker *worker);
    void onChangedElsewhere(const JobStore::Change &change);
    void onPreviewFinished(const QString &jobId, const MirrorResult &result, const HandedOver &handed);
    bool canStartAside(const QString &jobId, QString *problem) const;
    void startNext();
    void startRun(const QueuedRun &next, const MirrorJob &target);
    void tellWaitingForPassword(const MirrorJob &waiting);
    static QString passwordOnItsWay(const MirrorJob &waiting);
    void onPasswordsArrived();
    void onWorkerFinished(const MirrorResult &result, quint64 runId);
    void onTestFinished(const TestOutcome &outcome, quint64 runId);
    void onCertificateTrusted(const QString &sha256, quint64 runId);
    void onDue(const QString &jobId);
    quint64 handOver(const QString &jobId, MirrorConfig config, bool byHand, Operation operation,
                     const PasswordSource &password);
    // Where the worker keeps a job's file times between runs.
    static QString listingMemoryFile(const QString &jobId);
    // Where a job keeps the place its local folder led to (see LocalFolderAnchor).
    static QString localFolderMemoryFile(const QString &jobId);
    // The last run of every job as the history has it, where this engine
    // knows of none newer.
    void takeLastRunsFromHistory();
    // A run that ended only for want of the user's decision.
    struct AwaitedRun
    {
        MirrorResult result;
        QDateTime started;
        QDateTime finished;
        QString sha256; // what trusting pins
    };

    void askAboutCertificate(const HandedOver &handed);
    bool waitsForAnswer(const QString &jobId, const HandedOver &handed) const;
    void holdForAnswer(const QString &jobId, const HandedOver &handed, const MirrorResult &result);
    void finishRun(const QString &jobId, const MirrorResult &result, const QDateTime &started,
                   const QDateTime &finished);
    void landResult(const QString &jobId, const MirrorResult &result, const QDateTime &started,
                    const QDateTime &finished);
    void startHook(const QString &jobId, const MirrorResult &result, const QDateTime &runStarted,
                   const QDateTime &finished);
    void logResult(const QString &jobName, const MirrorResult &result);
    bool recordInHistory(const RunRecord &run);
    void stopRunOf(const QString &jobId);
    void removeFromQueue(const QString &jobId);
    void stopWorkerThread();

    JobStore *m_store = nullptr;
    Scheduler *m_scheduler = nullptr;
    std::unique_ptr<RunHistory> m_history; // null when none can be kept
    QHash<QString, RunRecord> m_lastRuns;  // by job id
    std::unique_ptr<WorkerThread> m_workerThread;
    MirrorWorker *m_worker = nullptr; // runs; lives on m_workerThread, which deletes it
    std::unique_ptr<WorkerThread> m_asideThread;
    MirrorWorker *m_asideWorker = nullptr; // tests and dry runs; lives on m_asideThread

    bool m_shuttingDown = false;
    QList<QueuedRun> m_queue;
    QSet<QString> m_queuedIds;

    bool m_running = false;
    bool m_runningByHand = false;
    QString m_runningId; // cleared when the running job is removed
    QDateTime m_runStarted;
    QString m_testingId;
    QString m_previewingId;
    bool m_previewing = false;
    quint64 m_previewRunId = 0;
    bool m_unattended = false;
    std::optional<UnknownCertificate> m_unknownCertificates;
    QHash<quint64, HandedOver> m_handedOver; // by run id, until the worker's answer
    // By job id, until the user answers; dropped with the job or the engine:
    // a question nobody answered leaves no run behind.
    QHash<QString, AwaitedRun> m_awaiting;
    quint64 m_lastRunId = 0; // ids of runs, tests and previews handed to the worker
    quint64 m_currentRunId = 0;
    bool m_toldPasswordsObfuscated = false;
    QSet<QString> m_toldWaitingForPassword; // jobs whose wait for the keyring was said
};
