// The activity log: one timestamped, level-coloured line per event.

#include "app/mainwindow.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

// A level outside the known ones takes the colour of the nearest.
QString levelColour(LogLevel level)
{
    static const char *const colours[] = {"#56f0e2", "#cc9235", "#e54838", "#2e8f86"};
    return QLatin1String(colours[qBound(0, int(level), 3)]);
}

QString escapeHtml(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

} // namespace

void MainWindow::appendLog(const QString &text, LogLevel level)
{
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // One multi-argument substitution, so "%1" inside the text stays as it is.
    const QString line = QStringLiteral("<span style='color:#2e8f86;'>[%1]</span> <span style='color:%2;'>%3</span>")
                             .arg(timestamp, levelColour(level), escapeHtml(text));
    logView->appendHtml(line);
    logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
}

void MainWindow::onEngineLog(QString message, LogLevel level)
{
    if (level == LogLevel::Protocol && !settings.verbose)
        return;
    appendLog(message, level);
}
