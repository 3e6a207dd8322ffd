// What the status panel shows: the running job, or while idle the job due
// next (AUTO) or the selected one, and the run's live reports.

#include "app/mainwindow.h"

#include "engine/runengine.h"
#include "model/mirrorresult.h"
#include "model/mirrorjob.h"
#include "panel/panelmode.h"
#include "panel/vfdpanel.h"

void MainWindow::refreshPanel()
{
    const bool autoOn = engine->isAuto();
    if (autoOn)
        panel->setMode(PanelMode::Auto);
    else
        panel->setMode(engine->runningByHand() ? PanelMode::Manual : PanelMode::Off);
    if (engine->isRunning())
        return;

    QString shown = autoOn ? engine->nextDueJobId() : QString();
    if (shown.isEmpty())
        shown = selectedJobId();

    // Everything shown belongs to the job named: never another job's result,
    // lamp or message.
    const MirrorJob *job = engine->job(shown);
    if (!job) {
        panel->setJobName(QString());
        panel->setHost(QString());
        panel->setNextRun(QDateTime());
        panel->setLastRun(QDateTime(), QString());
        panel->setConnectionState(ConnectionStatus::Idle, QString());
        return;
    }
    showJobOnPanel(*job);
    const std::optional<RunRecord> last = engine->lastRun(shown);
    // A run waiting for the user's answer has not failed (yet).
    const bool awaiting = engine->runState(shown).awaitingAnswer;
    const bool failed = !awaiting && last && last->outcome == RunOutcome::Failed;
    const QString detail = awaiting ? waitingForAnswerText() : failed ? shortReason(last->message) : QString();
    panel->setConnectionState(failed ? ConnectionStatus::Error : ConnectionStatus::Idle, detail);
}

// The job's name, server, mode, next and last run; a job that never ran has
// no LAST line.
void MainWindow::showJobOnPanel(const MirrorJob &job)
{
    panel->setJobName(job.name);
    panel->setHost(job.config.host);
    panel->setProtocol(protocolLabel(job.config));
    panel->setSyncModeLabel(transferLabel(job.config));
    panel->setNextRun(engine->isAuto() ? engine->runState(job.id).nextDue : QDateTime());
    showLastRunOnPanel(job.id);
}

void MainWindow::showLastRunOnPanel(const QString &jobId)
{
    const std::optional<RunRecord> last = engine->lastRun(jobId);
    if (last)
        panel->setLastRun(last->finished.toLocalTime(), resultLineOf(*last));
    else
        panel->setLastRun(QDateTime(), QString());
    // OFFLINE alone would pass a stopped run for a clean one.
    if (engine->runState(jobId).awaitingAnswer)
        panel->setIdleNote(waitingForAnswerText());
    else if (last && last->outcome == RunOutcome::Stopped)
        panel->setIdleNote(tr("Stopped"));
    else
        panel->setIdleNote(QString());
}
