/*
 * Runs a dry run of one job through the run engine and lists the changes it plans in a table. The
 * constructors choose the saved or the edited job and build the widgets, then start() connects to
 * the engine's signals and asks it for the preview. onPlanned only collects changes in pending; a
 * timer moves them into the table in batches, so the table is not redrawn for each change.
 * onFinished flushes what is left, and end() sets finished, after which every later signal is
 * ignored; the destructor stops a preview that was started and has not ended.
 */
#include "dialogs/previewdialog.h"

#include "engine/runengine.h"
#include "model/localfoldertally.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPair>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the collected changes reach the table: at most about ten table updates a second,
// however fast the engine reports changes.
constexpr int kFlushIntervalMs = 100;

// Sets the object name and returns the same pointer, so a widget can be made and named in one
// expression.
template<typename T> T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// The engine's stored copy of the job. For an id the engine does not know, a job with only the id
// set, so the dialog can still be built; its empty name and local folder then give the generic
// title and intro.
MirrorJob savedJob(const RunEngine &engine, const QString &jobId)
{
    if (const MirrorJob *job = engine.job(jobId))
        return *job;
    MirrorJob gone;
    gone.id = jobId;
    return gone;
}

// The empty string after the switch covers a value that is none of the listed kinds.
QString actionText(PlannedChange::Kind kind)
{
    switch (kind) {
    case PlannedChange::Kind::Download:
        return PreviewDialog::tr("Download");
    case PlannedChange::Kind::DeleteFile:
        return PreviewDialog::tr("Delete file");
    case PlannedChange::Kind::DeleteFolder:
        return PreviewDialog::tr("Delete folder");
    }
    return QString();
}

// Read-only but selectable. The tool tip defaults to the text itself, so a value cut off by the
// fixed column widths can still be read.
QTableWidgetItem *cell(const QString &text, const QString &toolTip = QString())
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(toolTip.isEmpty() ? text : toolTip);
    return item;
}

// What a change's size cell says, and its path's tool tip: for a folder to
// delete, what it holds here, counted now, without following links.
QPair<QString, QString> sizeAndPathTip(const PlannedChange &change)
{
    const QString localPath = plannedPathText(change);
    switch (change.kind) {
    case PlannedChange::Kind::Download:
        return {plannedSizeText(change), PreviewDialog::tr("From %1").arg(change.remotePath)};
    case PlannedChange::Kind::DeleteFile:
        break;
    case PlannedChange::Kind::DeleteFolder: {
        const LocalFolderTally tally = LocalFolderTally::of(change.localPath);
        QStringList tip{localPath};
        tip.append(tally.names);
        // The ellipsis marks a cut-short list: for example 20 names for 35 files, or a count that
        // did not complete.
        if (tally.names.size() < tally.files || !tally.complete)
            tip.append(QStringLiteral("…"));
        return {tally.text(), tip.join(QLatin1Char('\n'))};
    }
    }
    // A file to delete ends here: its size and, as the tip, its local path.
    return {plannedSizeText(change), localPath};
}

} // namespace

// A saved job: looked up in the engine and, with saved true, previewed by id and allowed to run.
PreviewDialog::PreviewDialog(RunEngine &engine, const QString &jobId, QWidget *parent)
    : PreviewDialog(engine, savedJob(engine, jobId), true, parent)
{
}

// An edited job: previewed from this copy, with saved false, so Run now stays hidden.
PreviewDialog::PreviewDialog(RunEngine &engine, const MirrorJob &edited, QWidget *parent)
    : PreviewDialog(engine, edited, false, parent)
{
}

PreviewDialog::PreviewDialog(RunEngine &engine, const MirrorJob &job, bool saved, QWidget *parent)
    : QDialog(parent)
    , engine(engine)
    , job(job)
    , saved(saved)
{
    setWindowTitle(job.name.isEmpty() ? tr("Preview") : tr("Preview of '%1'").arg(job.name));
    setModal(true);
    // buildUi must come first: start() writes into the labels and, on a refused request, end()
    // hides widgets and picks the default button.
    buildUi();
    start();
}

PreviewDialog::~PreviewDialog()
{
    // Only a preview this dialog started and that has not reported its end is stopped.
    if (started && !finished)
        engine.stopPreview();
}

void PreviewDialog::buildUi()
{
    auto *intro =
        new QLabel(tr("What a run would change in %1. Nothing is changed now.")
                       .arg(job.config.localDir.isEmpty() ? tr("the local folder") : job.config.localDir),
                   this);
    intro->setWordWrap(true);

    statusLabel = named(new QLabel(this), "statusLabel");
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    progressBar = named(new QProgressBar(this), "progressBar");
    progressBar->setRange(0, 0); // how much is left is not known before the walk ends
    progressBar->setTextVisible(false);
    foundLabel = named(new QLabel(this), "foundLabel");
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(progressBar, 1);
    progressRow->addWidget(foundLabel);
    currentLabel = named(new QLabel(this), "currentLabel");
    currentLabel->setTextFormat(Qt::PlainText);
    // A long path must not widen the dialog.
    currentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // ColumnCount, the last enumerator, gives the number of columns.
    table = named(new QTableWidget(0, ColumnCount, this), "planTable");
    table->setHorizontalHeaderLabels({tr("Action"), tr("Reason"), tr("Size"), tr("Local path")});
    table->setAccessibleName(tr("Planned changes"));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Fixed widths: fitting the columns to their contents would look at every
    // row again after each batch.
    table->setColumnWidth(ActionColumn, 110);
    table->setColumnWidth(ReasonColumn, 130);
    table->setColumnWidth(SizeColumn, 80);

    summaryLabel = named(new QLabel(this), "summaryLabel");
    summaryLabel->setWordWrap(true);

    buttons = named(new QDialogButtonBox(this), "buttons");
    runNowButton = buttons->addButton(tr("&Run now"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    closeButton = buttons->addButton(QDialogButtonBox::Close);
    // Enabled only after a successful dry run of a saved job (see onFinished); for an edited job
    // the button is not shown at all.
    runNowButton->setEnabled(false);
    runNowButton->setToolTip(saved ? tr("Runs the job now.")
                                   : tr("Save the job first: only a saved job can be run."));
    runNowButton->setVisible(saved);
    // done() ends exec() with RunNowResult, the value the caller checks for to start the run.
    connect(runNowButton, &QPushButton::clicked, this, [this] { done(RunNowResult); });
    connect(cancelButton, &QPushButton::clicked, this, &PreviewDialog::cancel);
    // Close goes through reject(), which also cancels a dry run still going.
    connect(closeButton, &QPushButton::clicked, this, &PreviewDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(statusLabel);
    layout->addLayout(progressRow);
    layout->addWidget(currentLabel);
    layout->addWidget(table, 1);
    layout->addWidget(summaryLabel);
    layout->addWidget(buttons);
    resize(760, 480);

    // Not started here: start() starts it only when the engine took the request.
    flushTimer = new QTimer(this);
    flushTimer->setInterval(kFlushIntervalMs);
    connect(flushTimer, &QTimer::timeout, this, &PreviewDialog::flushPending);
}

void PreviewDialog::start()
{
    // Connected before the request, so nothing the engine emits while starting is missed. planned
    // and previewFinished carry a job id and are filtered by it; progress and connectionStatus
    // carry none and are taken as this preview's.
    connect(&engine, &RunEngine::planned, this, &PreviewDialog::onPlanned);
    connect(&engine, &RunEngine::previewFinished, this, &PreviewDialog::onFinished);
    connect(&engine, &RunEngine::progress, this, [this](const QString &file) { onProgress(file); });
    connect(&engine, &RunEngine::connectionStatus, this,
            [this](ConnectionStatus status) { onConnectionStatus(status); });

    QString problem;
    // A saved job is previewed by id from the engine's copy; an edited one from this copy. A
    // refusal shows the engine's problem as a failed status, and the flush timer never starts.
    started = saved ? engine.previewJob(job.id, &problem) : engine.previewEditedJob(job, &problem);
    if (!started) {
        end(tr("No dry run: %1").arg(problem), true);
        return;
    }
    statusLabel->setText(tr("Comparing the server's files with the local folder..."));
    showFound();
    flushTimer->start();
}

void PreviewDialog::cancel()
{
    // Does nothing before a start, after the end, or on a second click; the end itself is reported
    // later through onFinished.
    if (!started || finished || cancelling)
        return;
    cancelling = true;
    cancelButton->setEnabled(false);
    statusLabel->setText(tr("Cancelling..."));
    engine.stopPreview();
}

void PreviewDialog::reject()
{
    // Closing the window also stops the engine's dry run.
    cancel();
    QDialog::reject();
}

void PreviewDialog::onPlanned(const QString &jobId, const PlannedChange &change)
{
    // Changes for another job, or arriving after the end, are dropped. The rest wait for the next
    // flush, but are counted at once.
    if (finished || jobId != job.id)
        return;
    pending.append(change);
    ++found;
}

void PreviewDialog::onProgress(const QString &file)
{
    // An empty name leaves the last one shown; the next flush replaces it with the latest change.
    if (!finished && !file.isEmpty())
        currentLabel->setText(file);
}

void PreviewDialog::onConnectionStatus(ConnectionStatus status)
{
    // Once cancelling, the status keeps saying so.
    if (finished || cancelling)
        return;
    if (status == ConnectionStatus::Connecting)
        statusLabel->setText(tr("Connecting to %1...").arg(job.config.host));
    else if (status == ConnectionStatus::Connected)
        statusLabel->setText(tr("Comparing the server's files with the local folder..."));
}

void PreviewDialog::flushPending()
{
    if (!pending.isEmpty()) {
        // For example, 200 rows and 50 pending: the row count is set once to 250 and rows 200 to
        // 249 filled, with painting off until the batch is in.
        const int first = table->rowCount();
        table->setUpdatesEnabled(false);
        table->setRowCount(first + int(pending.size()));
        for (int i = 0; i < pending.size(); ++i) {
            const PlannedChange &change = pending.at(i);
            const int row = first + i;
            const bool download = change.kind == PlannedChange::Kind::Download;
            table->setItem(row, ActionColumn, cell(actionText(change.kind)));
            // Only downloads have a transfer reason; every deletion is one of something no longer
            // on the server.
            table->setItem(row, ReasonColumn, cell(download ? transferReasonText(change.reason) : tr("left the server")));
            const auto [sizeText, pathTip] = sizeAndPathTip(change);
            QTableWidgetItem *size = cell(sizeText);
            size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, SizeColumn, size);
            table->setItem(row, LocalPathColumn, cell(plannedPathText(change), pathTip));
        }
        table->setUpdatesEnabled(true);
        // The engine names no folder while it compares, so the latest find shows the walk moving on.
        if (!finished)
            currentLabel->setText(tr("Latest: %1").arg(pending.constLast().localPath));
        pending.clear();
    }
    // The count is refreshed on every tick, even with nothing new, but not after the end, when its
    // label is hidden.
    if (!finished)
        showFound();
}

void PreviewDialog::showFound()
{
    foundLabel->setText(found == 1 ? tr("1 change found so far") : tr("%1 changes found so far").arg(found));
}

void PreviewDialog::onFinished(const QString &jobId, const MirrorResult &result)
{
    if (finished || jobId != job.id)
        return;
    // Flushed first, so changes reported just before the end still reach the table.
    flushPending();
    if (result.stopped()) {
        end(tr("Cancelled."), false);
    } else if (!result.ok()) {
        end(tr("The dry run failed: %1").arg(result.message), true);
    } else {
        summaryLabel->setText(summaryText(result));
        runNowButton->setEnabled(saved);
        // For example 0 downloaded and 0 deleted gives the "change nothing" status.
        end(result.downloaded + result.deleted == 0 ? tr("Done: a run would change nothing.") : tr("Done."),
            false);
    }
}

void PreviewDialog::end(const QString &status, bool failed)
{
    // Also reached when the request was refused, with started false. Setting finished makes every
    // later engine signal and flush a no-op.
    finished = true;
    flushTimer->stop();
    statusLabel->setText(status);
    statusLabel->setStyleSheet(failed ? QStringLiteral("color: #b00020;") : QString());
    progressBar->hide();
    foundLabel->hide();
    currentLabel->hide();
    cancelButton->setEnabled(false);
    cancelButton->hide();
    (runNowButton->isEnabled() ? runNowButton : closeButton)->setDefault(true);
}

// For example 3 downloads, 2 deletions, 10 up to date and none failed: "3 files to download
// (size), 2 to delete, 10 up to date." The failed part is added only when above zero.
QString PreviewDialog::summaryText(const MirrorResult &result)
{
    const QString downloads =
        result.downloaded == 1
            ? tr("1 file to download (%1)").arg(byteSizeText(result.bytes))
            : tr("%1 files to download (%2)").arg(result.downloaded).arg(byteSizeText(result.bytes));
    return tr("%1, %2 to delete, %3 up to date%4.")
        .arg(downloads)
        .arg(result.deleted)
        .arg(result.upToDate)
        .arg(result.failed > 0 ? tr(", %1 failed").arg(result.failed) : QString());
}
