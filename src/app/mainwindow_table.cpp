// The job table: one row per job, the enabled check boxes and the rules
// that enable the push buttons.

#include "app/mainwindow.h"

#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "model/mirrorjob.h"
#include "model/appsettings.h"
#include "model/mirrorresult.h"
#include "model/schedule.h"
#include "model/serverurl.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QMenu>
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
constexpr int kNarrowestColumn = 48;
// Where a last result cell keeps the piece of its text that must stay whole:
// the time and how the run ended.
constexpr int kResultStartRole = Qt::UserRole + 1;

// The columns the user may hide, by the names the settings keep them under.
const QList<QPair<int, QString>> kHideableColumns{{ServerColumn, QStringLiteral("server")},
                                                  {ModeColumn, QStringLiteral("mode")},
                                                  {ScheduleColumn, QStringLiteral("schedule")},
                                                  {NextRunColumn, QStringLiteral("nextRun")},
                                                  {LastResultColumn, QStringLiteral("lastResult")}};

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
    setupColumnMenu();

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

void MainWindow::setupColumnMenu()
{
    const QStringList hidden = AppSettings::loadHiddenJobColumns();
    for (const auto &[column, key] : kHideableColumns)
        jobTable->setColumnHidden(column, hidden.contains(key));
    QHeaderView *header = jobTable->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this, header](const QPoint &where) { columnMenu()->popup(header->mapToGlobal(where)); });
}

QMenu *MainWindow::columnMenu()
{
    auto *menu = new QMenu(jobTable);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("columnMenu"));
    for (const auto &[column, key] : kHideableColumns) {
        QAction *action = menu->addAction(jobTable->horizontalHeaderItem(column)->text());
        action->setCheckable(true);
        action->setChecked(!jobTable->isColumnHidden(column));
        connect(action, &QAction::toggled, this, [this, column = column](bool shown) {
            jobTable->setColumnHidden(column, !shown);
            fitColumns();
            QStringList hidden;
            for (const auto &[each, name] : kHideableColumns) {
                if (jobTable->isColumnHidden(each))
                    hidden.append(name);
            }
            AppSettings::saveHiddenJobColumns(hidden);
        });
    }
    return menu;
}

int MainWindow::widestColumnText(int column, int role) const
{
    const QFontMetrics cellMetrics(jobTable->font());
    const QFontMetrics headerMetrics(jobTable->horizontalHeader()->font());
    int widest = headerMetrics.horizontalAdvance(jobTable->horizontalHeaderItem(column)->text()) + kHeaderPadding;
    // Thousands of jobs: the widest of the first rows is a fair measure.
    const int rows = std::min(jobTable->rowCount(), kRowsMeasured);
    for (int row = 0; row < rows; ++row) {
        if (const QTableWidgetItem *item = jobTable->item(row, column))
            widest = std::max(widest, cellMetrics.horizontalAdvance(item->data(role).toString()) + kCellPadding);
    }
    return widest;
}

// Gives each column its widest text, or when the room runs short an equal
// share of what is left; the narrowest first, so that short texts (a date)
// stay whole. Returns the room left.
int MainWindow::shareColumns(const QList<int> &columns, int room)
{
    QList<QPair<int, int>> wanted; // width, column; narrowest first
    for (int column : columns) {
        if (!jobTable->isColumnHidden(column))
            wanted.append({widestColumnText(column, Qt::DisplayRole), column});
    }
    std::sort(wanted.begin(), wanted.end());
    for (int i = 0; i < wanted.size(); ++i) {
        const int fairShare = room / int(wanted.size() - i);
        const int given = std::max(kNarrowestColumn, std::min(wanted.at(i).first, fairShare));
        jobTable->setColumnWidth(wanted.at(i).second, given);
        room -= given;
    }
    return room;
}

void MainWindow::fitColumns()
{
    // What tells the jobs apart and when they run comes first: the name,
    // the server with its port, the next run and the start of the last
    // result (its time and how it ended) stay whole; the mode and the
    // schedule give up room first. The last result stretches over what is
    // left, its reason or counts ending in "…", whole in the tool tip.
    const int width = jobTable->viewport()->width() - jobTable->columnWidth(EnabledColumn);
    // With room for the "…" that ends the rest.
    const int resultStart = jobTable->isColumnHidden(LastResultColumn)
                                ? 0
                                : widestColumnText(LastResultColumn, kResultStartRole)
                                      + QFontMetrics(jobTable->font()).horizontalAdvance(QStringLiteral(" …"));
    const QList<int> giving{ModeColumn, ScheduleColumn};
    const auto shown = std::count_if(giving.cbegin(), giving.cend(),
                                     [this](int column) { return !jobTable->isColumnHidden(column); });
    const int room =
        shareColumns({NameColumn, ServerColumn, NextRunColumn}, width - resultStart - int(shown) * kNarrowestColumn);
    shareColumns(giving, room + int(shown) * kNarrowestColumn);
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
    // The user name and the folders only in the tool tip, to keep it short.
    serverItem->setText(ServerUrl::serverAddress(job.config, UrlUser::LeftOut, UrlPort::Always));
    serverItem->setToolTip(QStringLiteral("%1  ->  %2").arg(
        ServerUrl::folderUrl(job.config, UrlUser::Included, UrlPort::Always), job.config.localDir));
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
        const QString time = finished.toString(QStringLiteral("HH:mm"));
        lastItem->setText(QStringLiteral("%1  %2%3").arg(time, successMark(*last), line));
        lastItem->setData(kResultStartRole, QStringLiteral("%1  %2").arg(time, outcomeWord(*last)));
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
        lastItem->setData(kResultStartRole, lastItem->text());
        lastItem->setToolTip(QString());
        lastItem->setForeground(kNeverRunColour);
    }
    lastItem->setFont(lastFont);
}

QString MainWindow::resultLineOf(const RunRecord &run)
{
    return RunHistory::lineOf(run);
}

QString MainWindow::outcomeWord(const RunRecord &run)
{
    switch (run.outcome) {
    case RunOutcome::Succeeded:
        return tr("OK");
    case RunOutcome::Stopped:
        return tr("STOPPED");
    case RunOutcome::Failed:
        break;
    }
    return tr("FAILED");
}

QString MainWindow::successMark(const RunRecord &run)
{
    // A failed or stopped run's line starts with how it ended; a good run's
    // with its counts.
    return run.outcome == RunOutcome::Succeeded ? outcomeWord(run) + QStringLiteral(" \u00B7 ") : QString();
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
