// The run history: every finished run is recorded, and after a start each
// job's last result and today's runs come back from it.

#include "app/mainwindow.h"

#include "dialogs/historydialog.h"
#include "engine/runhistory.h"
#include "panel/vfdpanel.h"

#include <QDate>
#include <QTime>

namespace {

// The most runs the History window lists.
constexpr int kRunsShown = 1000;

bool changedFiles(int downloaded, int deleted)
{
    return downloaded > 0 || deleted > 0;
}

} // namespace

void MainWindow::openHistory()
{
    history = std::make_unique<RunHistory>();
    if (!history->open(RunHistory::defaultPath())) {
        appendLog(tr("The run history is not available: %1").arg(history->errorString()), 1);
        history.reset();
        return;
    }
    if (!history->warning().isEmpty())
        appendLog(history->warning(), 1);
    restoreFromHistory();
}

// A result newer than the one in the settings file (which a crash may have
// kept from being saved) is taken; today's runs that changed files go back on
// the panel's day strip.
void MainWindow::restoreFromHistory()
{
    history->restoreLastResults(settings.jobs);
    const QDateTime startOfToday(QDate::currentDate(), QTime(0, 0));
    for (const RunRecord &run : history->runsFinishedSince(startOfToday)) {
        if (changedFiles(run.downloaded, run.deleted))
            panel->recordRun(run.finished.toLocalTime());
    }
}

bool MainWindow::recordInHistory(const MirrorJob &job, const MirrorResult &result, const QDateTime &finished)
{
    if (!history)
        return false;
    const RunRecord run = RunHistory::recordOf(job.id, result, runStartedAt, finished);
    if (history->record(run))
        return true;
    appendLog(tr("Cannot record the run in the history: %1").arg(history->errorString()), 1);
    return false;
}

void MainWindow::forgetInHistory(const QString &jobId)
{
    if (history)
        history->forgetJob(jobId);
}

void MainWindow::onShowHistory()
{
    const int row = selectedRow();
    if (!isJobIndex(row))
        return;
    const MirrorJob &job = settings.jobs.at(row);
    const QList<RunRecord> runs = history ? history->runsOf(job.id, kRunsShown) : QList<RunRecord>();
    HistoryDialog dialog(job.name, runs, this);
    dialog.exec();
}
