#pragma once

#include "model/loglevel.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Writes what the engine reports to a stream. On a terminal the current
// file's progress is a line redrawn in place under the log lines; elsewhere
// only plain lines go out. As a service every line starts with its level, in
// the form the journal reads when it is the journal that listens.
class ConsoleReporter
{
public:
    enum class Style {
        Plain,    // a pipe or a file: log lines only
        Terminal, // log lines and a progress line redrawn in place
        Service,  // one line per event with its level
    };

    ConsoleReporter(std::FILE *out, Style style, bool verbose);
    // The style for a command's output: Service for the daemon, otherwise
    // Terminal when `out` is one.
    static Style styleFor(std::FILE *out, bool service);

    void log(const QString &message, LogLevel level);
    // A line of the command's own output (a plan, a listing, a result).
    void line(const QString &text);
    // The file being downloaded: an empty name keeps the last one.
    void progress(const QString &file, qint64 done, qint64 total);
    void rate(double bytesPerSecond);
    // Takes the progress line away, e.g. when a run ends.
    void endProgress();

private:
    void write(const QString &text);
    void drawProgress();
    void eraseProgress();
    int terminalWidth() const;

    std::FILE *m_out;
    Style m_style;
    bool m_verbose;
    bool m_toJournal = false; // a service whose output the journal reads

    QString m_file;
    qint64 m_done = 0;
    qint64 m_total = 0;
    double m_rate = 0;
    bool m_progressShown = false;
    QElapsedTimer m_lastDraw;
};
