#include "model/transferestimate.h"

#include "model/mirrorresult.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <memory>

namespace {

// Samples closer together than this are one: a fast transfer reports
// thousands of times a second, and the window only needs its shape.
constexpr qint64 kSampleMergeMs = 50;

QString tr(const char *text)
{
    return QCoreApplication::translate("TransferEstimate", text);
}

// " · " joins the pieces of a progress text.
const QString kJoin = QStringLiteral(" \u00B7 ");

} // namespace

TransferEstimate::TransferEstimate(Clock nowMs)
{
    setClock(std::move(nowMs));
}

void TransferEstimate::setClock(Clock nowMs)
{
    m_nowMs = std::move(nowMs);
    if (!m_nowMs) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        m_nowMs = [clock] { return clock->elapsed(); };
    }
    // Times of one clock mean nothing on another.
    m_samples.clear();
    m_watchedSinceMs = -1;
}

qint64 TransferEstimate::now() const
{
    return m_nowMs();
}

void TransferEstimate::reset()
{
    m_samples.clear();
    m_watchedSinceMs = -1;
    m_done = 0;
    m_total = -1;
    m_totalFinal = true;
}

void TransferEstimate::update(qint64 done, qint64 total, bool totalFinal)
{
    done = std::max<qint64>(0, done);
    if (done < m_done) {
        m_samples.clear();
        m_watchedSinceMs = -1;
    }
    m_done = done;
    m_total = total;
    m_totalFinal = totalFinal;
    record(done);
}

void TransferEstimate::record(qint64 done)
{
    const qint64 at = now();
    if (m_watchedSinceMs < 0)
        m_watchedSinceMs = at;
    if (m_samples.size() >= 2 && at - m_samples[m_samples.size() - 2].atMs < kSampleMergeMs)
        m_samples.back() = Sample{at, done};
    else
        m_samples.push_back(Sample{at, done});
    // One sample at or before the window's start stays: it is what the
    // window's bytes are counted from.
    while (m_samples.size() >= 2 && m_samples[1].atMs <= at - kWindowMs)
        m_samples.pop_front();
}

double TransferEstimate::rate() const
{
    if (m_samples.empty())
        return -1;
    const qint64 at = now();
    if (at - m_watchedSinceMs < kFirstRateMs)
        return -1;
    // Read at the time of asking, not of the last sample: while nothing
    // comes, the window slides on and the rate falls.
    const Sample *from = &m_samples.front();
    for (const Sample &sample : m_samples) {
        if (sample.atMs > at - kWindowMs)
            break;
        from = &sample;
    }
    const qint64 span = at - from->atMs;
    if (span <= 0)
        return -1;
    return double(m_samples.back().bytes - from->bytes) * 1000.0 / double(span);
}

int TransferEstimate::percent() const
{
    if (!totalKnown())
        return -1;
    // Nothing to transfer is all transferred.
    if (m_total == 0 || m_done >= m_total)
        return 100;
    return int(m_done * 100 / m_total);
}

qint64 TransferEstimate::secondsLeft() const
{
    if (!totalKnown())
        return -1;
    if (m_done >= m_total)
        return 0;
    const double bytesPerSecond = rate();
    if (!(bytesPerSecond > 0))
        return -1;
    return qint64(std::ceil(double(m_total - m_done) / bytesPerSecond));
}

QString TransferEstimate::timeLeftText(qint64 seconds)
{
    if (seconds < 60)
        return tr("%1 s left").arg(seconds);
    // Seconds stop mattering once hours count.
    if (seconds < 3600) {
        const qint64 secs = seconds % 60;
        return secs == 0 ? tr("%1 min left").arg(seconds / 60) : tr("%1 min %2 s left").arg(seconds / 60).arg(secs);
    }
    const qint64 minutes = seconds % 3600 / 60;
    return minutes == 0 ? tr("%1 h left").arg(seconds / 3600) : tr("%1 h %2 min left").arg(seconds / 3600).arg(minutes);
}

QString TransferEstimate::bytesText() const
{
    if (m_total < 0)
        return byteSizeText(m_done);
    if (!m_totalFinal)
        return tr("%1 of at least %2").arg(byteSizeText(m_done), byteSizeText(m_total));
    return tr("%1 of %2").arg(byteSizeText(m_done), byteSizeText(m_total));
}

QString TransferEstimate::text() const
{
    QString text = bytesText();
    const int shownPercent = percent();
    if (shownPercent >= 0)
        text += kJoin + tr("%1%").arg(shownPercent);
    // Done is done: "0 s left" would only say it twice.
    const qint64 left = secondsLeft();
    if (left > 0)
        text += kJoin + timeLeftText(left);
    return text;
}

QString TransferEstimate::textWithFiles(int filesDone, int filesTotal) const
{
    QString files;
    if (!m_totalFinal)
        files = filesTotal == 1 ? tr("%1 of at least 1 file").arg(filesDone)
                                : tr("%1 of at least %2 files").arg(filesDone).arg(filesTotal);
    else
        files = filesTotal == 1 ? tr("%1 of 1 file").arg(filesDone) : tr("%1 of %2 files").arg(filesDone).arg(filesTotal);
    return files + kJoin + text();
}
