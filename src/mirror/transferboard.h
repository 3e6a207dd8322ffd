#pragma once

#include "model/runprogress.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

// What the run shows of its transfers while several connections download at
// once: one file at a time, the one that started last and is still going,
// one rate, the sum over every connection, and how far the run has come of
// what the walk decided. Thread-safe: each connection reports from its own
// thread.
class TransferBoard
{
public:
    struct View
    {
        QString file;
        qint64 done = 0;
        qint64 total = -1;
    };

    // How a file's transfer ended.
    enum class Ending {
        Downloaded, // its bytes count as done
        Failed,     // the run goes on without it: it leaves the totals
        Unfinished, // it goes back to be fetched again, or the run ends
    };

    // nowMs: a monotonic clock in milliseconds; tests pass their own.
    explicit TransferBoard(std::function<qint64()> nowMs = {});

    // A new run: nothing in flight, nothing counted.
    void clear();
    // The connection starts a file, which is shown from now on.
    View started(int connection, const QString &file, qint64 total);
    // The connection's file has `received` bytes; true, with what to show,
    // when it is the file shown.
    bool advanced(int connection, qint64 received, View *view);
    // The connection's file ended; true, with what to show, when another
    // file still in flight is shown in its place.
    bool ended(int connection, View *view, Ending ending = Ending::Downloaded);
    // The rate over every connection since the last sample, when one is due:
    // every 250 ms while bytes come, and at the end of a file once 100 ms or
    // 64 KiB have passed (so that a run of small files shows a rate too).
    bool rateDue(bool fileEnded, double *bytesPerSecond);

    // The walk decided to download a file of this listed size (negative:
    // not listed).
    void decided(qint64 listedSize);
    // The walk has decided everything: the totals are final.
    void walkFinished();
    RunProgress runProgress() const;
    // The run's progress, when it is worth telling: at most every 100 ms,
    // unless `now` (the walk finished) or the last download has ended.
    bool runProgressDue(bool now, RunProgress *progress);

private:
    struct Slot
    {
        QString file;
        qint64 done = 0;
        qint64 total = -1;
        quint64 order = 0; // when it started, in the order of starts
    };
    View viewOf(const Slot &slot) const;
    RunProgress runProgressLocked() const;
    qint64 now() const;

    mutable std::mutex m_mutex;
    std::function<qint64()> m_nowMs;
    QHash<int, Slot> m_inFlight;
    int m_shown = -1; // the connection whose file is shown
    quint64 m_starts = 0;
    qint64 m_bytes = 0; // received over every connection this run
    qint64 m_bytesAtSample = 0;
    qint64 m_sampleAtMs = 0;
    qint64 m_lastActivityMs = 0; // when a file last started, moved or ended
    RunProgress m_run; // bytesDone: of the files done only; those in flight are added when asked
    qint64 m_runToldAtMs = -1;
};
