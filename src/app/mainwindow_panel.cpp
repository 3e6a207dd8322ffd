// What the status panel shows: the running job, or while idle the job due
// next (AUTO) or the selected one, and the worker's live reports.

#include "app/mainwindow.h"

#include "mirror/mirrorresult.h"
#include "mirror/mirrorworker.h"
#include "model/mirrorjob.h"
#include "panel/vfdpanel.h"

#include <QCheckBox>
#include <QLabel>

namespace {
enum PanelMode { ModeOff = 0, ModeManual = 1, ModeAuto = 2 };
}

void MainWindow::refreshPanel()
{
    const bool autoOn = autoBox->isChecked();
    if (autoOn)
        panel->setMode(ModeAuto);
    else
        panel->setMode(isRunning() && manualRun ? ModeManual : ModeOff);
    if (isRunning())
        return;

    int shown = autoOn ? nextDueJob() : -1;
    if (shown < 0)
        shown = selectedRow();

    // Everything shown belongs to the job named: never another job's result,
    // lamp or message.
    if (!isJobIndex(shown)) {
        panel->setJobName(QString());
        panel->setHost(QString());
        panel->setNextRun(QDateTime());
        panel->setLastRun(QDateTime(), QString());
        panel->setConnectionState(0, QString());
        return;
    }
    const MirrorJob &job = settings.jobs.at(shown);
    panel->setJobName(job.name);
    panel->setHost(job.config.host);
    panel->setSyncModeLabel(transferLabel(job.config));
    panel->setNextRun(autoOn ? job.nextDue : QDateTime());
    panel->setLastRun(job.lastRun, job.lastRun.isValid() ? job.lastSummary : QString());
    const bool failed = job.lastRun.isValid() && !job.lastOk && isFailureLine(job.lastSummary);
    panel->setConnectionState(failed ? 4 : 0, failed ? shortReason(job.lastMessage) : QString());
}

int MainWindow::nextDueJob() const
{
    int best = -1;
    for (int i = 0; i < settings.jobs.size(); ++i) {
        const MirrorJob &job = settings.jobs.at(i);
        if (!job.enabled || !job.nextDue.isValid())
            continue;
        if (best < 0 || job.nextDue < settings.jobs.at(best).nextDue)
            best = i;
    }
    return best;
}

void MainWindow::onWorkerProgress(QString file, qint64 done, qint64 total)
{
    if (!file.isEmpty()) {
        panel->setCurrentFile(file);
        statusLabel->setText(tr("Downloading %1").arg(file));
    }
    panel->setFileProgress(total < 1 ? -1.0 : double(done) / double(total));
}

void MainWindow::onWorkerStatus(int status, QString detail)
{
    const bool known = status >= 1 && status <= 4;
    panel->setConnectionState(known ? status : 0, detail);
}
