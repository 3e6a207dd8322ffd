#include "remote/ratelimiter.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double nanosecondsPerSecond = 1e9;
// A full bucket lasts this long at the limit: the largest burst there is.
constexpr double burstSeconds = 0.1;
// Grants wait until this much time's worth has gathered.
constexpr double smallestGrantSeconds = 0.025;
// The longest single sleep of acquire: a stop is seen within it.
constexpr int sleepSliceMs = 50;

} // namespace

RateLimiter::Clock RateLimiter::Clock::steady()
{
    return {[] {
                return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            },
            [](int ms) { QThread::msleep(ulong(ms)); }};
}

RateLimiter::RateLimiter(qint64 bytesPerSecond, Clock clock)
    : m_clock(std::move(clock))
{
    m_lastRefillNs = m_clock.nowNs();
    setBytesPerSecond(bytesPerSecond);
}

void RateLimiter::setBytesPerSecond(qint64 bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refillLocked();
    m_bytesPerSecond = std::max<qint64>(bytesPerSecond, 0);
    // A new limit starts with a full bucket of its own size, never with what
    // a higher limit left in it.
    m_tokens = capacityLocked();
}

qint64 RateLimiter::bytesPerSecond() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesPerSecond;
}

double RateLimiter::capacityLocked() const
{
    // Even the slowest limit lets one byte through at a time.
    return std::max(double(m_bytesPerSecond) * burstSeconds, 1.0);
}

double RateLimiter::smallestGrantLocked(qint64 wanted) const
{
    const double least = std::max(std::floor(double(m_bytesPerSecond) * smallestGrantSeconds), 1.0);
    return std::min(double(wanted), least);
}

void RateLimiter::refillLocked()
{
    const qint64 now = m_clock.nowNs();
    const qint64 elapsed = now - m_lastRefillNs;
    m_lastRefillNs = now;
    if (m_bytesPerSecond <= 0 || elapsed <= 0)
        return;
    m_tokens = std::min(capacityLocked(), m_tokens + double(elapsed) * double(m_bytesPerSecond) / nanosecondsPerSecond);
}

qint64 RateLimiter::take(qint64 wanted)
{
    if (wanted <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bytesPerSecond <= 0)
        return wanted;
    refillLocked();
    if (m_tokens < smallestGrantLocked(wanted))
        return 0;
    const qint64 granted = std::min(wanted, qint64(std::floor(m_tokens)));
    m_tokens -= double(granted);
    return granted;
}

qint64 RateLimiter::nanosecondsUntilGrant(qint64 wanted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bytesPerSecond <= 0 || wanted <= 0)
        return 0;
    refillLocked();
    const double missing = smallestGrantLocked(wanted) - m_tokens;
    if (missing <= 0)
        return 0;
    return qint64(std::ceil(missing * nanosecondsPerSecond / double(m_bytesPerSecond)));
}

qint64 RateLimiter::acquire(qint64 wanted, const std::function<bool()> &stopped)
{
    if (wanted <= 0)
        return 0;
    for (;;) {
        if (stopped && stopped())
            return 0;
        const qint64 granted = take(wanted);
        if (granted > 0)
            return granted;
        // Another connection may take what gathers meanwhile: then the next
        // round waits again.
        const qint64 waitNs = nanosecondsUntilGrant(wanted);
        const qint64 waitMs = (waitNs + 999999) / 1000000;
        m_clock.sleep(int(std::clamp<qint64>(waitMs, 1, sleepSliceMs)));
    }
}
