// The job commands: add, edit, duplicate and remove.

#include "app/mainwindow.h"

#include "dialogs/jobdialog.h"
#include "mirror/mirrorworker.h"
#include "model/mirrorjob.h"
#include "model/schedule.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTableWidget>

void MainWindow::onAddJob()
{
    MirrorJob fresh;
    fresh.id = newJobId();
    fresh.name = uniqueJobName(settings, tr("New job"), -1);
    JobDialog dialog(fresh, this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    MirrorJob job = dialog.job();
    job.name = uniqueJobName(settings, job.name, -1);
    if (autoBox->isChecked())
        job.nextDue = nextRunTime(job, QDateTime::currentDateTime());
    settings.jobs.append(job);
    settings.save();

    rebuildTable();
    jobTable->selectRow(jobTable->rowCount() - 1);
    appendLog(tr("Added job '%1'.").arg(job.name), 0);
    refreshPanel();
}

void MainWindow::onEditJob()
{
    int row = selectedRow();
    if (!isJobIndex(row))
        return;
    const QString id = settings.jobs.at(row).id;
    JobDialog dialog(settings.jobs.at(row), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // While the dialog was open the job may have run, been queued or moved:
    // it is found again by its id, and only what the user sets is taken from
    // the dialog's copy.
    row = jobIndexById(settings.jobs, id);
    if (!isJobIndex(row))
        return;
    MirrorJob job = dialog.job();
    const MirrorJob &current = settings.jobs.at(row);
    job.lastRun = current.lastRun;
    job.lastSummary = current.lastSummary;
    job.lastOk = current.lastOk;
    job.lastMessage = current.lastMessage;
    job.queued = current.queued;
    job.running = current.running;
    job.nextDue = current.nextDue;
    job.name = uniqueJobName(settings, job.name, row);
    if (autoBox->isChecked() && job.enabled && !job.running && !job.queued)
        job.nextDue = nextRunTime(job, QDateTime::currentDateTime());
    settings.jobs[row] = job;

    settings.save();
    refreshRow(row);
    refreshPanel();
    appendLog(tr("Updated job '%1'.").arg(job.name), 0);
}

void MainWindow::onDuplicateJob()
{
    const int row = selectedRow();
    if (!isJobIndex(row))
        return;

    MirrorJob copy = settings.jobs.at(row);
    copy.id = newJobId();
    copy.name = uniqueJobName(settings, copy.name, -1);
    copy.lastRun = QDateTime();
    copy.lastSummary.clear();
    copy.lastMessage.clear();
    copy.nextDue = QDateTime();
    copy.queued = false;
    copy.running = false;
    settings.jobs.append(copy);
    settings.save();

    rebuildTable();
    jobTable->selectRow(jobTable->rowCount() - 1);
    appendLog(tr("Duplicated as '%1'.").arg(copy.name), 0);
}

void MainWindow::onRemoveJob()
{
    const int row = selectedRow();
    if (!isJobIndex(row))
        return;
    const QString name = settings.jobs.at(row).name;
    const auto answer = QMessageBox::question(
        this, QApplication::applicationName(),
        tr("Remove the job '%1'?\n\nLocal files already downloaded are left alone.").arg(name),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes || !isJobIndex(row))
        return;

    forgetInHistory(settings.jobs.at(row).id);
    settings.jobs.removeAt(row);
    reindexAfterRemoval(row);

    settings.save();
    rebuildTable();
    refreshPanel();
    updateButtons();
    appendLog(tr("Removed job '%1'.").arg(name), 0);
}

// Keeps the queue and the running index pointing at the same jobs after
// row `removed` left the list. A run of the removed job itself is stopped
// and its result discarded: it must never land on the job that moves into
// its row.
void MainWindow::reindexAfterRemoval(int removed)
{
    QList<int> shifted;
    for (int index : qAsConst(runQueue)) {
        if (index < removed)
            shifted.append(index);
        else if (index > removed)
            shifted.append(index - 1);
    }
    runQueue = shifted;

    if (runningIndex > removed) {
        --runningIndex;
    } else if (runningIndex == removed) {
        runningIndex = kRemovedJobRunning;
        if (worker)
            worker->requestStop(lastRunId);
    }
}
