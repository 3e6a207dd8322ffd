#pragma once

#include "mirror/mirrorresult.h"
#include "model/appsettings.h"
#include "model/mirrorconfig.h"
#include "update/updateinfo.h"

#include <QDateTime>
#include <QList>
#include <QMainWindow>

#include <memory>

class MirrorWorker;
class RunHistory;
class QAction;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;
class QTimer;
class UpdateChecker;
class WorkerThread;
class VfdPanel;

// The program's one window: status panel, job table, buttons and activity
// log; owns the settings, the run queue and the worker thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

signals:
    void startSyncRequested(MirrorConfig config, quint64 runId);
    void testConnectionRequested(MirrorConfig config, quint64 runId);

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
    void onSyncAll();
    void onShowHistory();
    void onStop();
    void onAutoToggled(bool enabled);
    void onTick();
    void onSelectionChanged();
    void onJobItemChanged(int row, int column);
    void onWorkerLog(QString message, int level);
    void onWorkerProgress(QString file, qint64 done, qint64 total);
    void onWorkerStatus(int status, QString detail);
    void onWorkerFinished(MirrorResult result);
    void onTestFinished(bool ok, QString message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Frame and menus (mainwindow.cpp)
    void buildUi();
    QLayout *buildButtonRow();
    void buildTrayIcon();
    void buildMenus();
    QAction *addSettingsToggle(QMenu *menu, const QString &text, bool AppSettings::*option);
    void showWindowFromTray();
    void shutDownWorker();
    void stopWorkerThread();
    int selectedRow() const;

    // Activity log (mainwindow_log.cpp)
    void appendLog(const QString &text, int level);

    // Job table (mainwindow_table.cpp)
    void setupJobTable();
    void rebuildTable();
    void refreshRow(int row);
    void updateButtons();

    // Update checks (mainwindow_update.cpp)
    void setupUpdateChecker();
    QUrl updateUrl() const;

    // Run history (mainwindow_history.cpp)
    void openHistory();
    void restoreFromHistory();
    // True when the run is safely in the history.
    bool recordInHistory(const MirrorJob &job, const MirrorResult &result, const QDateTime &finished);
    void forgetInHistory(const QString &jobId);

    // Job commands (mainwindow_jobs.cpp)
    void reindexAfterRemoval(int removed);

    // Run queue and AUTO mode (mainwindow_queue.cpp)
    void setupWorker();
    void enqueue(int index, bool manual);
    void startNext();
    void scheduleAll();
    // A run is in progress whenever runningIndex is not -1. While the run of
    // a removed job drains, runningIndex holds kRemovedJobRunning, which is
    // outside the job list, so its result is stored on no job.
    static constexpr int kRemovedJobRunning = -2;
    bool isRunning() const { return runningIndex != -1; }
    bool isJobIndex(int index) const { return index >= 0 && index < settings.jobs.size(); }

    // Status panel feed (mainwindow_panel.cpp)
    void refreshPanel();
    int nextDueJob() const;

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
    QAction *historyAction = nullptr;
    QAction *syncAllAction = nullptr;
    QAction *stopAction = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    std::unique_ptr<WorkerThread> workerThread;
    std::unique_ptr<RunHistory> history; // null when it cannot be opened
    QDateTime runStartedAt;
    MirrorWorker *worker = nullptr;
    QTimer *tickTimer = nullptr;
    AppSettings settings;
    QList<int> runQueue;
    int runningIndex = -1;
    bool manualRun = false;
    // The id of the run or test last handed to the worker; a stop names it.
    quint64 lastRunId = 0;
    bool quitting = false;
    bool updatingTable = false;
};
