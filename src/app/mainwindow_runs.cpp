// The window's side of running jobs: the user's commands go to the run
// engine by job id, and the engine's reports come back to the table, the
// status panel, the status bar and the tray.

#include "app/mainwindow.h"

#include "dialogs/certificatedialog.h"
#include "engine/runengine.h"
#include "model/mirrorjob.h"
#include "panel/vfdpanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

void MainWindow::setupEngine()
{
    engine = std::make_unique<RunEngine>(settings);
    RunEngine *runs = engine.get();
    connect(runs, &RunEngine::log, this, &MainWindow::onEngineLog);
    connect(runs, &RunEngine::jobListChanged, this, [this] {
        rebuildTable();
        refreshPanel();
        updateButtons();
    });
    connect(runs, &RunEngine::jobChanged, this, [this](const QString &jobId) {
        refreshJob(jobId);
        updateButtons();
    });
    connect(runs, &RunEngine::queueChanged, this, &MainWindow::updateButtons);
    connect(runs, &RunEngine::ticked, this, &MainWindow::refreshPanel);
    connect(runs, &RunEngine::runStarted, this, &MainWindow::onRunStarted);
    connect(runs, &RunEngine::runFinished, this, &MainWindow::onRunFinished);
    connect(runs, &RunEngine::runEnded, this, &MainWindow::onRunEnded);
    connect(runs, &RunEngine::progress, this, &MainWindow::onRunProgress);
    connect(runs, &RunEngine::connectionStatus, this, &MainWindow::onConnectionStatus);
    connect(runs, &RunEngine::throughput, panel, &VfdPanel::setRate);
    connect(runs, &RunEngine::testFinished, this, &MainWindow::onTestFinished);
    connect(runs, &RunEngine::certificateDecisionNeeded, this, &MainWindow::onCertificateDecisionNeeded);
}

void MainWindow::onSyncSelected()
{
    const QString jobId = selectedJobId();
    if (!jobId.isEmpty())
        engine->runJob(jobId, true);
}

void MainWindow::onSyncAll()
{
    engine->runAll();
}

void MainWindow::onStop()
{
    engine->stopAll();
}

void MainWindow::onAutoToggled(bool enabled)
{
    if (enabled && !scheduleOwner.claim(settings.fileName(), tr("the Skerrypull window"))) {
        const QString reason = scheduleOwner.errorString();
        appendLog(reason, LogLevel::Warning);
        showScheduleOwner();
        // At launch the status bar and the log say it; a box would greet
        // every start while the service runs.
        if (!autoOnLaunch)
            QMessageBox::information(this, QApplication::applicationName(),
                                     tr("%1\n\nAUTO stays off here. You can still run a job by hand with Sync Now "
                                        "while the background service is not running it.")
                                         .arg(reason));
        autoBox->setChecked(false);
        return;
    }
    if (enabled && !engine->setAuto(true)) {
        scheduleOwner.release();
        QMessageBox::warning(this, QApplication::applicationName(), tr("Add a job before switching on AUTO."));
        autoBox->setChecked(false);
        return;
    }
    engine->setAuto(enabled);
    if (!enabled)
        scheduleOwner.release();
    showScheduleOwner();
}

void MainWindow::showScheduleOwner()
{
    const QString owner = scheduleOwner.isHeld() ? QString() : ScheduleOwner::currentOwner(settings.fileName());
    scheduleOwnerLabel->setText(owner.isEmpty() ? QString() : tr("Schedules run by %1").arg(owner));
    scheduleOwnerLabel->setVisible(!owner.isEmpty());
    autoBox->setToolTip(owner.isEmpty() ? QString()
                                        : tr("The schedules are run by %1; AUTO cannot be switched on here.").arg(owner));
}

void MainWindow::onRunStarted(QString jobId)
{
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    showJobOnPanel(*job);
    panel->setConnectionState(ConnectionStatus::Idle, QString());
    panel->setFileProgress(-1.0);
    panel->setRunning(true);
    refreshPanel();
    statusLabel->setText(tr("Mirroring '%1'...").arg(job->name));
}

void MainWindow::onRunFinished(QString jobId, MirrorResult result)
{
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    panel->setRunning(false);
    panel->setLastRun(job->lastRun, job->lastSummary);
    if (result.downloaded > 0 || result.deleted > 0)
        panel->recordRun(job->lastRun);
    if (runFailed(result)) {
        // Every failed run lights the ERR lamp, whether or not the connection
        // itself reported an error.
        panel->setConnectionState(ConnectionStatus::Error, shortReason(result.message));
    }
}

void MainWindow::onRunEnded()
{
    panel->setRunning(false);
    const int waiting = engine->queuedCount();
    statusLabel->setText(waiting == 0 ? tr("Idle") : tr("Queued: %1").arg(waiting));
    updateButtons();
    if (!engine->isRunning() && waiting == 0)
        refreshPanel();
}

void MainWindow::onRunProgress(QString file, qint64 done, qint64 total)
{
    if (!file.isEmpty()) {
        panel->setCurrentFile(file);
        statusLabel->setText(tr("Downloading %1").arg(file));
    }
    panel->setFileProgress(total < 1 ? -1.0 : double(done) / double(total));
}

void MainWindow::onConnectionStatus(ConnectionStatus status, QString detail)
{
    panel->setConnectionState(status, detail);
}

void MainWindow::onTestConnection()
{
    startTest(selectedJobId());
}

void MainWindow::startTest(const QString &jobId)
{
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    QString problem;
    const QString name = job->name;
    if (!engine->testJob(jobId, &problem)) {
        QMessageBox::warning(this, QApplication::applicationName(), problem);
        return;
    }
    statusLabel->setText(tr("Testing connection..."));
    panel->setJobName(name);
    updateButtons();
}

void MainWindow::onTestFinished(const QString &jobId, const TestOutcome &outcome)
{
    const bool ok = outcome.ok();
    const QString message = outcome.message();
    updateButtons();
    if (!engine->isRunning())
        statusLabel->setText(tr("Idle"));
    // The certificate question comes instead of the failure.
    if (!ok && certificatePromptFor == jobId)
        return;
    // The message opens with what failed: the connection, the login or the folder.
    if (ok)
        QMessageBox::information(this, QApplication::applicationName(), message);
    else
        QMessageBox::critical(this, QApplication::applicationName(), message);
}

// Asked once the engine has finished with the run or test: the question is a
// modal dialog, and the queue goes on meanwhile.
void MainWindow::onCertificateDecisionNeeded(QString jobId, CertificateDetails certificate, bool wasTest)
{
    certificatePromptFor = jobId;
    QTimer::singleShot(0, this,
                       [this, jobId, certificate, wasTest] { askToTrustCertificate(jobId, certificate, wasTest); });
}

void MainWindow::askToTrustCertificate(const QString &jobId, const CertificateDetails &certificate, bool wasTest)
{
    certificatePromptFor.clear();
    const MirrorJob *job = engine->job(jobId);
    if (!job || quitting)
        return;
    CertificateDialog dialog(job->name, certificate, this);
    if (dialog.exec() != QDialog::Accepted || !engine->trustCertificate(jobId, certificate.sha256))
        return;
    if (wasTest)
        startTest(jobId);
    else
        engine->runJob(jobId, true);
}
