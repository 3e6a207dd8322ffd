#include "sftp/sftpfilereader.h"

#include "remote/partfile.h"
#include "remote/ratelimiter.h"
#include "sftp/sessionwatchdog.h"

#include <QCoreApplication>

namespace {

// 32 KiB is what every server answers whole; 64 of them in flight keep a
// link of 2 MiB per round trip busy (50 MB/s at 40 ms), when the file is
// open on channels enough to let that much come (see the header).
constexpr uint32_t kChunkBytes = 32 * 1024;
// A server that answers less than asked is asked for what it gives, but not
// for less than this: one odd answer must not make every request tiny.
constexpr uint32_t kSmallestChunkBytes = 512;
constexpr size_t kRequestsInFlight = 64;

QString tr(const char *text)
{
    return QCoreApplication::translate("SftpRemote", text);
}

} // namespace

SftpFileReader::SftpFileReader(std::vector<sftp_file> files, SessionWatchdog &watchdog, RateLimiter *rateLimiter,
                               std::function<bool()> cancelled, std::function<void(qint64, qint64)> progress)
    : m_files(std::move(files))
    , m_watchdog(watchdog)
    , m_rateLimiter(rateLimiter)
    , m_cancelled(std::move(cancelled))
    , m_progress(std::move(progress))
    , m_chunkBytes(kChunkBytes)
    , m_buffer(int(kChunkBytes), Qt::Uninitialized)
{
}

bool SftpFileReader::readInto(PartFile &part, qint64 offset, qint64 expectedSize)
{
    m_written = offset;
    m_expectedSize = expectedSize;
    m_ended = false;
    if (!restartAt(offset))
        return false;
    while (!m_ended) {
        if (m_cancelled && m_cancelled()) {
            m_error = tr("Cancelled");
            return false;
        }
        if (!fillPipeline() || !takeOldest(part, expectedSize))
            return false;
    }
    return true;
}

// The last request before the listed size ends there, so that the one
// asking past it, which finds out whether the file ends there, can go out
// with it: a small file then costs one round trip, not two.
uint32_t SftpFileReader::nextRequestLength() const
{
    const qint64 beforeListedEnd = m_expectedSize - m_nextOffset;
    if (m_expectedSize < 0 || beforeListedEnd <= 0 || beforeListedEnd >= m_chunkBytes)
        return m_chunkBytes;
    return uint32_t(beforeListedEnd);
}

bool SftpFileReader::fillPipeline()
{
    while (m_inFlight.size() < kRequestsInFlight) {
        // Past the listed size one request finds out whether the file ends
        // there; more would only ask for nothing.
        if (m_expectedSize >= 0 && m_nextOffset > m_expectedSize && !m_inFlight.empty())
            return true;
        const uint32_t wanted = nextRequestLength();
        qint64 granted = wanted;
        // Waiting for the limiter with nothing in flight is the pace the
        // limit sets; with requests in flight their answers come first.
        if (m_rateLimiter) {
            granted = m_inFlight.empty() ? m_rateLimiter->acquire(wanted, [this] { return m_cancelled && m_cancelled(); })
                                         : m_rateLimiter->take(wanted);
            if (granted <= 0 && m_inFlight.empty()) {
                m_error = tr("Cancelled");
                return false;
            }
            if (granted <= 0)
                return true;
        }
        // A request reads at its handle's offset: set here, since the
        // handles take turns (libssh only notes the offset, nothing is sent).
        sftp_file file = m_files[m_nextFile++ % m_files.size()];
        sftp_seek64(file, quint64(m_nextOffset));
        const int id = sftp_async_read_begin(file, uint32_t(granted));
        if (id < 0) {
            m_error = tr("Cannot ask the server for more of the file");
            return false;
        }
        m_inFlight.push_back({file, uint32_t(id), m_nextOffset, uint32_t(granted)});
        m_nextOffset += granted;
    }
    return true;
}

bool SftpFileReader::readAnswer(const Request &request, int &received)
{
    SessionWatchdog::Wait wait(m_watchdog);
    received = sftp_async_read(request.file, m_buffer.data(), request.length, request.id);
    if (received >= 0)
        return true;
    m_error = m_watchdog.reason(tr("the file's data"));
    if (m_error.isEmpty())
        m_error = tr("The server stopped sending the file");
    return false;
}

bool SftpFileReader::takeOldest(PartFile &part, qint64 expectedSize)
{
    const Request request = m_inFlight.front();
    int received = 0;
    if (!readAnswer(request, received))
        return false;
    m_inFlight.pop_front();
    if (received == 0) {
        // The end of the file: the requests behind this one ask past it.
        m_ended = true;
        return restartAt(m_written);
    }
    if (!part.write(QByteArray::fromRawData(m_buffer.constData(), received))) {
        m_error = part.errorString();
        return false;
    }
    m_written += received;
    if (m_progress)
        m_progress(m_written, expectedSize);
    // Past the listed size the download cannot end well, and a server that
    // never stops sending would fill the disk.
    if (expectedSize >= 0 && m_written > expectedSize)
        return refuseSurplus(expectedSize);
    if (uint32_t(received) == request.length)
        return true;
    // SFTP lets a server answer less than asked. The requests behind a short
    // answer no longer follow on; asked for what it gives, a server that
    // always answers short does not make that happen on every request.
    if (expectedSize < 0 || m_written < expectedSize)
        m_chunkBytes = qMax(uint32_t(received), kSmallestChunkBytes);
    return restartAt(m_written);
}

bool SftpFileReader::refuseSurplus(qint64 expectedSize)
{
    // The answers still due are read, so that the session goes on with the
    // next file; when that fails the session is ended for owing them.
    const bool drained = drainInFlight();
    const QString surplus = tr("The server sent more than the %1 bytes it listed for the file").arg(expectedSize);
    m_error = drained ? surplus : QStringLiteral("%1 (%2)").arg(surplus, m_error);
    return false;
}

bool SftpFileReader::drainInFlight()
{
    while (!m_inFlight.empty()) {
        int received = 0;
        if (!readAnswer(m_inFlight.front(), received))
            return false;
        m_inFlight.pop_front();
    }
    return true;
}

bool SftpFileReader::restartAt(qint64 offset)
{
    if (!drainInFlight())
        return false;
    for (sftp_file file : m_files) {
        // Also clears the end of file a handle has met.
        if (sftp_seek64(file, quint64(offset)) != 0) {
            m_error = tr("Cannot go on reading the file at byte %1").arg(offset);
            return false;
        }
    }
    m_nextOffset = offset;
    return true;
}
