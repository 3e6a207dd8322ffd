#pragma once

#include "model/certificatedetails.h"
#include "model/mirrorresult.h"
#include "model/testoutcome.h"
#include "model/appsettings.h"
#include "model/connectionstatus.h"
#include "model/loglevel.h"
#include "model/runprogress.h"
#include "model/transferestimate.h"
#include "engine/scheduleowner.h"
#include "update/updateinfo.h"
#include "app/traytooltip.h"

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QStringList>

#include <memory>

class RunEngine;
class QAction;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;
class QTimer;
class DesktopNotifier;
class FailureBatch;
class TrayStatus;
class UpdateChecker;
class VfdPanel;
struct JobFailure;
struct MirrorJob;
struct RunRecord;

// The program's one window: status panel, job table, buttons and activity
// log. It owns the settings; the run engine runs the jobs, and the window
// shows the engine's state and passes the user's commands on.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // How the program was started: at login it takes AUTO up as the user
    // left it.
    enum class Start { ByUser, AtLogin };
    explicit MainWindow(Start start = Start::ByUser);
    ~MainWindow() override;

    // The clock the run's progress estimates go by (see TransferEstimate);
    // the system's monotonic clock when empty. For tests.
    void setProgressClock(TransferEstimate::Clock nowMs);
    // The engine behind the window, for a program that drives the window as
    // its user would and watches the runs (the soak bench gives it a faster
    // clock and counts the runs).
    RunEngine &runEngine() const { return *engine; }

public slots:
    // Shows the window in front, also when it was hidden in the tray: a
    // second start of the program asks for this instead of opening a window.
    void bringForward();

private slots:
    void onAbout();
    void onCheckForUpdates();
    void onUpdateEndpoint();
    void onUpdateFound(UpdateInfo info, bool manual);
    void onUpdateFailed(QString reason, bool manual);
    void onAddJob();
    void onEditJob();
    void onDuplicateJob();
    void onRemoveJob();
    void onTestConnection();
    void onSyncSelected();
    void onPreview();
    void onSyncAll();
    void onShowHistory();
    void onStop();
    void onAutoToggled(bool enabled);
    void rememberAuto();
    // Tells in the status bar when another process runs the schedules.
    void showScheduleOwner();
    void onSelectionChanged();
    void onJobItemChanged(int row, int column);
    void onEngineLog(QString message, LogLevel level);
    void onRunStarted(QString jobId);
    void onRunFinished(QString jobId, MirrorResult result);
    void onRunEnded();
    void onRunProgress(QString file, qint64 done, qint64 total);
    void onRunTotals(RunProgress progress);
    void onConnectionStatus(ConnectionStatus status, QString detail);
    void onTestFinished(const QString &jobId, const TestOutcome &outcome);
    void onCertificateDecisionNeeded(QString jobId, CertificateDetails certificate, bool wasTest);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Frame and menus (mainwindow.cpp)
    void buildUi();
    QLayout *buildButtonRow();
    void buildMenus();
    QAction *addSettingsToggle(QMenu *menu, const QString &text, bool AppSettings::*option);
    // Asks, while a job is being mirrored, whether to stop it and quit.
    bool mayStopRunToQuit();
    // Stores the options and jobs, and logs what the store had to say.
    void saveSettings();
    int selectedRow() const;
    // The selected job's id, or "".
    QString selectedJobId() const;

    // Activity log (mainwindow_log.cpp)
    void appendLog(const QString &text, LogLevel level);

    // Job table (mainwindow_table.cpp)
    void setupJobTable();
    void rebuildTable();
    void refreshRow(int row);
    void refreshJob(const QString &jobId);
    void fitColumns();
    void setupColumnMenu();
    // The header's menu of columns to show, opened on a right click.
    QMenu *columnMenu();
    int widestColumnText(int column, int role) const;
    int shareColumns(const QList<int> &columns, int room);
    void showEmptyTableHint();
    void selectJob(const QString &jobId);
    void updateButtons();
    // What the table and the panel show as a run's result.
    static QString resultLineOf(const RunRecord &run);
    // "OK", "STOPPED" or "FAILED", from the run's outcome.
    static QString outcomeWord(const RunRecord &run);
    // "OK · " before a good run's counts; nothing before a line that says
    // how its run ended.
    static QString successMark(const RunRecord &run);

    // Update checks (mainwindow_update.cpp)
    void setupUpdateChecker();
    QUrl updateUrl() const;

    // Run history (mainwindow_history.cpp)
    void openHistory();

    // The run engine's commands and reports (mainwindow_runs.cpp)
    void setupEngine();
    void startTest(const QString &jobId);
    void askToTrustCertificate(const QString &jobId, const CertificateDetails &certificate, bool wasTest);
    void askAboutMovedFolders();
    void askAboutMovedFolder(const QString &jobId);
    // The file's and the run's progress on the panel and in the status bar.
    void showProgress();

    // Tray icon, its menu, reports of failed runs and the autostart entry
    // (mainwindow_tray.cpp)
    void setupTray();
    void buildTrayMenu();
    void buildTrayIcon();
    void showWindowFromTray();
    void refreshTray();
    void forgetSeenFailures();
    void noteFailedRun(const QString &jobId, const MirrorResult &result);
    void reportFailures(const QList<JobFailure> &failures);
    // Whether the user has the window in front, seeing its log and table.
    bool userSeesWindow() const;
    QAction *addAutostartToggle(QMenu *menu);
    void onAutostartToggled(bool on);

    // Dry runs (mainwindow_preview.cpp)
    // Shows, over `over`, what a run of the job as the job dialog holds it would change.
    void previewEditedJob(const MirrorJob &job, QWidget *over);

    // Status panel feed (mainwindow_panel.cpp)
    void refreshPanel();
    void showJobOnPanel(const MirrorJob &job);
    void showLastRunOnPanel(const QString &jobId);

    VfdPanel *panel = nullptr;
    QTableWidget *jobTable = nullptr;
    QPlainTextEdit *logView = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *syncNowButton = nullptr;
    QPushButton *stopButton = nullptr;
    QCheckBox *autoBox = nullptr;
    UpdateChecker *updateChecker = nullptr;
    QAction *minimiseToTrayAction = nullptr;
    QAction *checkForUpdatesAction = nullptr;
    QAction *verboseAction = nullptr;
    QAction *runOnStartAction = nullptr;
    // Menu commands that follow the buttons' enabling rules.
    QAction *addAction = nullptr;
    QAction *editAction = nullptr;
    QAction *duplicateAction = nullptr;
    QAction *removeAction = nullptr;
    QAction *testAction = nullptr;
    QAction *syncSelectedAction = nullptr;
    QAction *previewAction = nullptr;
    QAction *historyAction = nullptr;
    QAction *syncAllAction = nullptr;
    QAction *stopAction = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QLabel *scheduleOwnerLabel = nullptr;
    QLabel *emptyTableHint = nullptr;
    // Held while AUTO is on: no other process runs the same schedules.
    bool autoOnLaunch = false; // AUTO is being switched on by "Switch to AUTO on launch"
    QSystemTrayIcon *trayIcon = nullptr;
    // The tray's menu and state exist also without a tray, so that they
    // behave the same whether or not the desktop shows them.
    QMenu *trayMenu = nullptr;
    QAction *trayAutoAction = nullptr;
    QAction *trayStopAction = nullptr;
    TrayStatus *trayStatus = nullptr;
    FailureBatch *failureBatch = nullptr;
    DesktopNotifier *desktopNotifier = nullptr;
    QAction *autostartAction = nullptr;
    AppSettings settings;
    std::unique_ptr<RunEngine> engine; // after the settings it works on
    bool quitting = false;
    QString certificatePromptFor; // the job whose certificate question is about to be asked
    QSet<QString> runsByHand;     // jobs whose run in progress was started by hand
    // Jobs whose local folder leads elsewhere than at their last run, to be
    // asked about one at a time.
    QStringList movedFolderQuestions;
    bool askingAboutFolder = false;
    bool updatingTable = false;
    // The run in progress: its current file, and the run as a whole.
    TransferEstimate fileEstimate;
    TransferEstimate runEstimate;
    RunProgress runTotals;
    bool runTotalsKnown = false;
    QTimer *progressTimer = nullptr; // a stall shows while nothing comes
    // What the tray tells while its error badge shows, and of a stopped run.
    QList<TrayToolTipState::Failure> trayFailures;
    QString stoppedJob;
};
