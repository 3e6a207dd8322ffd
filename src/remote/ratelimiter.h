#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>

// A token bucket that caps how many bytes per second all downloads of a run
// take in together: every connection of the run shares one limiter. The
// bucket holds at most 100 ms worth of bytes, so that after an idle moment
// the downloads may run ahead of the limit by that much and no more.
//
// Thread-safe: any number of connections, each on its own thread, may take
// from it and the limit may be changed while they do.
class RateLimiter
{
public:
    // What the limiter waits with; tests replace it with a clock that only
    // moves when they say so.
    struct Clock
    {
        std::function<qint64()> nowNs;     // monotonic nanoseconds
        std::function<void(int ms)> sleep; // blocks the calling thread
        static Clock steady();
    };

    // bytesPerSecond 0 or less: no limit.
    explicit RateLimiter(qint64 bytesPerSecond = 0, Clock clock = Clock::steady());

    void setBytesPerSecond(qint64 bytesPerSecond);
    qint64 bytesPerSecond() const;

    // Takes up to wanted bytes from the bucket without waiting: the number
    // granted, 0 when the caller must wait first (see nanosecondsUntilGrant).
    // Without a limit every request is granted whole.
    qint64 take(qint64 wanted);
    // How long until take(wanted) would grant something; 0 when it would now.
    qint64 nanosecondsUntilGrant(qint64 wanted);
    // Waits until take(wanted) grants something and returns what it granted,
    // or 0 as soon as stopped() says so. It sleeps in slices of at most 50 ms
    // and asks stopped() after each, so a stop is seen promptly even under a
    // very low limit.
    qint64 acquire(qint64 wanted, const std::function<bool()> &stopped);

private:
    // Bytes the bucket holds when full.
    double capacityLocked() const;
    // The least take() hands out at once (unless less was asked for): a
    // slow limit must not turn into a read per byte.
    double smallestGrantLocked(qint64 wanted) const;
    void refillLocked();

    mutable std::mutex m_mutex;
    Clock m_clock;
    qint64 m_bytesPerSecond = 0;
    double m_tokens = 0;
    qint64 m_lastRefillNs = 0;
};
