// Dry runs: what a run of a job would change, before it changes anything.

#include "app/mainwindow.h"

#include "dialogs/previewdialog.h"
#include "engine/runengine.h"
#include "model/mirrorjob.h"

void MainWindow::onPreview()
{
    const QString jobId = selectedJobId();
    if (jobId.isEmpty())
        return;
    PreviewDialog dialog(*engine, jobId, this);
    if (dialog.exec() == PreviewDialog::RunNowResult)
        engine->runJob(jobId, true);
}

void MainWindow::previewEditedJob(const MirrorJob &job, QWidget *over)
{
    PreviewDialog dialog(*engine, job, over);
    dialog.exec();
}
