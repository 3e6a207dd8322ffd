// The run history: after a start each job's last result and today's runs
// come back from it, and the History window lists a job's runs.

#include "app/mainwindow.h"

#include "dialogs/historydialog.h"
#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "panel/vfdpanel.h"

#include <QDate>
#include <QTime>

namespace {
// The most runs the History window lists.
constexpr int kRunsShown = 1000;
} // namespace

// Today's runs that changed files go back on the panel's day strip.
void MainWindow::openHistory()
{
    if (!engine->openHistory(RunHistory::defaultPath()))
        return;
    const QDateTime startOfToday(QDate::currentDate(), QTime(0, 0));
    for (const RunRecord &run : engine->runsFinishedSince(startOfToday)) {
        if (run.downloaded > 0 || run.deleted > 0)
            panel->recordRun(run.finished.toLocalTime());
    }
}

void MainWindow::onShowHistory()
{
    const QString jobId = selectedJobId();
    const MirrorJob *job = engine->job(jobId);
    if (!job)
        return;
    HistoryDialog dialog(job->name, engine->runsOf(jobId, kRunsShown), this);
    dialog.exec();
}
