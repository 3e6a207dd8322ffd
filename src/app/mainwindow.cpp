// Start-up, frame, menus, tray icon and closing of the main window.

#include "app/mainwindow.h"

#include "dialogs/messageboxwidth.h"
#include "engine/runengine.h"
#include "model/countlabel.h"
#include "model/mirrorjob.h"
#include "panel/vfdpanel.h"
#include "panel/vfdpanelannouncer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Opened in the default browser by the Help menu's website entry.
const QString kWebsite = QStringLiteral("https://tolvane.example.com");
// How long after construction AUTO is switched on when the start calls for it. The single shot is
// handled by the event loop, so it fires only once main has reached app.exec().
constexpr int kAutoOnLaunchDelayMs = 1200;
// How often the status bar looks whether another process runs the schedules.
constexpr int kScheduleOwnerCheckMs = 5000;
// How long, in milliseconds, the tray balloon shown on closing to the tray stays up.
constexpr int kCloseBalloonMs = 4000;

// True while the session manager asks the program to save its state, as at logout. Where Qt is
// built without session management this is always false, so mayStopRunToQuit always asks while a
// job runs.
bool endingSession()
{
#if QT_CONFIG(sessionmanager)
    return qApp->isSavingSession();
#else
    return false;
#endif
}

} // namespace

// The order of these calls matters. The settings load before buildMenus, whose toggles take their
// checked state from them. Everything below setupEngine reads engine, and the table, panel and log
// lines need the widgets buildUi makes.
MainWindow::MainWindow(Start start)
    : QMainWindow(nullptr)
{
    MessageBoxWidth::install();
    setWindowTitle(QApplication::applicationName());
    setWindowIcon(QIcon(QStringLiteral(":/Skerrypull.png")));

    settings.load();
    buildUi();
    buildMenus();
    setupEngine();
    setupTray();
    setupUpdateChecker();

    // This comes after buildUi's resize(880, 760), so a stored geometry overrides that default
    // size. With nothing stored, restoreGeometry changes nothing and the default stays.
    restoreGeometry(AppSettings::loadWindowGeometry());

    openHistory();
    rebuildTable();
    refreshPanel();
    updateButtons();
    appendLog(tr("Ready. %1 configured.").arg(countLabel(int(engine->jobs().size()), tr("job"), tr("jobs"))),
              LogLevel::Info);
    engine->reportSettingsStore();

    // Called once now, so the status bar is right from the start and not only after the first
    // five-second tick.
    showScheduleOwner();
    // The background service may start or end at any time.
    auto *ownerCheck = new QTimer(this);
    ownerCheck->setInterval(kScheduleOwnerCheckMs);
    connect(ownerCheck, &QTimer::timeout, this, &MainWindow::showScheduleOwner);
    ownerCheck->start();

    // With runOnStart set, AUTO goes on at any start. Started at login with autoWasOn set, AUTO is
    // taken up again. Started by the user with runOnStart off, it stays off even if autoWasOn is
    // set. With no jobs it never goes on.
    const bool autoAtStart = settings.runOnStart || (start == Start::AtLogin && settings.autoWasOn);
    if (autoAtStart && !engine->jobs().isEmpty())
        QTimer::singleShot(kAutoOnLaunchDelayMs, autoBox, [this] {
            autoOnLaunch = true;
            autoBox->setChecked(true);
            autoOnLaunch = false;
        });
}

// A window destroyed without closing first waits here for the worker's
// thread, without handling events in a half-destroyed window.
MainWindow::~MainWindow() = default;

// Stretch factors 0, 1, 0, 1 give the extra height to the job table and the log in equal shares.
// The panel and the button row keep their own size.
void MainWindow::buildUi()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    panel = new VfdPanel(central);
    panel->setAccessibleName(tr("Status panel"));
    VfdPanelAnnouncer::watch(panel);
    layout->addWidget(panel, 0);

    // Seven columns and no rows; the rows come from rebuildTable.
    jobTable = new QTableWidget(0, 7, central);
    jobTable->setObjectName(QStringLiteral("jobTable"));
    jobTable->setAccessibleName(tr("Jobs"));
    setupJobTable();
    layout->addWidget(jobTable, 1);

    layout->addLayout(buildButtonRow(), 0);

    logView = new QPlainTextEdit(central);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setAccessibleName(tr("Activity log"));
    logView->setReadOnly(true);
    // Once the log passes 5000 lines, the oldest are dropped from the top.
    logView->document()->setMaximumBlockCount(5000);
    // An undo step per appended line would outgrow any cap on the lines: a
    // window left in AUTO for weeks appends hundreds of thousands. Qt turns
    // undo off as a side effect of the block cap; said here, it stays off
    // should the cap ever go.
    logView->setUndoRedoEnabled(false);
    logView->setFrameShape(QFrame::NoFrame);
    logView->setMinimumHeight(120);
    // The Monospace hint lets font matching fall back to some fixed-width family where Consolas is
    // missing.
    QFont logFont(QStringLiteral("Consolas"), 9);
    logFont.setStyleHint(QFont::Monospace);
    logView->setFont(logFont);
    logView->setStyleSheet(QStringLiteral("QPlainTextEdit { background:#06080a; color:#56f0e2; border:1px solid "
                                          "#14201f; border-radius:3px; padding:6px; }"));
    layout->addWidget(logView, 1);

    setCentralWidget(central);
    // A default size only: the constructor's restoreGeometry replaces it when a geometry was
    // stored.
    resize(880, 760);

    // statusLabel takes the stretch on the left. The permanent widgets sit at the right, with the
    // schedule owner before the version. The owner label starts hidden.
    statusLabel = new QLabel(tr("Idle"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    versionLabel = new QLabel(tr("v%1").arg(QApplication::applicationVersion()), this);
    versionLabel->setStyleSheet(QStringLiteral("color:#2e8f86;"));
    scheduleOwnerLabel = new QLabel(this);
    scheduleOwnerLabel->setObjectName(QStringLiteral("scheduleOwnerLabel"));
    scheduleOwnerLabel->setVisible(false);
    statusBar()->addWidget(statusLabel, 1);
    statusBar()->addPermanentWidget(scheduleOwnerLabel);
    statusBar()->addPermanentWidget(versionLabel);
}

// Returns a layout with no parent: buildUi adds it to the central layout, which takes it over.
QLayout *MainWindow::buildButtonRow()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    // The same minimum size of 84 by 32 for every button in the row.
    const auto makeButton = [this](const QString &text) {
        auto *button = new QPushButton(text, this);
        button->setMinimumHeight(32);
        button->setMinimumWidth(84);
        return button;
    };

    addButton = makeButton(tr("&Add"));
    editButton = makeButton(tr("&Edit"));
    removeButton = makeButton(tr("&Remove"));
    testButton = makeButton(tr("&Test"));
    syncNowButton = makeButton(tr("Sync &Now"));
    stopButton = makeButton(tr("St&op"));
    // Green only while it can be pressed: disabled, the style draws it as
    // it draws every other disabled button.
    syncNowButton->setStyleSheet(QStringLiteral(
        "QPushButton:enabled { background:#1d6b4f; color:#eafff6; border:1px solid #2c9c74; border-radius:3px; "
        "font-weight:600; }QPushButton:hover:enabled { background:#237f5d; }"));
    // Its toggled signal goes to onAutoToggled both for the user's click and for the constructor's
    // setChecked at start.
    autoBox = new QCheckBox(tr("A&uto"), this);
    autoBox->setObjectName(QStringLiteral("autoBox"));

    row->addWidget(addButton);
    row->addWidget(editButton);
    row->addWidget(removeButton);
    row->addSpacing(12);
    row->addWidget(testButton);
    row->addWidget(syncNowButton);
    row->addWidget(stopButton);
    row->addSpacing(8);
    row->addWidget(autoBox);
    // The stretch keeps the buttons and the box packed to the left.
    row->addStretch(1);

    connect(addButton, &QPushButton::clicked, this, &MainWindow::onAddJob);
    connect(editButton, &QPushButton::clicked, this, &MainWindow::onEditJob);
    connect(removeButton, &QPushButton::clicked, this, &MainWindow::onRemoveJob);
    connect(testButton, &QPushButton::clicked, this, &MainWindow::onTestConnection);
    connect(syncNowButton, &QPushButton::clicked, this, &MainWindow::onSyncSelected);
    connect(stopButton, &QPushButton::clicked, this, &MainWindow::onStop);
    connect(autoBox, &QCheckBox::toggled, this, &MainWindow::onAutoToggled);
    return row;
}

void MainWindow::bringForward()
{
    showWindowFromTray();
}

// option points at one bool of AppSettings. For &AppSettings::verbose, the action starts checked
// as settings.verbose is, and each toggle writes the new value there and saves. The checked state
// is set before the connect, so setting it does not trigger a save.
QAction *MainWindow::addSettingsToggle(QMenu *menu, const QString &text, bool AppSettings::*option)
{
    QAction *action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(settings.*option);
    connect(action, &QAction::toggled, this, [this, option](bool on) {
        settings.*option = on;
        saveSettings();
    });
    return action;
}

void MainWindow::buildMenus()
{
    // The leading "&" makes the name's first letter the menu's Alt mnemonic.
    QMenu *appMenu = menuBar()->addMenu(QStringLiteral("&") + QApplication::applicationName());
    syncAllAction = appMenu->addAction(tr("Sync &All Jobs Now"), this, &MainWindow::onSyncAll);
    // Ctrl+F5 syncs every job; plain F5, on the Jobs menu, syncs the selected one.
    syncAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F5));
    stopAction = appMenu->addAction(tr("&Stop"), this, &MainWindow::onStop);
    // Escape stops only while something runs: the action is disabled otherwise.
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    appMenu->addSeparator();
    runOnStartAction = addSettingsToggle(appMenu, tr("Switch to AUTO on launch"), &AppSettings::runOnStart);
    autostartAction = addAutostartToggle(appMenu);
    minimiseToTrayAction = addSettingsToggle(appMenu, tr("Close to the system tray"), &AppSettings::minimiseToTray);
    verboseAction = addSettingsToggle(appMenu, tr("Show FTP protocol chatter"), &AppSettings::verbose);
    appMenu->addSeparator();
    // quitting makes closeEvent skip the close-to-tray branch. closeEvent sets it back to false if
    // the user keeps the run going.
    appMenu->addAction(tr("E&xit"), this, [this] {
        quitting = true;
        close();
    });

    QMenu *jobsMenu = menuBar()->addMenu(tr("&Jobs"));
    addAction = jobsMenu->addAction(tr("&Add..."), this, &MainWindow::onAddJob);
    addAction->setShortcut(QKeySequence::New);
    editAction = jobsMenu->addAction(tr("&Edit..."), this, &MainWindow::onEditJob);
    editAction->setShortcut(QKeySequence(Qt::Key_F2));
    duplicateAction = jobsMenu->addAction(tr("D&uplicate"), this, &MainWindow::onDuplicateJob);
    removeAction = jobsMenu->addAction(tr("&Remove"), this, &MainWindow::onRemoveJob);
    removeAction->setShortcut(QKeySequence::Delete);
    jobsMenu->addSeparator();
    testAction = jobsMenu->addAction(tr("&Test Connection"), this, &MainWindow::onTestConnection);
    syncSelectedAction = jobsMenu->addAction(tr("Sync &Selected Now"), this, &MainWindow::onSyncSelected);
    syncSelectedAction->setShortcut(QKeySequence(Qt::Key_F5));
    previewAction = jobsMenu->addAction(tr("Pre&view..."), this, &MainWindow::onPreview);
    jobsMenu->addSeparator();
    historyAction = jobsMenu->addAction(tr("&History..."), this, &MainWindow::onShowHistory);

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(tr("Check for &Updates..."), this, &MainWindow::onCheckForUpdates);
    // Only the toggle is kept in a member; the manual check entry above is not.
    checkForUpdatesAction =
        addSettingsToggle(helpMenu, tr("Check automatically on launch"), &AppSettings::checkForUpdates);
    helpMenu->addAction(tr("Tolvane &Website"), this, [] { QDesktopServices::openUrl(QUrl(kWebsite)); });
    helpMenu->addSeparator();
    helpMenu->addAction(tr("&About %1").arg(QApplication::applicationName()), this, &MainWindow::onAbout);
}

void MainWindow::saveSettings()
{
    engine->saveSettings();
}

// Prefers the first selected row. Without a selection it falls back to the current row, which is
// -1 when there is none.
int MainWindow::selectedRow() const
{
    if (jobTable->selectionModel() && jobTable->selectionModel()->hasSelection()) {
        const QModelIndexList rows = jobTable->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            return rows.first().row();
    }
    return jobTable->currentRow();
}

// A row number indexes engine->jobs() directly, so the table's rows must follow the engine's
// order. A row of -1 or past the end gives an empty id.
QString MainWindow::selectedJobId() const
{
    const int row = selectedRow();
    const QList<MirrorJob> &jobs = engine->jobs();
    return row >= 0 && row < jobs.size() ? jobs.at(row).id : QString();
}

// Closing has three outcomes. The first is hiding to the tray: only when not quitting, a tray icon
// exists and the option is on. The second is staying open because the user keeps the running job.
// The third is a full quit.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!quitting && trayIcon && settings.minimiseToTray) {
        hide();
        trayIcon->showMessage(QApplication::applicationName(),
                              tr("Still running in the background. Right-click the tray icon to quit."),
                              QSystemTrayIcon::Information, kCloseBalloonMs);
        event->ignore();
        return;
    }

    // Reset so that a later close with the title bar button goes to the tray again, not straight
    // to quitting.
    if (!mayStopRunToQuit()) {
        quitting = false;
        event->ignore();
        return;
    }
    // Stops the running job and ends the worker's thread before the program
    // goes on to exit: a worker thread still running, or still tearing down,
    // when the libraries' exit-time cleanup runs can crash the program.
    quitting = true;
    engine->shutDown([this] {
        statusLabel->setText(tr("Waiting for the running job to stop..."));
        // No events are handled while the engine waits: painted now.
        statusLabel->repaint();
    });
    // After the worker: a run that ended meanwhile has its result stored.
    engine->saveSettings();
    // Stored only on a real quit; closing to the tray does not save it.
    AppSettings::saveWindowGeometry(saveGeometry());
    // Hidden so the icon is not left in the tray after exit.
    if (trayIcon)
        trayIcon->hide();
    event->accept();
    // Needed because main turns off quitting on the last window's close, and a hidden window would
    // not end the program anyway.
    QCoreApplication::quit();
}

// Quitting halfway through a run costs the file being downloaded: the user
// says whether that is meant. A session that ends (logout) is not asked.
bool MainWindow::mayStopRunToQuit()
{
    // With nothing running, the job lookup gives null and quitting goes ahead without a question.
    const MirrorJob *running = engine->job(engine->runningJobId());
    if (!running || endingSession())
        return true;
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                    tr("'%1' is being mirrored. Stop it and quit?").arg(running->name), QMessageBox::NoButton, this);
    box.setInformativeText(tr("The file being downloaded is not kept: the next run downloads it again."));
    QPushButton *stopAndQuit = box.addButton(tr("Stop and Quit"), QMessageBox::DestructiveRole);
    QPushButton *keepRunning = box.addButton(tr("Keep Running"), QMessageBox::RejectRole);
    // Enter and Escape both keep the run.
    box.setDefaultButton(keepRunning);
    box.setEscapeButton(keepRunning);
    // Closing the box with its title bar button counts as Escape, so it keeps the run. The result
    // is true only when Stop and Quit was clicked.
    box.exec();
    return box.clickedButton() == stopAndQuit;
}
