// The job table: one row per job, the enabled check boxes and the rules
// that enable the push buttons.

#include "app/mainwindow.h"

#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "model/mirrorjob.h"
#include "model/mirrorresult.h"
#include "model/schedule.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QShortcut>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace {

enum Column { EnabledColumn, NameColumn, ServerColumn, ModeColumn, ScheduleColumn, NextRunColumn, LastResultColumn };
constexpr int kColumnCount = 7;
// Room around a cell's text and a header's (the sort indicator, the frame).
constexpr int kCellPadding = 16;
constexpr int kHeaderPadding = 24;
constexpr int kRowsMeasured = 500;
// The share of the table's width the last result keeps when space is short.
constexpr double kLastResultShare = 0.28;
constexpr int kNarrowestColumn = 48;

const QColor kFailedColour(192, 48, 32);
const QColor kNeverRunColour(128, 128, 128);
const QColor kStoppedColour(176, 112, 0);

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
    // One line per job: long texts end in "…" and the tool tip holds them whole.
    jobTable->setWordWrap(false);
    jobTable->setTextElideMode(Qt::ElideRight);
    jobTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    jobTable->horizontalHeader()->setSectionResizeMode(EnabledColumn, QHeaderView::Fixed);
    jobTable->horizontalHeader()->setSectionResizeMode(LastResultColumn, QHeaderView::Stretch);
    jobTable->setColumnWidth(EnabledColumn, 28);

    connect(jobTable, &QTableWidget::itemSelectionChanged, this, &MainWindow::onSelectionChanged);
    connect(jobTable, &QTableWidget::itemDoubleClicked, this, &MainWindow::onEditJob);
    // Enter on a row edits it, as a double click does.
    auto *editOnEnter = new QShortcut(QKeySequence(Qt::Key_Return), jobTable, nullptr, nullptr, Qt::WidgetShortcut);
    connect(editOnEnter, &QShortcut::activated, this, &MainWindow::onEditJob);
    auto *editOnKeypadEnter = new QShortcut(QKeySequence(Qt::Key_Enter), jobTable, nullptr, nullptr, Qt::WidgetShortcut);
    connect(editOnKeypadEnter, &QShortcut::activated, this, &MainWindow::onEditJob);

    // An empty table says how to begin.
    emptyTableHint = new QLabel(tr("No jobs yet.\nPress Add (Ctrl+N) to mirror a server's folder into a local one."),
                                jobTable->viewport());
    emptyTableHint->setObjectName(QStringLiteral("emptyTableHint"));
    emptyTableHint->setAlignment(Qt::AlignCenter);
    emptyTableHint->setWordWrap(true);
    emptyTableHint->setStyleSheet(QStringLiteral("color:#6b7370;"));
    emptyTableHint->hide();
    jobTable->viewport()->installEventFilter(this);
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
    fitColumns();
    showEmptyTableHint();
}

void MainWindow::showEmptyTableHint()
{
    const bool empty = jobTable->rowCount() == 0;
    const bool wasShown = !emptyTableHint->isHidden();
    emptyTableHint->setGeometry(jobTable->viewport()->rect().adjusted(12, 12, -12, -12));
    emptyTableHint->setVisible(empty);
    // Once, as the table becomes empty; also before the window is shown,
    // where the button takes the focus when the window becomes active.
    if (empty && !wasShown && addButton && addButton->isEnabled())
        addButton->setFocus();
}

void MainWindow::fitColumns()
{
    // Each column as wide as its widest text; when they do not all fit, each
    // gives up room in proportion, and the last result always keeps a fair
    // share. Longer texts are elided, whole in the tool tip.
    const QFontMetrics cellMetrics(jobTable->font());
    const QFontMetrics headerMetrics(jobTable->horizontalHeader()->font());
    // Thousands of jobs: the widest of the first rows is a fair measure.
    const int rows = std::min(jobTable->rowCount(), kRowsMeasured);
    const auto widestIn = [&](int column) {
        int widest = headerMetrics.horizontalAdvance(jobTable->horizontalHeaderItem(column)->text()) + kHeaderPadding;
        for (int row = 0; row < rows; ++row) {
            if (const QTableWidgetItem *item = jobTable->item(row, column))
                widest = std::max(widest, cellMetrics.horizontalAdvance(item->text()) + kCellPadding);
        }
        return widest;
    };

    QList<QPair<int, int>> wanted; // width, column; narrowest first
    for (int column : {NameColumn, ServerColumn, ModeColumn, ScheduleColumn, NextRunColumn})
        wanted.append({widestIn(column), column});
    std::sort(wanted.begin(), wanted.end());
    const int width = jobTable->viewport()->width() - jobTable->columnWidth(EnabledColumn);
    const int lastShare = std::min(widestIn(LastResultColumn), int(width * kLastResultShare));
    int room = std::max(width - lastShare, int(wanted.size()) * kNarrowestColumn);
    // Short columns (a date, a mode) keep their whole text; the long ones
    // share what is left equally.
    for (int i = 0; i < wanted.size(); ++i) {
        const int fairShare = room / int(wanted.size() - i);
        const int given = std::max(kNarrowestColumn, std::min(wanted.at(i).first, fairShare));
        jobTable->setColumnWidth(wanted.at(i).second, given);
        room -= given;
    }
}

void MainWindow::refreshJob(const QString &jobId)
{
    refreshRow(engine->indexOf(jobId));
    fitColumns();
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

    QTableWidgetItem *nameItem = jobTable->item(row, NameColumn);
    nameItem->setText(job.name);
    nameItem->setToolTip(job.name);
    QTableWidgetItem *serverItem = jobTable->item(row, ServerColumn);
    // The port too, also the usual one: two jobs on one host differ by it.
    const QString hostAndPort = QStringLiteral("%1:%2").arg(job.config.host).arg(job.config.port);
    serverItem->setText(job.config.user.isEmpty() ? hostAndPort : job.config.user + QLatin1Char('@') + hostAndPort);
    serverItem->setToolTip(QStringLiteral("%1  ->  %2").arg(remoteUrl(job.config), job.config.localDir));
    QTableWidgetItem *modeItem = jobTable->item(row, ModeColumn);
    modeItem->setText(transferLabel(job.config));
    modeItem->setToolTip(transferLabel(job.config));
    QTableWidgetItem *scheduleItem = jobTable->item(row, ScheduleColumn);
    scheduleItem->setText(scheduleSummary(job));
    scheduleItem->setToolTip(scheduleDescription(job));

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
    jobTable->item(row, NextRunColumn)->setToolTip(
        state.nextDue.isValid() && engine->isAuto() ? QLocale().toString(state.nextDue, QLocale::LongFormat) : nextRun);

    QTableWidgetItem *lastItem = jobTable->item(row, LastResultColumn);
    // A bold face stays when the row is selected, where the selection's
    // colours replace the cell's own.
    QFont lastFont = lastItem->font();
    lastFont.setBold(false);
    if (state.awaitingAnswer) {
        lastItem->setText(waitingForAnswerText());
        lastItem->setToolTip(waitingForAnswerText());
        lastItem->setForeground(kStoppedColour);
        lastFont.setBold(true);
    } else if (const std::optional<RunRecord> last = engine->lastRun(job.id)) {
        const QDateTime finished = last->finished.toLocalTime();
        const QString line = resultLineOf(*last);
        lastItem->setText(QStringLiteral("%1  %2").arg(finished.toString(QStringLiteral("HH:mm")), line));
        // A failed run's whole reason; otherwise the whole line with its date.
        lastItem->setToolTip(last->message.isEmpty() ? QStringLiteral("%1  %2").arg(
                                 QLocale().toString(finished, QLocale::ShortFormat), line)
                                                     : last->message);
        if (last->outcome == RunOutcome::Succeeded)
            lastItem->setData(Qt::ForegroundRole, QVariant());
        else
            lastItem->setForeground(last->outcome == RunOutcome::Failed ? kFailedColour : kStoppedColour);
        lastFont.setBold(last->outcome != RunOutcome::Succeeded);
    } else {
        lastItem->setText(tr("never run"));
        lastItem->setToolTip(QString());
        lastItem->setForeground(kNeverRunColour);
    }
    lastItem->setFont(lastFont);
}

QString MainWindow::resultLineOf(const RunRecord &run)
{
    return RunHistory::lineOf(run);
}

void MainWindow::updateButtons()
{
    QWidget *focusedBefore = QApplication::focusWidget();
    const QString selected = selectedJobId();
    const bool jobSelected = !selected.isEmpty();
    // A job can be looked at, edited (from its next run on), tested and
    // previewed while another one, or itself, is being mirrored; only a
    // running job cannot be removed from under its run.
    const bool selectedRuns = jobSelected && engine->runState(selected).running;
    addButton->setEnabled(true);
    editButton->setEnabled(jobSelected);
    removeButton->setEnabled(jobSelected && !selectedRuns);
    testButton->setEnabled(jobSelected && !engine->isTesting());
    syncNowButton->setEnabled(jobSelected && !selectedRuns);
    stopButton->setEnabled(engine->isRunning() || engine->queuedCount() > 0);

    // The menus offer what the buttons offer; the commands without a button
    // need only a job (a selected one, for those about one job).
    const QList<QPair<QAction *, QPushButton *>> mirrored{
        {addAction, addButton},   {editAction, editButton},         {removeAction, removeButton},
        {testAction, testButton}, {syncSelectedAction, syncNowButton}, {stopAction, stopButton},
        {previewAction, syncNowButton}};
    for (const auto &[action, button] : mirrored) {
        if (action)
            action->setEnabled(button->isEnabled());
    }
    if (duplicateAction)
        duplicateAction->setEnabled(jobSelected);
    if (historyAction)
        historyAction->setEnabled(jobSelected);
    if (syncAllAction)
        syncAllAction->setEnabled(!engine->jobs().isEmpty());

    // A button that went disabled under the keyboard focus would hand it to
    // the next widget, the Auto box, where the next Space switches AUTO on.
    if (focusedBefore && !focusedBefore->isEnabled() && focusedBefore->window() == this)
        jobTable->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == jobTable->viewport() && event->type() == QEvent::Resize) {
        fitColumns();
        showEmptyTableHint();
    }
    return QMainWindow::eventFilter(watched, event);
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
