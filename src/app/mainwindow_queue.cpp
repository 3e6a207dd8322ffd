// The run queue: jobs run one at a time on the worker thread, by hand or,
// with AUTO on, when the once-a-second tick finds them due.

#include "app/mainwindow.h"

#include "mirror/mirrorworker.h"
#include "mirror/workerthread.h"
#include "model/countlabel.h"
#include "model/mirrorjob.h"
#include "model/schedule.h"
#include "panel/vfdpanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// How long, in milliseconds, the tray balloon for a failed run stays up; it is shown only while
// the window is hidden.
constexpr int kErrorBalloonMs = 8000;
}

void MainWindow::setupWorker()
{
    // Registered so that MirrorConfig and MirrorResult can travel by value through signals that
    // cross to the worker's thread.
    qRegisterMetaType<MirrorConfig>("MirrorConfig");
    qRegisterMetaType<MirrorResult>("MirrorResult");

    // The worker gets no parent; every connection is made before it is handed to the worker
    // thread.
    worker = new MirrorWorker;
    connect(this, &MainWindow::startSyncRequested, worker, &MirrorWorker::runSync);
    connect(this, &MainWindow::testConnectionRequested, worker, &MirrorWorker::testConnection);
    connect(worker, &MirrorWorker::log, this, &MainWindow::onWorkerLog);
    connect(worker, &MirrorWorker::progress, this, &MainWindow::onWorkerProgress);
    connect(worker, &MirrorWorker::statusChanged, this, &MainWindow::onWorkerStatus);
    connect(worker, &MirrorWorker::finished, this, &MainWindow::onWorkerFinished);
    connect(worker, &MirrorWorker::testFinished, this, &MainWindow::onTestFinished);
    connect(worker, &MirrorWorker::throughput, panel, &VfdPanel::setRate);

    workerThread = std::make_unique<WorkerThread>();
    workerThread->start(worker);
}

// Refuses an index outside the job list and a job that is already queued or running, so a job
// never sits in runQueue twice; a job that fails validation is only logged, at level 1.
void MainWindow::enqueue(int index, bool manual)
{
    if (!isJobIndex(index))
        return;
    MirrorJob &job = settings.jobs[index];
    if (job.queued || job.running)
        return;

    QString problem;
    if (!validateJob(job, &problem)) {
        appendLog(problem, 1);
        return;
    }

    job.queued = true;
    runQueue.append(index);
    // manualRun stays set until the next run finishes, where onWorkerFinished clears it.
    if (manual)
        manualRun = true;

    refreshRow(index);
    updateButtons();
    // If a run is already going, startNext returns at once and this job waits in runQueue.
    startNext();
}

void MainWindow::startNext()
{
    // Only one run at a time, and none is started once the window is quitting.
    if (isRunning() || quitting)
        return;
    int index = -1;
    // Skips indexes that no longer name a job. For example, a queue of [7, 2] with five jobs drops
    // 7 and starts 2.
    while (!runQueue.isEmpty() && index < 0) {
        const int candidate = runQueue.takeFirst();
        if (isJobIndex(candidate))
            index = candidate;
    }
    if (index < 0)
        return;

    MirrorJob &job = settings.jobs[index];
    // These are the flags that enqueue and onTick check before queueing a job again.
    job.queued = false;
    job.running = true;
    runningIndex = index;
    runStartedAt = QDateTime::currentDateTimeUtc();

    panel->setJobName(job.name);
    panel->setHost(job.config.host);
    panel->setSyncModeLabel(transferLabel(job.config));
    // -1.0 is the value used when no file total is known.
    panel->setFileProgress(-1.0);
    panel->setRunning(true);

    statusLabel->setText(tr("Mirroring '%1'...").arg(job.name));
    appendLog(tr("[%1] Starting sync.").arg(job.name), 0);

    refreshRow(index);
    updateButtons();
    refreshPanel();
    // Each run gets a new id from ++lastRunId; onStop passes lastRunId to the worker so that the
    // stop is aimed at the latest request.
    emit startSyncRequested(job.config, ++lastRunId);
}

void MainWindow::onSyncSelected()
{
    const int row = selectedRow();
    if (row >= 0)
        enqueue(row, true);
}

void MainWindow::onSyncAll()
{
    // enqueue returns nothing, so a rise in the count of queued plus running jobs shows whether
    // this job was accepted. With one job running and three enabled, only the two others are
    // counted.
    const auto pending = [this] { return runQueue.size() + (isRunning() ? 1 : 0); };
    int queued = 0;
    for (int i = 0; i < settings.jobs.size(); ++i) {
        if (!settings.jobs.at(i).enabled)
            continue;
        const auto before = pending();
        enqueue(i, true);
        if (pending() > before)
            ++queued;
    }
    if (queued > 0)
        appendLog(tr("Queued %1.").arg(countLabel(queued, tr("job"), tr("jobs"))), 0);
    else
        appendLog(tr("No enabled jobs to run."), 1);
}

void MainWindow::onStop()
{
    // Taken before the queue is cleared, to choose which message to log.
    const bool hadQueue = !runQueue.isEmpty();
    for (int index : qAsConst(runQueue)) {
        if (isJobIndex(index)) {
            settings.jobs[index].queued = false;
            refreshRow(index);
        }
    }
    runQueue.clear();

    // The running job is not cut off here; the worker is asked to stop, and onWorkerFinished later
    // clears its running state.
    if (isRunning()) {
        if (isJobIndex(runningIndex))
            appendLog(tr("Stopping '%1'...").arg(settings.jobs.at(runningIndex).name), 1);
        if (worker)
            worker->requestStop(lastRunId);
    } else if (hadQueue) {
        appendLog(tr("Queue cleared."), 1);
    }
    updateButtons();
}

void MainWindow::scheduleAll()
{
    // Disabled jobs and jobs that fail validation get an invalid nextDue, which onTick never
    // fires.
    const QDateTime now = QDateTime::currentDateTime();
    int armed = 0;
    for (MirrorJob &job : settings.jobs) {
        if (job.enabled && validateJob(job)) {
            job.nextDue = nextRunTime(job, now);
            ++armed;
        } else {
            job.nextDue = QDateTime();
        }
    }
    appendLog(tr("AUTO on: %1 scheduled.").arg(countLabel(armed, tr("job"), tr("jobs"))), 0);
}

void MainWindow::onAutoToggled(bool enabled)
{
    if (enabled && settings.jobs.isEmpty()) {
        QMessageBox::warning(this, QApplication::applicationName(), tr("Add a job before switching on AUTO."));
        autoBox->setChecked(false);
        return;
    }

    if (enabled) {
        scheduleAll();
        tickTimer->start();
    } else {
        tickTimer->stop();
        // Clearing every due time makes onTick and the table treat all jobs as unscheduled.
        for (MirrorJob &job : settings.jobs)
            job.nextDue = QDateTime();
        appendLog(tr("AUTO off."), 0);
    }
    rebuildTable();
    refreshPanel();
    updateButtons();
}

void MainWindow::onTick()
{
    if (!autoBox->isChecked())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < settings.jobs.size(); ++i) {
        MirrorJob &job = settings.jobs[i];
        if (!job.enabled || job.running || job.queued)
            continue;
        // nextDue is cleared before enqueue so that the next tick cannot queue the same job again.
        // A new time is set only when the run finishes.
        if (job.nextDue.isValid() && job.nextDue <= now) {
            job.nextDue = QDateTime();
            enqueue(i, false);
        }
    }
    refreshPanel();
}

void MainWindow::onWorkerFinished(MirrorResult result)
{
    // The index is taken and runningIndex reset before anything else, so that startNext at the end
    // can start the next job.
    const int index = runningIndex;
    runningIndex = -1;
    panel->setRunning(false);

    const QString summary = resultLine(result);
    const QDateTime now = QDateTime::currentDateTime();

    if (isJobIndex(index)) {
        MirrorJob &job = settings.jobs[index];
        job.running = false;
        job.lastRun = now;
        job.lastSummary = summary;
        job.lastOk = result.ok;
        job.lastMessage = result.message;
        // In the history the result is kept at once; the settings file takes
        // it with its next save, instead of being written whole (half a second
        // with 5,000 jobs) after every run.
        if (!recordInHistory(job, result, now.toUTC()))
            settings.save();
        // The next due time is counted from when this run finished, not from when it started.
        if (autoBox->isChecked() && job.enabled)
            job.nextDue = nextRunTime(job, now);

        panel->setLastRun(now, summary);
        // Only a run that downloaded or deleted something is recorded on the panel.
        if (result.downloaded > 0 || result.deleted > 0)
            panel->recordRun(now);

        if (result.ok) {
            appendLog(tr("[%1] Complete - %2 downloaded, %3 unchanged, %4 deleted.")
                          .arg(job.name, QString::number(result.downloaded), QString::number(result.upToDate),
                               QString::number(result.deleted)),
                      0);
        } else if (result.stopped) {
            appendLog(tr("[%1] Stopped.").arg(job.name), 1);
        } else {
            appendLog(tr("[%1] Finished with problems: %2").arg(job.name, result.message), 2);
            // Every failed run lights the ERR lamp, whether or not the
            // connection itself reported an error.
            panel->setConnectionState(4, shortReason(result.message));
            if (trayIcon && !isVisible()) {
                trayIcon->showMessage(QApplication::applicationName(),
                                      tr("'%1' failed: %2").arg(job.name, summary), QSystemTrayIcon::Warning,
                                      kErrorBalloonMs);
            }
        }
        refreshRow(index);
    }

    // Shows the number of jobs still waiting, for example "Queued: 2".
    statusLabel->setText(runQueue.isEmpty() ? tr("Idle") : tr("Queued: %1").arg(runQueue.size()));
    manualRun = false;
    updateButtons();
    // Chains the queue: the next waiting job starts as soon as this one ends. startNext refreshes
    // the panel itself, so the refresh below happens only when nothing started.
    startNext();
    if (!isRunning())
        refreshPanel();
}

void MainWindow::onTestConnection()
{
    const int row = selectedRow();
    if (!isJobIndex(row))
        return;
    const MirrorJob &job = settings.jobs.at(row);
    QString problem;
    if (!validateJob(job, &problem)) {
        QMessageBox::warning(this, QApplication::applicationName(), problem);
        return;
    }

    // The button stays disabled until onTestFinished calls updateButtons.
    testButton->setEnabled(false);
    statusLabel->setText(tr("Testing connection..."));
    appendLog(tr("[%1] Testing connection to %2...").arg(job.name, job.config.host), 0);
    panel->setJobName(job.name);
    // The test takes a new id as well, so a later onStop is aimed at this test's id rather than at
    // the last sync.
    emit testConnectionRequested(job.config, ++lastRunId);
}

void MainWindow::onTestFinished(bool ok, QString message)
{
    // This re-enables the test button that onTestConnection disabled.
    updateButtons();
    if (!isRunning())
        statusLabel->setText(tr("Idle"));
    if (ok) {
        appendLog(message, 0);
        QMessageBox::information(this, QApplication::applicationName(), message);
    } else {
        appendLog(message, 2);
        QMessageBox::critical(this, QApplication::applicationName(), tr("Connection failed:\n\n%1").arg(message));
    }
}
