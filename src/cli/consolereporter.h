#pragma once

#include "model/loglevel.h"
#include "model/runprogress.h"
#include "model/transferestimate.h"

#include <QHash>
#include <QString>

#include <cstdio>

// Writes what the engine reports: results on one stream (standard output),
// errors and warnings on another (standard error), so that a script or cron
// that drops the results still sees what went wrong. On a terminal the
// current file's progress is a line redrawn in place under the log lines;
// elsewhere only plain lines go out. As a service every line starts with its
// level, in the form the journal reads when it is the journal that listens,
// and with the time otherwise.
//
// A warning that comes again and again in one run (a link skipped per link)
// is written once, and how many more came when the run ends; verbose writes
// each one.
class ConsoleReporter
{
public:
    enum class Style {
        Plain,    // a pipe or a file: log lines only
        Terminal, // log lines and a progress line redrawn in place
        Service,  // one line per event with its level
    };
    enum class Detail {
        Quiet,   // errors only
        Normal,  // no protocol lines, repeated warnings counted
        Verbose, // everything
    };

    ConsoleReporter(std::FILE *out, std::FILE *err, Style style, Detail detail);
    // The style for a command's output: Service for the daemon, otherwise
    // Terminal when `out` is one.
    static Style styleFor(std::FILE *out, bool service);

    void log(const QString &message, LogLevel level);
    // A result the command was asked for (a listing, a plan): always written.
    void line(const QString &text);
    // What the command tells besides its results: not when quiet.
    void note(const QString &text);
    // An error of the command itself, on the error stream.
    void error(const QString &text);
    // The file being downloaded: an empty name keeps the last one.
    void progress(const QString &file, qint64 done, qint64 total);
    void rate(double bytesPerSecond);
    // How far the run has come: shown after the file on the progress line,
    // when the file's progress next draws it.
    void runProgress(const RunProgress &progress);
    // The clock the progress line's estimates and redraws go by; the
    // system's monotonic clock when empty. For tests.
    void setClock(TransferEstimate::Clock nowMs);
    // Takes the progress line away and says how many repeated warnings were
    // held back, e.g. when a run ends.
    void endProgress();

    // A warning's kind: its text with what it quotes left out.
    static QString warningKind(const QString &message);

private:
    void write(std::FILE *stream, const QString &text);
    void writeLine(std::FILE *stream, const QString &text);
    QString decorated(const QString &message, LogLevel level, bool toJournal) const;
    bool holdBack(const QString &message);
    void tellHeldBack();
    void drawProgress();
    QString progressText() const;
    qint64 now() const;
    void eraseProgress();
    int terminalWidth() const;

    std::FILE *m_out;
    std::FILE *m_err;
    Style m_style;
    Detail m_detail;
    bool m_outToJournal = false; // a service whose output the journal reads
    bool m_errToJournal = false;

    struct HeldBack
    {
        QString first;
        int more = 0;
    };
    QHash<QString, HeldBack> m_warnings; // by kind, this run's
    QStringList m_warningOrder;

    QString m_file;
    TransferEstimate::Clock m_nowMs;
    TransferEstimate m_fileEstimate;
    TransferEstimate m_runEstimate;
    RunProgress m_run;
    bool m_runKnown = false;
    double m_rate = 0;
    bool m_progressShown = false;
    qint64 m_lastDrawMs = -1; // -1: not drawn yet
};
