#include "cli/consolereporter.h"

#include "model/mirrorresult.h"

#include <QDateTime>
#include <QRegularExpression>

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

ConsoleReporter::ConsoleReporter(std::FILE *out, std::FILE *err, Style style, Detail detail)
    : m_out(out)
    , m_err(err)
    , m_style(style)
    , m_detail(detail)
    , m_outToJournal(style == Style::Service && isJournalStream(out))
    , m_errToJournal(style == Style::Service && isJournalStream(err))
{
}

ConsoleReporter::Style ConsoleReporter::styleFor(std::FILE *out, bool service)
{
    if (service)
        return Style::Service;
    return ::isatty(::fileno(out)) ? Style::Terminal : Style::Plain;
}

QString ConsoleReporter::warningKind(const QString &message)
{
    static const QRegularExpression quoted(QStringLiteral("'[^']*'|\"[^\"]*\""));
    QString kind = message;
    return kind.replace(quoted, QStringLiteral("'…'"));
}

void ConsoleReporter::log(const QString &message, LogLevel level)
{
    if (level == LogLevel::Protocol && m_detail != Detail::Verbose)
        return;
    if (level == LogLevel::Info && m_detail == Detail::Quiet)
        return;
    if (level == LogLevel::Warning && m_detail == Detail::Quiet)
        return;
    // One event, one line: a server's reply may hold line breaks.
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (level == LogLevel::Warning && holdBack(text))
        return;
    const bool toErr = level == LogLevel::Warning || level == LogLevel::Error;
    writeLine(toErr ? m_err : m_out, decorated(text, level, toErr ? m_errToJournal : m_outToJournal));
}

QString ConsoleReporter::decorated(const QString &message, LogLevel level, bool toJournal) const
{
    if (toJournal)
        return QStringLiteral("<%1>").arg(journalPriority(level)) + message;
    if (m_style == Style::Service) {
        // Outside the journal nothing else stamps the lines.
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + levelName(level)
               + QStringLiteral(": ") + message;
    }
    if (level == LogLevel::Warning || level == LogLevel::Error)
        return levelName(level) + QStringLiteral(": ") + message;
    return message;
}

// The first warning of a kind goes out; the rest are counted until the run
// ends.
bool ConsoleReporter::holdBack(const QString &message)
{
    if (m_detail == Detail::Verbose)
        return false;
    const QString kind = warningKind(message);
    auto found = m_warnings.find(kind);
    if (found == m_warnings.end()) {
        m_warnings.insert(kind, {message, 0});
        m_warningOrder.append(kind);
        return false;
    }
    ++found->more;
    return true;
}

void ConsoleReporter::tellHeldBack()
{
    for (const QString &kind : qAsConst(m_warningOrder)) {
        const HeldBack &held = m_warnings.value(kind);
        if (held.more == 0)
            continue;
        const QString text = QStringLiteral("%1 more like: %2 (--verbose shows each)").arg(held.more).arg(held.first);
        writeLine(m_err, decorated(text, LogLevel::Warning, m_errToJournal));
    }
    m_warnings.clear();
    m_warningOrder.clear();
}

void ConsoleReporter::line(const QString &text)
{
    writeLine(m_out, text);
}

void ConsoleReporter::note(const QString &text)
{
    if (m_detail != Detail::Quiet)
        writeLine(m_out, text);
}

void ConsoleReporter::error(const QString &text)
{
    writeLine(m_err, text);
}

void ConsoleReporter::writeLine(std::FILE *stream, const QString &text)
{
    const bool redraw = m_progressShown;
    eraseProgress();
    write(stream, text + QLatin1Char('\n'));
    std::fflush(stream);
    if (redraw)
        drawProgress();
}

void ConsoleReporter::progress(const QString &file, qint64 done, qint64 total)
{
    if (m_style != Style::Terminal || m_detail == Detail::Quiet)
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
    tellHeldBack();
}

void ConsoleReporter::write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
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
    write(m_out, QStringLiteral("\r\x1b[K") + text);
    std::fflush(m_out);
    m_progressShown = true;
    m_lastDraw.start();
}

void ConsoleReporter::eraseProgress()
{
    if (!m_progressShown)
        return;
    write(m_out, QStringLiteral("\r\x1b[K"));
    std::fflush(m_out);
    m_progressShown = false;
}

int ConsoleReporter::terminalWidth() const
{
    struct winsize size = {};
    if (::ioctl(::fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        return size.ws_col;
    return kDefaultWidth;
}
