#pragma once

#include "model/mirrorresult.h"
#include "model/plannedchange.h"
#include "model/connectionstatus.h"
#include "model/mirrorjob.h"

#include <QDialog>
#include <QList>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class RunEngine;

// Shows what a run of one job would change, from a dry run the dialog starts
// as soon as it is made: the files a run would download, with why and how
// big, and the files and folders it would delete. Nothing is changed.
//
// For a saved job the user can go on to run it: exec() then returns
// RunNowResult and the caller starts the run.
class PreviewDialog : public QDialog
{
    Q_OBJECT

public:
    enum { RunNowResult = QDialog::Accepted + 1 };

    enum Column { ActionColumn, ReasonColumn, SizeColumn, LocalPathColumn, ColumnCount };

    // The dry run of the saved job with this id; `engine` must outlive the dialog.
    PreviewDialog(RunEngine &engine, const QString &jobId, QWidget *parent = nullptr);
    // The dry run of a job as it is being edited. Its values are not saved,
    // so it cannot be run from here.
    PreviewDialog(RunEngine &engine, const MirrorJob &edited, QWidget *parent = nullptr);
    // Stops the dry run when it is still going.
    ~PreviewDialog() override;

    // Whether the dry run ended (or never started); the plan is then complete.
    bool isFinished() const { return finished; }

public slots:
    // Stops the dry run; the plan found so far stays.
    void cancel();
    void reject() override;

private:
    PreviewDialog(RunEngine &engine, const MirrorJob &job, bool saved, QWidget *parent);
    void buildUi();
    void start();
    void onPlanned(const QString &jobId, const PlannedChange &change);
    void onProgress(const QString &file);
    void onConnectionStatus(ConnectionStatus status);
    void onFinished(const QString &jobId, const MirrorResult &result);
    // Moves the changes collected since the last call into the table: one
    // change at a time would keep the window busy on a plan of many thousands.
    void flushPending();
    void showFound();
    void end(const QString &status, bool failed);
    static QString summaryText(const MirrorResult &result);

    RunEngine &engine;
    const MirrorJob job;
    const bool saved;
    bool started = false;
    bool finished = false;
    bool cancelling = false;
    QList<PlannedChange> pending;
    int found = 0;

    QTimer *flushTimer = nullptr;
    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *foundLabel = nullptr;
    QLabel *currentLabel = nullptr;
    QTableWidget *table = nullptr;
    QLabel *summaryLabel = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QPushButton *runNowButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *closeButton = nullptr;
};
