#pragma once

#include <QString>

#include <deque>
#include <functional>

// How far a transfer has come and how long it will still take: bytes done of
// the total, the percentage, a rate smoothed over the last few seconds (a
// stall brings it down, a burst moves it only a little) and the time left.
// The window and the command line read their texts here, so that both say
// the same in the same words.
class TransferEstimate
{
public:
    // A monotonic clock in milliseconds; tests pass their own.
    using Clock = std::function<qint64()>;

    // The rate is the average over this much time.
    static constexpr qint64 kWindowMs = 5000;
    // No rate is claimed before the estimate has watched for this long: the
    // first moments of a transfer say little about the rest.
    static constexpr qint64 kFirstRateMs = 1000;

    explicit TransferEstimate(Clock nowMs = {});

    // An empty function restores the system's monotonic clock.
    void setClock(Clock nowMs);
    // Something else is being transferred: nothing is known.
    void reset();
    // `done` bytes of `total` (negative: not known). A total that is not
    // final only says how much at least there is to transfer. Fewer bytes
    // done than before (a transfer started again) start the rate afresh.
    void update(qint64 done, qint64 total, bool totalFinal = true);

    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }
    // The total is known and will not grow.
    bool totalKnown() const { return m_total >= 0 && m_totalFinal; }
    // 0..100, or -1 while the total is not known.
    int percent() const;
    // Bytes per second over the last kWindowMs, or -1 before there is one.
    double rate() const;
    // Whole seconds, rounded up, or -1 when not known: no total, no rate yet,
    // or a rate of nothing.
    qint64 secondsLeft() const;

    // "12.4 MB of 64.0 MB · 19% · 2 min 10 s left"; what is not known is
    // left out, and a total that may still grow reads "of at least".
    QString text() const;
    // The same after the files: "3 of 12 files · 12.4 MB of 64.0 MB · …".
    QString textWithFiles(int filesDone, int filesTotal) const;
    // "45 s left", "2 min 10 s left", "1 h 5 min left".
    static QString timeLeftText(qint64 seconds);

private:
    struct Sample
    {
        qint64 atMs = 0;
        qint64 bytes = 0;
    };

    qint64 now() const;
    void record(qint64 done);
    QString bytesText() const;

    Clock m_nowMs;
    std::deque<Sample> m_samples; // the window, and the last sample before it
    qint64 m_watchedSinceMs = -1; // when the rate's samples began; -1: none yet
    qint64 m_done = 0;
    qint64 m_total = -1;
    bool m_totalFinal = true;
};
