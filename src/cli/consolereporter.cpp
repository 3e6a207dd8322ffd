#include "cli/consolereporter.h"

#include "model/mirrorresult.h"

#include <QDateTime>
#include <QElapsedTimer>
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
    setClock({});
}

void ConsoleReporter::setClock(TransferEstimate::Clock nowMs)
{
    m_nowMs = std::move(nowMs);
    if (!m_nowMs) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        m_nowMs = [clock] { return clock->elapsed(); };
    }
    m_fileEstimate.setClock(m_nowMs);
    m_runEstimate.setClock(m_nowMs);
}

qint64 ConsoleReporter::now() const
{
    return m_nowMs();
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
    // A name comes with each file's start: another file, another estimate.
    if (!file.isEmpty()) {
        m_file = file;
        m_fileEstimate.reset();
    }
    m_fileEstimate.update(done, total);
    if (newFile || m_lastDrawMs < 0 || now() - m_lastDrawMs >= kRedrawMs)
        drawProgress();
}

void ConsoleReporter::runProgress(const RunProgress &progress)
{
    if (m_style != Style::Terminal || m_detail == Detail::Quiet)
        return;
    m_run = progress;
    m_runKnown = true;
    // Drawn with the file's next bytes, which come with the run's: a redraw
    // for each would only flicker.
    m_runEstimate.update(progress.bytesDone, progress.bytesDecided, progress.walkFinished);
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
    m_fileEstimate.reset();
    m_runEstimate.reset();
    m_run = RunProgress();
    m_runKnown = false;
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
    write(m_out, QStringLiteral("\r\x1b[K") + progressText());
    std::fflush(m_out);
    m_progressShown = true;
    m_lastDrawMs = now();
}

// "big.bin  12.4 MB of 64.0 MB · 19% · 10 s left  1.2 MB/s  |  3 of 12
// files · 40.0 MB of 120.0 MB · …": the file, then the run; what does not
// fit is cut from the run's end.
QString ConsoleReporter::progressText() const
{
    QString file = m_file + QStringLiteral("  ") + m_fileEstimate.text();
    if (m_rate > 0)
        file += QStringLiteral("  %1/s").arg(byteSizeText(qint64(m_rate)));
    // One character short of the width: a full line would wrap on some
    // terminals and the next redraw would leave it behind.
    const int width = terminalWidth() - 1;
    if (file.size() > width)
        return QStringLiteral("…") + file.right(width - 1);
    if (!m_runKnown)
        return file;
    const QString run = QStringLiteral("  |  ") + m_runEstimate.textWithFiles(m_run.filesDone, m_run.filesDecided);
    if (file.size() + run.size() <= width)
        return file + run;
    // The run cut down to its first few letters says nothing.
    if (width - file.size() < 16)
        return file;
    QString cut = run.left(width - file.size() - 1);
    while (cut.endsWith(QLatin1Char(' ')))
        cut.chop(1);
    return file + cut + QStringLiteral("…");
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
