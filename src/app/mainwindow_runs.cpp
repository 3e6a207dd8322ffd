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
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kProgressRefreshMs = 1000;

} // namespace

void MainWindow::setupEngine()
{
    engine = std::make_unique<RunEngine>(settings);
    RunEngine *runs = engine.get();
    runs->setScheduleOwnerName(tr("the Skerrypull window"));
    // The command line and the service save the same file: their changes
    // show here within seconds.
    runs->watchSettingsFile();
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
    connect(runs, &RunEngine::runProgress, this, &MainWindow::onRunTotals);
    // While nothing comes the rate falls and the time left grows: shown
    // without waiting for the next byte.
    progressTimer = new QTimer(this);
    progressTimer->setInterval(kProgressRefreshMs);
    connect(progressTimer, &QTimer::timeout, this, [this] {
        showProgress();
        refreshTray();
    });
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
    QString reason;
    Scheduler::Refusal refusal = Scheduler::Refusal::None;
    if (engine->setAuto(enabled, &reason, &refusal)) {
        showScheduleOwner();
        rememberAuto();
        return;
    }
    autoBox->setChecked(false);
    showScheduleOwner();
    if (refusal == Scheduler::Refusal::NoJobs) {
        QMessageBox::warning(this, QApplication::applicationName(), tr("Add a job before switching on AUTO."));
        return;
    }
    // At launch the status bar and the log say it; a box would greet every
    // start while the service runs.
    if (!autoOnLaunch)
        QMessageBox::information(this, QApplication::applicationName(),
                                 tr("%1\n\nAUTO stays off here. You can still run a job by hand with Sync Now "
                                    "while the background service is not running it.")
                                     .arg(reason));
}

// Kept for the next start at login, which takes AUTO up as the user left it.
void MainWindow::rememberAuto()
{
    if (settings.autoWasOn == engine->isAuto())
        return;
    settings.autoWasOn = engine->isAuto();
    saveSettings();
}

void MainWindow::showScheduleOwner()
{
    const QString owner = engine->ownsSchedules() ? QString() : ScheduleOwner::currentOwner(settings.fileName());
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
    if (engine->runningByHand())
        runsByHand.insert(jobId);
    else
        runsByHand.remove(jobId);
    showJobOnPanel(*job);
    panel->setConnectionState(ConnectionStatus::Idle, QString());
    panel->setFileProgress(-1.0);
    panel->setRunning(true);
    fileEstimate.reset();
    runEstimate.reset();
    runTotals = RunProgress();
    runTotalsKnown = false;
    progressTimer->start();
    refreshPanel();
    statusLabel->setText(tr("Mirroring '%1'...").arg(job->name));
}

void MainWindow::onRunFinished(QString jobId, MirrorResult result)
{
    const bool byHand = runsByHand.remove(jobId);
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    // An AUTO run while nobody looks waits in the log and the tray's report:
    // a question popping up over whatever the user does would be answered
    // without reading. Opening the job and saving it accepts the new place too.
    if (result.cause == FailureCause::LocalFolderMoved && (byHand || userSeesWindow())) {
        if (!movedFolderQuestions.contains(jobId))
            movedFolderQuestions.append(jobId);
        QTimer::singleShot(0, this, &MainWindow::askAboutMovedFolders);
    }
    panel->setRunning(false);
    showLastRunOnPanel(jobId);
    const std::optional<RunRecord> last = engine->lastRun(jobId);
    if (last && (result.downloaded > 0 || result.deleted > 0))
        panel->recordRun(last->finished.toLocalTime());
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

void MainWindow::setProgressClock(TransferEstimate::Clock nowMs)
{
    fileEstimate.setClock(nowMs);
    runEstimate.setClock(nowMs);
}

void MainWindow::onRunProgress(QString file, qint64 done, qint64 total)
{
    // A name comes with each file's start: another file, another estimate.
    if (!file.isEmpty()) {
        panel->setCurrentFile(file);
        fileEstimate.reset();
    }
    fileEstimate.update(done, total);
    panel->setFileProgress(total < 1 ? -1.0 : double(done) / double(total));
    showProgress();
}

void MainWindow::onRunTotals(RunProgress progress)
{
    if (!engine->isRunning())
        return;
    runTotals = progress;
    runTotalsKnown = true;
    runEstimate.update(progress.bytesDone, progress.bytesDecided, progress.walkFinished);
    showProgress();
    refreshTray();
}

void MainWindow::showProgress()
{
    if (!engine->isRunning()) {
        progressTimer->stop();
        return;
    }
    const QString file = panel->displayedCurrentFile();
    const QString runText =
        runTotalsKnown ? runEstimate.textWithFiles(runTotals.filesDone, runTotals.filesDecided) : QString();
    panel->setFileProgressText(file.isEmpty() ? QString() : fileEstimate.text());
    panel->setRunProgressText(runText);
    if (file.isEmpty())
        return;
    statusLabel->setText(runText.isEmpty() ? tr("Downloading %1").arg(file)
                                           : tr("Downloading %1 — %2").arg(file, runText));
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
    const bool trusted = dialog.exec() == QDialog::Accepted;
    // Closing the window meanwhile leaves the question unanswered: the engine
    // drops the held run with itself.
    if (quitting)
        return;
    if (!trusted) {
        // A run's result waits in the engine for this answer.
        engine->refuseAwaitedCertificate(jobId);
        return;
    }
    // A run is pinned and runs again; a dry run held nothing back.
    if (!wasTest && engine->trustAwaitedCertificate(jobId))
        return;
    if (!engine->trustCertificate(jobId, certificate.sha256))
        return;
    if (wasTest)
        startTest(jobId);
    else
        engine->runJob(jobId, true);
}

// Asked once the engine has finished with the run, one job at a time: the
// question is modal, and the queue goes on meanwhile.
void MainWindow::askAboutMovedFolders()
{
    if (askingAboutFolder)
        return;
    askingAboutFolder = true;
    while (!movedFolderQuestions.isEmpty() && !quitting)
        askAboutMovedFolder(movedFolderQuestions.takeFirst());
    askingAboutFolder = false;
}

void MainWindow::askAboutMovedFolder(const QString &jobId)
{
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    const QString name = job->name;
    const RunEngine::FolderPlaces places = engine->localFolderPlaces(jobId);
    // Accepted meanwhile by saving the job, or the link was put back.
    if (places.remembered.isEmpty() || places.remembered == places.now)
        return;
    QMessageBox box(
        QMessageBox::Question, QApplication::applicationName(),
        tr("The local folder of '%1', %2, now leads to %3, not to %4 as at its last run. Nothing was "
           "written or deleted.")
            .arg(name, QDir::toNativeSeparators(job->config.localDir), QDir::toNativeSeparators(places.now),
                 QDir::toNativeSeparators(places.remembered)),
        QMessageBox::NoButton, this);
    box.setInformativeText(
        tr("Mirror into the new place from now on? A run there downloads what is missing and, "
           "with pruning on, deletes what the server does not have."));
    QPushButton *accept = box.addButton(tr("Accept the new place"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Another folder's files are at stake: only a deliberate choice accepts.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() != accept || quitting)
        return;
    if (!engine->acceptLocalFolder(jobId)) {
        appendLog(tr("Cannot forget where the local folder of '%1' led.").arg(name), LogLevel::Warning);
        return;
    }
    appendLog(tr("'%1' mirrors into %2 from now on.").arg(name, QDir::toNativeSeparators(places.now)),
              LogLevel::Info);
    engine->runJob(jobId, true);
}
