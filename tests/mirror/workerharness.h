#pragma once

#include "model/mirrorresult.h"
#include "mirror/mirrorworker.h"
#include "mirror/workerthread.h"
#include "model/mirrorconfig.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>

// Everything a worker reported during one run or connection test.
struct WorkerRecord
{
    QList<QPair<LogLevel, QString>> logs;
    QList<ConnectionStatus> statuses;
    QStringList statusDetails;
    QList<double> rates;
    QStringList progressFiles; // non-empty file names announced by progress
    MirrorResult result;
    bool finished = false;
    bool testOk = false;
    QString testMessage;
    TestOutcome testOutcome;
    bool tested = false;
    QList<PlannedChange> planned; // a dry run's, in the order they came

    QStringList messages(LogLevel level) const;
    bool logged(const QString &message) const;
    // The log line that starts with `prefix`, or an empty string.
    QString lineStartingWith(const QString &prefix) const;
};

// Runs a MirrorWorker on a thread of its own, the way the main window does,
// and records its signals on the test's thread.
class WorkerHarness : public QObject
{
    Q_OBJECT

public:
    WorkerHarness();
    ~WorkerHarness() override;

    // Starts a run and waits for its end (at most timeoutMs). A run id of 0
    // lets the worker number the run.
    WorkerRecord run(const MirrorConfig &config, int timeoutMs = 120000, quint64 runId = 0);
    WorkerRecord test(const MirrorConfig &config, int timeoutMs = 60000);
    // A dry run, waited for as run() waits.
    WorkerRecord plan(const MirrorConfig &config, int timeoutMs = 120000);

    MirrorWorker *worker() const { return m_worker; }
    // Sets the worker's reconnect pauses on its own thread.
    void setReconnectPauses(const QList<int> &pausesMs);
    // Sets how the worker makes its sessions, on its own thread.
    void setSessionFactory(const SessionFactory &factory);
    // Called on the test's thread for every progress report that names a file.
    std::function<void(const QString &file)> onFileStarted;

private:
    WorkerRecord waitFor(const std::function<bool()> &done, int timeoutMs);

    WorkerThread m_thread;
    MirrorWorker *m_worker = nullptr;
    WorkerRecord m_record;
};
