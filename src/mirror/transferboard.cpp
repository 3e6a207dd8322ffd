/*
 * Tracks downloads in flight, one slot per connection under a mutex, and from them gives the panel
 * one file to show, a transfer rate and run-wide progress. started, advanced and ended move a file
 * through its slot. The most recently started file is the one shown, and when it ends the latest
 * remaining one takes its place. rateDue samples the byte counter. decided and walkFinished feed
 * the run totals that runProgressDue reports, throttled unless forced or all is done.
 */
#include "mirror/transferboard.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// Normally the rate is sampled every 250 ms. When a file ends, a sample may come after 100 ms or
// once 64 KB have arrived. Run progress is told at most every 100 ms.
constexpr qint64 kSampleMs = 250;
constexpr qint64 kFileEndSampleMs = 100;
constexpr qint64 kFileEndSampleBytes = 64 * 1024;
constexpr qint64 kRunProgressMs = 100;

} // namespace

TransferBoard::TransferBoard(std::function<qint64()> nowMs)
    : m_nowMs(std::move(nowMs))
{
    // Without a given clock, a QElapsedTimer is started here. The shared_ptr keeps it alive inside
    // the lambda.
    if (!m_nowMs) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        m_nowMs = [clock] { return clock->elapsed(); };
    }
    clear();
}

qint64 TransferBoard::now() const
{
    return m_nowMs();
}

void TransferBoard::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inFlight.clear();
    // -1 means no connection is shown.
    m_shown = -1;
    m_starts = 0;
    m_bytes = 0;
    m_bytesAtSample = 0;
    m_sampleAtMs = now();
    m_lastActivityMs = m_sampleAtMs;
    m_run = RunProgress();
    // -1 makes the first runProgressDue call report at once.
    m_runToldAtMs = -1;
}

TransferBoard::View TransferBoard::viewOf(const Slot &slot) const
{
    return View{slot.file, slot.done, slot.total};
}

TransferBoard::View TransferBoard::started(int connection, const QString &file, qint64 total)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a pause with nothing in flight (a listing, say) the rate starts
    // afresh rather than averaging over the pause.
    const qint64 at = now();
    // For example, after a 2 s listing with nothing in flight, the sample restarts at this start,
    // so the next rate does not average over those 2 s.
    if (m_inFlight.isEmpty() && at - m_lastActivityMs >= kSampleMs) {
        m_sampleAtMs = at;
        m_bytesAtSample = m_bytes;
    }
    m_lastActivityMs = at;
    Slot &slot = m_inFlight[connection];
    // The rising start counter ranks slots, so ended can find the latest one.
    slot = Slot{file, 0, total, ++m_starts};
    m_shown = connection;
    return viewOf(slot);
}

bool TransferBoard::advanced(int connection, qint64 received, View *view)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto slot = m_inFlight.find(connection);
    if (slot == m_inFlight.end())
        return false;
    // A download started again from the beginning adds nothing until it
    // passes where it was.
    if (received > slot->done)
        m_bytes += received - slot->done;
    m_lastActivityMs = now();
    // done follows received even when it goes back. A restart from 0 after 500 bytes drops done to
    // 0, and m_bytes grows again only once received passes 500.
    slot->done = received;
    // Only the shown connection returns a view; other slots update their counts silently.
    if (connection != m_shown)
        return false;
    *view = viewOf(*slot);
    return true;
}

bool TransferBoard::ended(int connection, View *view, Ending ending)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto slot = m_inFlight.constFind(connection);
    // A downloaded file adds to the done totals. A failed file is taken out of the decided totals,
    // so 10 decided files with one failure end at 9 of 9.
    if (slot != m_inFlight.cend() && ending == Ending::Downloaded) {
        ++m_run.filesDone;
        // The listed size, as the total counts it: a file that grew or shrank
        // on the way does not push the run past its end or hold it short.
        m_run.bytesDone += slot->total >= 0 ? slot->total : 0;
    } else if (slot != m_inFlight.cend() && ending == Ending::Failed) {
        m_run.filesDecided = std::max(0, m_run.filesDecided - 1);
        // Clamped at zero so the totals never go negative. An unknown size (-1) removes no bytes.
        m_run.bytesDecided = std::max<qint64>(0, m_run.bytesDecided - std::max<qint64>(0, slot->total));
    }
    // Any other ending just drops the slot and leaves the run totals as they were.
    m_inFlight.remove(connection);
    m_lastActivityMs = now();
    if (connection != m_shown)
        return false;
    m_shown = -1;
    if (m_inFlight.isEmpty())
        return false;
    // The remaining slot with the highest start order becomes the shown one.
    auto latest = std::max_element(m_inFlight.cbegin(), m_inFlight.cend(),
                                   [](const Slot &a, const Slot &b) { return a.order < b.order; });
    m_shown = latest.key();
    *view = viewOf(*latest);
    return true;
}

bool TransferBoard::rateDue(bool fileEnded, double *bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 elapsed = now() - m_sampleAtMs;
    const qint64 delta = m_bytes - m_bytesAtSample;
    // For example, at a file's end, 80 KB received in 60 ms is due. Without a file ending, a
    // sample waits the full 250 ms.
    const bool due = elapsed >= kSampleMs
                     || (fileEnded && (elapsed >= kFileEndSampleMs || delta >= kFileEndSampleBytes));
    if (!due)
        return false;
    *bytesPerSecond = double(delta) * 1000.0 / double(std::max<qint64>(elapsed, 1));
    // Advancing by elapsed sets the sample time to this call's now.
    m_sampleAtMs += elapsed;
    m_bytesAtSample = m_bytes;
    return true;
}

void TransferBoard::decided(qint64 listedSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_run.filesDecided;
    m_run.bytesDecided += std::max<qint64>(0, listedSize);
}

void TransferBoard::walkFinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_run.walkFinished = true;
}

RunProgress TransferBoard::runProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return runProgressLocked();
}

RunProgress TransferBoard::runProgressLocked() const
{
    RunProgress progress = m_run;
    for (const Slot &slot : m_inFlight) {
        // Never more of a file than its listed size: the rest is not in the total.
        const qint64 received = slot.total >= 0 ? std::min(slot.done, slot.total) : 0;
        progress.bytesDone += std::max<qint64>(0, received);
    }
    return progress;
}

bool TransferBoard::runProgressDue(bool now, RunProgress *progress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 at = this->now();
    // When the walk has finished and every decided file is done, the throttle is skipped, so the
    // final progress is always reported.
    const bool allDone = m_run.walkFinished && m_inFlight.isEmpty() && m_run.filesDone >= m_run.filesDecided;
    // now forces a report, and so does the first call, when m_runToldAtMs is still -1.
    if (!now && !allDone && m_runToldAtMs >= 0 && at - m_runToldAtMs < kRunProgressMs)
        return false;
    m_runToldAtMs = at;
    *progress = runProgressLocked();
    return true;
}
