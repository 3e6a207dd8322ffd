#include "cli/consolereporter.h"

#include "model/mirrorresult.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Redrawing more often than this only makes the terminal flicker.
constexpr qint64 kRedrawMs = 100;
constexpr int kDefaultWidth = 80;

// Whether the journal reads this stream: systemd names the stream it gives
// a service in JOURNAL_STREAM as "device:inode".
bool isJournalStream(std::FILE *out)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat info = {};
    if (stream.isEmpty() || ::fstat(::fileno(out), &info) != 0)
        return false;
    return stream == QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
}

// The syslog priorities the journal takes from a "<N>" line prefix.
int journalPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return 3;
    case LogLevel::Warning:
        return 4;
    case LogLevel::Info:
        return 6;
    case LogLevel::Protocol:
        return 7;
    }
    return 6;
}

QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Protocol:
        return QStringLiteral("DEBUG");
    }
    return QStringLiteral("INFO");
}

} // namespace

ConsoleReporter::ConsoleReporter(std::FILE *out, Style style, bool verbose)
    : m_out(out)
    , m_style(style)
    , m_verbose(verbose)
    , m_toJournal(style == Style::Service && isJournalStream(out))
{
}

ConsoleReporter::Style ConsoleReporter::styleFor(std::FILE *out, bool service)
{
    if (service)
        return Style::Service;
    return ::isatty(::fileno(out)) ? Style::Terminal : Style::Plain;
}

void ConsoleReporter::log(const QString &message, LogLevel level)
{
    if (level == LogLevel::Protocol && !m_verbose)
        return;
    // One event, one line: a server's reply may hold line breaks.
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (m_toJournal)
        text = QStringLiteral("<%1>").arg(journalPriority(level)) + text;
    else if (m_style == Style::Service)
        text = levelName(level) + QStringLiteral(": ") + text;
    else if (level == LogLevel::Warning || level == LogLevel::Error)
        text = levelName(level) + QStringLiteral(": ") + text;
    line(text);
}

void ConsoleReporter::line(const QString &text)
{
    const bool redraw = m_progressShown;
    eraseProgress();
    write(text + QLatin1Char('\n'));
    if (redraw)
        drawProgress();
    std::fflush(m_out);
}

void ConsoleReporter::progress(const QString &file, qint64 done, qint64 total)
{
    if (m_style != Style::Terminal)
        return;
    const bool newFile = !file.isEmpty() && file != m_file;
    if (!file.isEmpty())
        m_file = file;
    m_done = done;
    m_total = total;
    if (newFile || !m_lastDraw.isValid() || m_lastDraw.elapsed() >= kRedrawMs)
        drawProgress();
}

void ConsoleReporter::rate(double bytesPerSecond)
{
    m_rate = bytesPerSecond;
}

void ConsoleReporter::endProgress()
{
    eraseProgress();
    std::fflush(m_out);
    m_file.clear();
    m_done = m_total = 0;
    m_rate = 0;
}

void ConsoleReporter::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
}

void ConsoleReporter::drawProgress()
{
    if (m_style != Style::Terminal || m_file.isEmpty())
        return;
    QString text = m_file + QStringLiteral("  ") + byteSizeText(m_done);
    if (m_total > 0) {
        text += QStringLiteral(" of %1 (%2%)").arg(byteSizeText(m_total)).arg(qBound(qint64(0), m_done * 100 / m_total, qint64(100)));
    }
    if (m_rate > 0)
        text += QStringLiteral("  %1/s").arg(byteSizeText(qint64(m_rate)));
    // One character short of the width: a full line would wrap on some
    // terminals and the next redraw would leave it behind.
    const int width = terminalWidth() - 1;
    if (text.size() > width)
        text = QStringLiteral("…") + text.right(width - 1);
    write(QStringLiteral("\r\x1b[K") + text);
    std::fflush(m_out);
    m_progressShown = true;
    m_lastDraw.start();
}

void ConsoleReporter::eraseProgress()
{
    if (!m_progressShown)
        return;
    write(QStringLiteral("\r\x1b[K"));
    m_progressShown = false;
}

int ConsoleReporter::terminalWidth() const
{
    struct winsize size = {};
    if (::ioctl(::fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        return size.ws_col;
    return kDefaultWidth;
}
