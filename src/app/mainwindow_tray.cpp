// The tray icon and its menu, the reports of failed runs (tray balloons, or
// the desktop's notifications where there is no tray) and the entry that
// starts the program at login.

#include "app/mainwindow.h"

#include "app/autostartentry.h"
#include "app/desktopnotifier.h"
#include "app/failurebatch.h"
#include "app/failurenotice.h"
#include "app/traystatus.h"
#include "app/traytooltip.h"
#include "engine/runengine.h"
#include "model/mirrorjob.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {

constexpr int kErrorBalloonMs = 8000;
// Failures this close together come in one report (see FailureBatch).
constexpr int kFailureGatherMs = 2000;

} // namespace

void MainWindow::setupTray()
{
    trayStatus = new TrayStatus(this);
    trayStatus->setObjectName(QStringLiteral("trayStatus"));
    failureBatch = new FailureBatch(kFailureGatherMs, this);
    desktopNotifier = new DesktopNotifier(this);
    // The service's absence is protocol detail: shown only with the chatter.
    connect(desktopNotifier, &DesktopNotifier::log, this, &MainWindow::onEngineLog);
    connect(failureBatch, &FailureBatch::ready, this, &MainWindow::reportFailures);

    buildTrayMenu();
    buildTrayIcon();

    RunEngine *runs = engine.get();
    for (const auto signal : {&RunEngine::runStarted, &RunEngine::jobChanged})
        connect(runs, signal, this, &MainWindow::refreshTray);
    for (const auto signal :
         {&RunEngine::runEnded, &RunEngine::queueChanged, &RunEngine::jobListChanged, &RunEngine::ticked})
        connect(runs, signal, this, &MainWindow::refreshTray);
    connect(runs, &RunEngine::autoChanged, this, &MainWindow::refreshTray);
    connect(runs, &RunEngine::runFinished, this, &MainWindow::noteFailedRun);
    connect(trayStatus, &TrayStatus::changed, this, &MainWindow::forgetSeenFailures);
    // Reads the box rather than the signal's value: a switch-on that is
    // refused unchecks the box before this hears of the check.
    connect(autoBox, &QCheckBox::toggled, this, &MainWindow::refreshTray);
    refreshTray();
}

void MainWindow::buildTrayMenu()
{
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayMenu->addAction(tr("Show window"), this, &MainWindow::showWindowFromTray);
    trayMenu->addAction(tr("Sync all jobs now"), this, &MainWindow::onSyncAll);
    trayMenu->addSeparator();
    trayAutoAction = trayMenu->addAction(tr("AUTO"));
    trayAutoAction->setCheckable(true);
    // Through the box, so that the tray switches AUTO exactly as the window
    // does, with the same refusals.
    connect(trayAutoAction, &QAction::triggered, this, [this](bool on) {
        autoBox->setChecked(on);
        refreshTray();
    });
    trayStopAction = trayMenu->addAction(tr("Stop"), this, &MainWindow::onStop);
    trayMenu->addSeparator();
    trayMenu->addAction(tr("Quit"), this, [this] {
        quitting = true;
        close();
    });
    // The box may have been disabled since.
    connect(trayMenu, &QMenu::aboutToShow, this, &MainWindow::refreshTray);
}

void MainWindow::buildTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;

    trayIcon = new QSystemTrayIcon(trayStatus->icon(), this);
    trayIcon->setToolTip(trayStatus->toolTip());
    trayIcon->setContextMenu(trayMenu);
    connect(trayStatus, &TrayStatus::changed, trayIcon, [this] {
        // The tool tip changes every second during a run; the icon only with
        // the error mark. Trays that take icons over D-Bus copy each one they
        // are given, so an unchanged icon is not given again.
        const QIcon icon = trayStatus->icon();
        if (trayIcon->icon().cacheKey() != icon.cacheKey())
            trayIcon->setIcon(icon);
        trayIcon->setToolTip(trayStatus->toolTip());
    });

    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        if (isVisible())
            hide();
        else
            showWindowFromTray();
    });
    trayIcon->setVisible(true);
}

void MainWindow::showWindowFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::refreshTray()
{
    TrayToolTipState state;
    if (engine->isRunning()) {
        if (const MirrorJob *job = engine->job(engine->runningJobId()))
            state.runningJob = job->name;
        state.percent = runEstimate.percent();
        state.secondsLeft = runEstimate.secondsLeft();
    }
    state.failures = trayFailures;
    state.stoppedJob = stoppedJob;
    state.autoOn = engine->isAuto();
    const QString nextId = engine->nextDueJobId();
    if (const MirrorJob *next = nextId.isEmpty() ? nullptr : engine->job(nextId)) {
        state.nextJob = next->name;
        state.nextDue = engine->runState(nextId).nextDue;
    }
    trayStatus->setToolTip(trayToolTip(state, engine->now()));

    trayAutoAction->setChecked(autoBox->isChecked());
    trayAutoAction->setEnabled(autoBox->isEnabled());
    trayStopAction->setEnabled(engine->isRunning() || engine->queuedCount() > 0);
}

bool MainWindow::userSeesWindow() const
{
    return isVisible() && !isMinimized() && isActiveWindow();
}

void MainWindow::noteFailedRun(const QString &jobId, const MirrorResult &result)
{
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    // Told too, until the next run ends: a stop is not a failure, but the
    // copy it left may be incomplete.
    stoppedJob = result.stopped() ? job->name : QString();
    if (runFailed(result) && !userSeesWindow()) {
        // A walk that ended with failed files has no single reason: the counts say it.
        const QString reason = result.message.isEmpty() ? runSummary(result) : result.message;
        trayStatus->setError(true);
        failureBatch->add({job->name, reason});
        // One line per job: its latest failure.
        trayFailures.erase(std::remove_if(trayFailures.begin(), trayFailures.end(),
                                          [job](const TrayToolTipState::Failure &f) { return f.job == job->name; }),
                           trayFailures.end());
        trayFailures.append({job->name, shortReason(reason)});
    }
    refreshTray();
}

void MainWindow::forgetSeenFailures()
{
    // The badge went when the user looked at the window: so do its reasons.
    if (trayStatus->showsError() || trayFailures.isEmpty())
        return;
    trayFailures.clear();
    refreshTray();
}

void MainWindow::reportFailures(const QList<JobFailure> &failures)
{
    // Brought to the front meanwhile: the log and the table tell it.
    if (userSeesWindow())
        return;
    const FailureNotice notice = failureNotice(failures);
    if (trayIcon)
        trayIcon->showMessage(notice.title, notice.text, QSystemTrayIcon::Warning, kErrorBalloonMs);
    else
        desktopNotifier->notify(notice.title, notice.text);
}

QAction *MainWindow::addAutostartToggle(QMenu *menu)
{
    QAction *action = menu->addAction(tr("Start %1 at &login").arg(QApplication::applicationName()));
    action->setCheckable(true);
    // An entry naming where the program was before it moved would start
    // nothing at the next login.
    if (AutostartEntry().repairIfStale())
        appendLog(tr("The entry that starts %1 at login now names %2.")
                      .arg(QApplication::applicationName(), QCoreApplication::applicationFilePath()),
                  LogLevel::Info);
    action->setChecked(AutostartEntry().isEnabled());
    connect(action, &QAction::toggled, this, &MainWindow::onAutostartToggled);
    // The user may remove the entry with the desktop's own settings.
    connect(menu, &QMenu::aboutToShow, action, [action] {
        const QSignalBlocker quiet(action);
        action->setChecked(AutostartEntry().isEnabled());
    });
    return action;
}

void MainWindow::onAutostartToggled(bool on)
{
    QString error;
    if (!AutostartEntry().setEnabled(on, &error)) {
        appendLog(error, LogLevel::Warning);
        QMessageBox::warning(this, QApplication::applicationName(), error);
    }
    // Shows what is on disk, also after a failure.
    const QSignalBlocker quiet(autostartAction);
    autostartAction->setChecked(AutostartEntry().isEnabled());
}
