// The job table: one row per job, the enabled check boxes and the rules
// that enable the push buttons.

#include "app/mainwindow.h"

#include "engine/runengine.h"
#include "model/mirrorjob.h"
#include "model/schedule.h"

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

namespace {

enum Column { EnabledColumn, NameColumn, ServerColumn, ModeColumn, ScheduleColumn, NextRunColumn, LastResultColumn };
constexpr int kColumnCount = 7;

const QColor kFailedColour(192, 48, 32);
const QColor kNeverRunColour(128, 128, 128);

// Restores the flag's previous value on every path out of a scope.
class FlagGuard
{
public:
    explicit FlagGuard(bool &flag)
        : m_flag(flag)
        , m_previous(flag)
    {
        m_flag = true;
    }
    ~FlagGuard() { m_flag = m_previous; }

private:
    bool &m_flag;
    bool m_previous;
};

} // namespace

void MainWindow::setupJobTable()
{
    jobTable->setHorizontalHeaderLabels(
        {QString(), tr("Job"), tr("Server"), tr("Mode"), tr("Schedule"), tr("Next run"), tr("Last result")});
    jobTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    jobTable->setSelectionMode(QAbstractItemView::SingleSelection);
    jobTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    jobTable->verticalHeader()->setVisible(false);
    jobTable->setAlternatingRowColors(true);
    jobTable->setMinimumHeight(140);
    jobTable->setColumnWidth(EnabledColumn, 28);
    for (int column : {NameColumn, ServerColumn, LastResultColumn})
        jobTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);

    connect(jobTable, &QTableWidget::itemSelectionChanged, this, &MainWindow::onSelectionChanged);
    connect(jobTable, &QTableWidget::itemDoubleClicked, this, &MainWindow::onEditJob);
    connect(jobTable, &QTableWidget::cellChanged, this, &MainWindow::onJobItemChanged);
}

void MainWindow::rebuildTable()
{
    const FlagGuard guard(updatingTable);
    const int selected = selectedRow();
    jobTable->setRowCount(int(engine->jobs().size()));
    for (int row = 0; row < jobTable->rowCount(); ++row) {
        for (int column = 0; column < kColumnCount; ++column) {
            if (!jobTable->item(row, column))
                jobTable->setItem(row, column, new QTableWidgetItem);
        }
        refreshRow(row);
    }
    if (selected >= 0 && selected < jobTable->rowCount())
        jobTable->selectRow(selected);
    else if (jobTable->rowCount() > 0)
        jobTable->selectRow(0);
}

void MainWindow::refreshJob(const QString &jobId)
{
    refreshRow(engine->indexOf(jobId));
}

void MainWindow::selectJob(const QString &jobId)
{
    const int row = engine->indexOf(jobId);
    if (row >= 0)
        jobTable->selectRow(row);
}

void MainWindow::refreshRow(int row)
{
    const QList<MirrorJob> &jobs = engine->jobs();
    if (row < 0 || row >= jobs.size() || row >= jobTable->rowCount())
        return;
    const FlagGuard guard(updatingTable);
    const MirrorJob &job = jobs.at(row);
    const JobRunState state = engine->runState(job.id);

    QTableWidgetItem *enabledItem = jobTable->item(row, EnabledColumn);
    enabledItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    enabledItem->setCheckState(job.enabled ? Qt::Checked : Qt::Unchecked);
    enabledItem->setToolTip(tr("Include this job when AUTO is on"));

    jobTable->item(row, NameColumn)->setText(job.name);
    QTableWidgetItem *serverItem = jobTable->item(row, ServerColumn);
    serverItem->setText(serverLabel(job.config));
    serverItem->setToolTip(QStringLiteral("%1  ->  %2").arg(remoteUrl(job.config), job.config.localDir));
    jobTable->item(row, ModeColumn)->setText(transferLabel(job.config));
    jobTable->item(row, ScheduleColumn)->setText(scheduleSummary(job));

    QString nextRun;
    if (state.running)
        nextRun = tr("running...");
    else if (state.queued)
        nextRun = tr("queued");
    else if (job.enabled && engine->isAuto() && state.nextDue.isValid())
        nextRun = state.nextDue.toString(QStringLiteral("ddd HH:mm:ss"));
    else if (job.enabled)
        nextRun = tr("manual");
    else
        nextRun = tr("disabled");
    jobTable->item(row, NextRunColumn)->setText(nextRun);

    QTableWidgetItem *lastItem = jobTable->item(row, LastResultColumn);
    if (job.lastRun.isValid()) {
        lastItem->setText(QStringLiteral("%1  %2").arg(job.lastRun.toString(QStringLiteral("HH:mm")), job.lastSummary));
        lastItem->setToolTip(job.lastMessage);
        if (job.lastOk)
            lastItem->setData(Qt::ForegroundRole, QVariant());
        else
            lastItem->setForeground(kFailedColour);
    } else {
        lastItem->setText(tr("never run"));
        lastItem->setToolTip(QString());
        lastItem->setForeground(kNeverRunColour);
    }
}

void MainWindow::updateButtons()
{
    const bool idle = !engine->isRunning();
    const bool anyJobSelected = !selectedJobId().isEmpty();
    const bool jobSelected = idle && anyJobSelected;
    addButton->setEnabled(idle);
    editButton->setEnabled(jobSelected);
    removeButton->setEnabled(jobSelected);
    testButton->setEnabled(jobSelected && !engine->isTesting());
    syncNowButton->setEnabled(jobSelected);
    stopButton->setEnabled(engine->isRunning() || engine->queuedCount() > 0);

    // The menus offer what the buttons offer; the commands without a button
    // need only a job (a selected one, for those about one job).
    const QList<QPair<QAction *, QPushButton *>> mirrored{
        {addAction, addButton},   {editAction, editButton},         {removeAction, removeButton},
        {testAction, testButton}, {syncSelectedAction, syncNowButton}, {stopAction, stopButton}};
    for (const auto &[action, button] : mirrored) {
        if (action)
            action->setEnabled(button->isEnabled());
    }
    if (duplicateAction)
        duplicateAction->setEnabled(anyJobSelected);
    if (historyAction)
        historyAction->setEnabled(anyJobSelected);
    if (syncAllAction)
        syncAllAction->setEnabled(!engine->jobs().isEmpty());
}

void MainWindow::onSelectionChanged()
{
    updateButtons();
    refreshPanel();
}

void MainWindow::onJobItemChanged(int row, int column)
{
    if (column != EnabledColumn || updatingTable || row < 0 || row >= engine->jobs().size())
        return;
    const bool enabled = jobTable->item(row, EnabledColumn)->checkState() == Qt::Checked;
    engine->setJobEnabled(engine->jobs().at(row).id, enabled);
    refreshPanel();
}
