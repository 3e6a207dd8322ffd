// The job commands: add, edit, duplicate and remove.

#include "app/mainwindow.h"

#include "dialogs/jobdialog.h"
#include "engine/runengine.h"
#include "model/mirrorjob.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// The local folders of every job but `exceptId`, for the dialog to warn
// about two jobs sharing their files.
QList<JobDialog::OtherFolder> localFoldersExcept(const RunEngine &engine, const QString &exceptId)
{
    // Lists every other job's name and local folder. For a new job, its fresh id matches no stored
    // job, so all jobs are listed.
    QList<JobDialog::OtherFolder> folders;
    for (const MirrorJob &job : engine.jobs()) {
        if (job.id != exceptId)
            folders.append({job.name, job.config.localDir});
    }
    return folders;
}

} // namespace

// The new job gets a fresh id and a name kept apart from the existing ones before the dialog
// opens. Nothing reaches the engine unless the dialog is accepted.
void MainWindow::onAddJob()
{
    MirrorJob fresh;
    fresh.id = newJobId();
    fresh.name = uniqueJobName(engine->settings(), tr("New job"), -1);
    JobDialog dialog(fresh, this);
    // The lambda holds the dialog by reference. The connection ends when the dialog is destroyed
    // at the end of this function.
    connect(&dialog, &JobDialog::previewRequested, this,
            [this, &dialog](const MirrorJob &edited) { previewEditedJob(edited, &dialog); });
    dialog.setOtherLocalFolders(localFoldersExcept(*engine, fresh.id));
    // The dialog learns whether passwords go to the keyring or to the settings store.
    dialog.setPasswordsInKeyring(settings.passwordStorage() == AppSettings::PasswordStorage::Keyring);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // addJob gives back the id it stored the job under. The id is used to select the row and to
    // look up the stored name for the log.
    const QString jobId = engine->addJob(dialog.job());
    selectJob(jobId);
    appendLog(tr("Added job '%1'.").arg(engine->job(jobId)->name), LogLevel::Info);
    refreshPanel();
}

void MainWindow::onEditJob()
{
    const QString jobId = selectedJobId();
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    JobDialog dialog(*job, this);
    connect(&dialog, &JobDialog::previewRequested, this,
            [this, &dialog](const MirrorJob &edited) { previewEditedJob(edited, &dialog); });
    dialog.setOtherLocalFolders(localFoldersExcept(*engine, jobId));
    dialog.setPasswordsInKeyring(settings.passwordStorage() == AppSettings::PasswordStorage::Keyring);
    // Copied before exec: the engine's list can change while the dialog is open. `job` is not read
    // after exec; the copy is the baseline that updateJob compares the edit against.
    const MirrorJob opened = *job;
    if (dialog.exec() != QDialog::Accepted)
        return;
    // While the dialog was open the job may have run, been queued, moved, or
    // been changed or removed by another program: the engine finds it by its
    // id and takes only what the user changed in the dialog.
    const MirrorJob *current = engine->job(jobId);
    if (!current) {
        QMessageBox::information(this, QApplication::applicationName(),
                                 tr("'%1' was removed by another program while you edited it; your changes were "
                                    "not saved.")
                                     .arg(opened.name));
        return;
    }
    // Checked before the update. If the stored job no longer matches the copy taken at opening,
    // another program changed it, and the user is told after saving.
    const bool changedElsewhere = !sameStoredJob(*current, opened);
    MirrorJob edited = dialog.job();
    // Set here so the update goes to the job that was opened, whatever id the dialog's copy
    // carries.
    edited.id = jobId;
    // A false result leaves the panel and log untouched.
    if (!engine->updateJob(edited, &opened))
        return;
    refreshPanel();
    const QString name = engine->job(jobId)->name;
    if (engine->runState(jobId).running)
        appendLog(tr("Updated job '%1': its run in progress goes on as it started, the change applies from its next "
                     "run.")
                      .arg(name),
                  LogLevel::Info);
    else
        appendLog(tr("Updated job '%1'.").arg(name), LogLevel::Info);
    if (changedElsewhere)
        QMessageBox::information(this, QApplication::applicationName(),
                                 tr("'%1' was changed by another program while you edited it. Your changes were "
                                    "saved; what you did not change keeps the other program's settings.")
                                     .arg(engine->job(jobId)->name));
}

void MainWindow::onDuplicateJob()
{
    // An empty id back means no copy was made, and nothing is selected or logged.
    const QString copyId = engine->duplicateJob(selectedJobId());
    if (copyId.isEmpty())
        return;
    selectJob(copyId);
    appendLog(tr("Duplicated as '%1'.").arg(engine->job(copyId)->name), LogLevel::Info);
}

void MainWindow::onRemoveJob()
{
    const QString jobId = selectedJobId();
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    // The name is copied before the modal question, because the job may be gone by the time it is
    // answered.
    const QString name = job->name;
    // No is the default button, so Enter and Escape both keep the job.
    const auto answer = QMessageBox::question(
        this, QApplication::applicationName(),
        tr("Remove the job '%1'?\n\nLocal files already downloaded are left alone.").arg(name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No); // Enter keeps the job

    // The job may have gone while the question was open.
    if (answer != QMessageBox::Yes || !engine->removeJob(jobId))
        return;
    appendLog(tr("Removed job '%1'.").arg(name), LogLevel::Info);
}
