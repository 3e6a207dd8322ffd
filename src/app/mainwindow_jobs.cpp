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
QStringList localFoldersExcept(const RunEngine &engine, const QString &exceptId)
{
    QStringList folders;
    for (const MirrorJob &job : engine.jobs()) {
        if (job.id != exceptId)
            folders.append(job.config.localDir);
    }
    return folders;
}

} // namespace

void MainWindow::onAddJob()
{
    MirrorJob fresh;
    fresh.id = newJobId();
    fresh.name = uniqueJobName(settings, tr("New job"), -1);
    JobDialog dialog(fresh, this);
    connect(&dialog, &JobDialog::previewRequested, this,
            [this, &dialog](const MirrorJob &edited) { previewEditedJob(edited, &dialog); });
    dialog.setOtherLocalFolders(localFoldersExcept(*engine, fresh.id));
    dialog.setPasswordsInKeyring(settings.passwordStorage() == AppSettings::PasswordStorage::Keyring);
    if (dialog.exec() != QDialog::Accepted)
        return;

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
    const QString certificateWhenOpened = job->config.certificateTrust.pinnedSha256;
    JobDialog dialog(*job, this);
    connect(&dialog, &JobDialog::previewRequested, this,
            [this, &dialog](const MirrorJob &edited) { previewEditedJob(edited, &dialog); });
    dialog.setOtherLocalFolders(localFoldersExcept(*engine, jobId));
    dialog.setPasswordsInKeyring(settings.passwordStorage() == AppSettings::PasswordStorage::Keyring);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // While the dialog was open the job may have run, been queued, moved or
    // even been removed: the engine finds it by its id and takes only what
    // the user sets. A certificate stored meanwhile stays unless the user
    // forgot the one shown.
    const MirrorJob *current = engine->job(jobId);
    if (!current)
        return;
    MirrorJob edited = dialog.job();
    edited.id = jobId;
    if (edited.config.certificateTrust.pinnedSha256 == certificateWhenOpened)
        edited.config.certificateTrust.pinnedSha256 = current->config.certificateTrust.pinnedSha256;
    if (!engine->updateJob(edited))
        return;
    refreshPanel();
    appendLog(tr("Updated job '%1'.").arg(engine->job(jobId)->name), LogLevel::Info);
}

void MainWindow::onDuplicateJob()
{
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
    const QString name = job->name;
    const auto answer = QMessageBox::question(
        this, QApplication::applicationName(),
        tr("Remove the job '%1'?\n\nLocal files already downloaded are left alone.").arg(name),
        QMessageBox::Yes | QMessageBox::No);
    // The job may have gone while the question was open.
    if (answer != QMessageBox::Yes || !engine->removeJob(jobId))
        return;
    appendLog(tr("Removed job '%1'.").arg(name), LogLevel::Info);
}
