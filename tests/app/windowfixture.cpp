/*
 * Helpers for the main-window tests. They store jobs in the settings, read back what a later start
 * would load, and find buttons and menu actions by their visible text. Window owns a MainWindow
 * through a unique_ptr and looks up its job table, log view and auto box by object name, so those
 * handles stay valid as long as the fixture does. invoke and workerLog call the window's slots
 * directly on the calling thread, so their effects are in place when they return.
 */
#include "windowfixture.h"

#include "dialogs/previewdialog.h"
#include "engine/runengine.h"
#include "engine/runhistory.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenuBar>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTest>

// With a 1000 ms timeout, a job aimed at a local port that never answers gives up after about a
// second.
MirrorJob makeJob(const QString &name, quint16 port, const QString &localDir)
{
    MirrorJob job;
    job.name = name;
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = port;
    job.config.localDir = localDir;
    job.config.timeoutMs = 1000;
    return job;
}

void saveJobs(const QList<MirrorJob> &jobs, bool runOnStart)
{
    AppSettings settings;
    settings.jobs = jobs;
    settings.runOnStart = runOnStart;
    settings.checkForUpdates = false;
    settings.save();
    // A keyring, where a test has one, takes the passwords in its own time.
    if (!QTest::qWaitFor([&settings] { return !settings.keyringBusy(); }, 20000))
        qWarning("The keyring did not take the jobs' passwords.");
}

AppSettings storedSettings()
{
    AppSettings settings;
    settings.load();
    return settings;
}

std::optional<RunRecord> storedLastRun(int index)
{
    // An index outside the stored jobs gives nullopt.
    AppSettings settings = storedSettings();
    if (index < 0 || index >= settings.jobs.size())
        return std::nullopt;
    // The engine is built from freshly loaded settings and opens the history at its default path,
    // so the answer comes from disk and not from any open window's engine.
    RunEngine engine(settings);
    engine.openHistory(RunHistory::defaultPath());
    return engine.lastRun(engine.jobs().at(index).id);
}

namespace {

// The text as shown: a mnemonic's marker left out.
QString withoutMnemonic(QString text)
{
    // A doubled ampersand is parked as a \x01 placeholder before the single markers are removed,
    // then turned back into one '&'. For example, "Save && &Close" becomes "Save \x01 &Close",
    // then "Save \x01 Close", then "Save & Close".
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(
        QLatin1Char('\x01'), QLatin1Char('&'));
}

} // namespace

QPushButton *findButton(QWidget *window, const QString &text)
{
    // Matches the raw text with its markers or the text as shown. The first match in findChildren
    // order wins, and the result is nullptr when nothing matches.
    for (QPushButton *candidate : window->findChildren<QPushButton *>()) {
        if (candidate->text() == text || withoutMnemonic(candidate->text()) == text)
            return candidate;
    }
    return nullptr;
}

QAction *menuAction(QMainWindow *window, const QString &text)
{
    // Only actions that are children of the menu bar are searched.
    for (QAction *action : window->menuBar()->findChildren<QAction *>()) {
        if (action->text() == text || withoutMnemonic(action->text()) == text)
            return action;
    }
    return nullptr;
}

Window::Window(MainWindow::Start start)
    : window(std::make_unique<MainWindow>(start))
{
    // Each handle is nullptr when no child has that object name; cell and logText need the table
    // and log to have been found.
    table = window->findChild<QTableWidget *>(QStringLiteral("jobTable"));
    log = window->findChild<QPlainTextEdit *>(QStringLiteral("logView"));
    autoBox = window->findChild<QCheckBox *>(QStringLiteral("autoBox"));
}

bool Window::bringToFront()
{
    window->show();
    // Activation is requested before waiting; qWaitForWindowActive returns false if it does not
    // happen within its default timeout.
    QApplication::setActiveWindow(window.get());
    return QTest::qWaitForWindowActive(window.get());
}

void Window::invoke(const char *slot)
{
    // DirectConnection runs the slot now, on this thread. The slot is looked up by name, and
    // invokeMethod does nothing and returns false when MainWindow has no such invokable member.
    QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection);
}

void Window::workerLog(const QString &message, int level)
{
    // Delivers the message and level to onEngineLog synchronously; level is converted to LogLevel
    // without a range check.
    QMetaObject::invokeMethod(window.get(), "onEngineLog", Qt::DirectConnection, Q_ARG(QString, message),
                              Q_ARG(LogLevel, LogLevel(level)));
}

QStringList Window::messages() const
{
    QStringList lines;
    for (const QString &line : logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(line.mid(line.indexOf(QLatin1String("] ")) + 2));
    return lines;
}

QStringList Window::lastLineColours() const
{
    QStringList colours;
    const QTextBlock block = log->document()->lastBlock();
    // A fragment is a run of one character format, so each colour stands for one differently
    // formatted piece; name() gives the "#rrggbb" form.
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.text().trimmed().isEmpty())
            colours.append(fragment.charFormat().foreground().color().name());
    }
    return colours;
}

QStringList plannedPaths(QWidget *previewDialog)
{
    auto *table = previewDialog->findChild<QTableWidget *>(QStringLiteral("planTable"));
    QStringList paths;
    // The loop tests table first, so a dialog without a planTable gives an empty list.
    for (int row = 0; table && row < table->rowCount(); ++row)
        paths.append(table->item(row, PreviewDialog::LocalPathColumn)->text());
    paths.sort();
    return paths;
}
