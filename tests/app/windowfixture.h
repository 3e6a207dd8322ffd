#pragma once

#include "app/mainwindow.h"
#include "engine/runrecord.h"
#include "model/appsettings.h"
#include "silentserver.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTcpServer>

#include <memory>
#include <optional>

// Shared pieces of the main window tests: jobs in the isolated settings file,
// servers that refuse or stall, and a window with handles on its widgets.

enum Column { EnabledColumn, NameColumn, ServerColumn, ModeColumn, ScheduleColumn, NextRunColumn, LastResultColumn };

MirrorJob makeJob(const QString &name, quint16 port, const QString &localDir);
// Stores the jobs; automatic update checks are off unless asked for.
void saveJobs(const QList<MirrorJob> &jobs, bool runOnStart = false);
// The settings as the next start would see them.
AppSettings storedSettings();
// The last run of the job at `index` as the next start would see it: from the
// run history, or the keys an earlier version left in the file.
std::optional<RunRecord> storedLastRun(int index);

QPushButton *findButton(QWidget *window, const QString &text);
// The local paths the preview dialog's table lists, sorted.
QStringList plannedPaths(QWidget *previewDialog);
QAction *menuAction(QMainWindow *window, const QString &text);

struct Window
{
    std::unique_ptr<MainWindow> window;
    QTableWidget *table = nullptr;
    QPlainTextEdit *log = nullptr;
    QCheckBox *autoBox = nullptr;

    explicit Window(MainWindow::Start start = MainWindow::Start::ByUser);

    // Shows the window in front, as the user sees it, so that its shortcuts
    // reach it. False when it never became the active window.
    bool bringToFront();

    QString logText() const { return log->toPlainText(); }
    QString cell(int row, int column) const { return table->item(row, column)->text(); }
    QPushButton *button(const QString &text) const { return findButton(window.get(), text); }
    void invoke(const char *slot);
    void workerLog(const QString &message, int level);
    // The lines of the log without their timestamps.
    QStringList messages() const;
    // The colours of the last log line's pieces of text, in order.
    QStringList lastLineColours() const;
};
