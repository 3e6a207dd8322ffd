/*
 * Shows one job's runs as a read-only table, one row per RunRecord in the order the list gives, so
 * the caller decides that the newest comes first. fillRow turns each record into the finish time,
 * an outcome word coloured when the run did not succeed, right-aligned counts, a size text and the
 * message. The message is also its cell's tooltip, since the last column can cut it off. table()
 * hands out the table.
 */
#include "dialogs/historydialog.h"

#include "model/mirrorresult.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Must stay in the order of the header labels set in the constructor; ColumnCount, last, is the
// number of columns.
enum Column { FinishedColumn, OutcomeColumn, DownloadedColumn, UpToDateColumn, DeletedColumn, FailedColumn,
              NotDoneColumn, SizeColumn, ReasonColumn, ColumnCount };

const QColor kFailedColour(192, 48, 32);
const QColor kStoppedColour(176, 112, 0);

// The switch names all three outcomes; a value outside them, such as one read from storage, gives
// an empty cell.
QString outcomeText(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Succeeded:
        return HistoryDialog::tr("OK");
    case RunOutcome::Stopped:
        return HistoryDialog::tr("STOPPED");
    case RunOutcome::Failed:
        return HistoryDialog::tr("FAILED");
    }
    return QString();
}

QTableWidgetItem *numberItem(qint64 value)
{
    auto *item = new QTableWidgetItem(QString::number(value));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

HistoryDialog::HistoryDialog(const QString &jobName, const QList<RunRecord> &runs, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("History of '%1'").arg(jobName));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(runs.isEmpty() ? tr("'%1' has not run yet.").arg(jobName)
                                                : tr("The runs of '%1', newest first.").arg(jobName),
                                 this));

    // The row count is fixed from the list before any row is filled.
    runTable = new QTableWidget(int(runs.size()), ColumnCount, this);
    runTable->setHorizontalHeaderLabels({tr("Finished"), tr("Result"), tr("New"), tr("Same"), tr("Deleted"),
                                         tr("Failed"), tr("Not done"), tr("Size"), tr("Reason")});
    runTable->setAccessibleName(tr("Runs"));
    runTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    runTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    runTable->verticalHeader()->hide();
    // The Reason column takes whatever width the others leave.
    runTable->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < runs.size(); ++row)
        fillRow(row, runs.at(row));
    // Run after the rows are filled, so the widths fit their contents.
    runTable->resizeColumnsToContents();
    layout->addWidget(runTable, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it and Escape both close through reject().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(820, 420);
}

void HistoryDialog::fillRow(int row, const RunRecord &run)
{
    // A fixed year-first format rather than the locale's, so all rows read the same way.
    runTable->setItem(row, FinishedColumn,
                      new QTableWidgetItem(run.finished.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    auto *outcome = new QTableWidgetItem(outcomeText(run.outcome));
    // A successful run keeps the default colour; Failed is red and Stopped amber.
    if (run.outcome != RunOutcome::Succeeded)
        outcome->setForeground(run.outcome == RunOutcome::Failed ? kFailedColour : kStoppedColour);
    runTable->setItem(row, OutcomeColumn, outcome);
    runTable->setItem(row, DownloadedColumn, numberItem(run.downloaded));
    runTable->setItem(row, UpToDateColumn, numberItem(run.upToDate));
    runTable->setItem(row, DeletedColumn, numberItem(run.deleted));
    runTable->setItem(row, FailedColumn, numberItem(run.failed));
    // A run that went to the end left nothing undone: no number to read.
    runTable->setItem(row, NotDoneColumn,
                      run.outcome == RunOutcome::Succeeded ? new QTableWidgetItem() : numberItem(run.notDone));
    auto *size = new QTableWidgetItem(byteSizeText(run.bytes));
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    runTable->setItem(row, SizeColumn, size);
    auto *reason = new QTableWidgetItem(run.message);
    reason->setToolTip(run.message);
    runTable->setItem(row, ReasonColumn, reason);
}
