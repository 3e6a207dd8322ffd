#pragma once

#include <QByteArray>
#include <QString>

#include <libssh/sftp.h>

#include <deque>
#include <functional>
#include <vector>

class PartFile;
class RateLimiter;
class SessionWatchdog;

// Reads an open remote file to its end into a temporary file, with many
// read requests in flight so that the link's round trip does not set the
// pace. Data is written in file order, one chunk at a time: memory stays
// flat whatever the file's size. Under a rate limit each request asks only
// for what the limiter has granted.
//
// The file may be open on several SFTP channels of the same connection:
// requests then take turns among them. libssh (0.10) lets each channel's
// server send only about 640 KB ahead of what was read, one round trip's
// worth, whatever the requests in flight; several channels lift that bound.
class SftpFileReader
{
public:
    // `files`: the same remote file, open on one or more channels.
    SftpFileReader(std::vector<sftp_file> files, SessionWatchdog &watchdog, RateLimiter *rateLimiter,
                   std::function<bool()> cancelled, std::function<void(qint64, qint64)> progress);

    // Reads from `offset` to the end of the file into part, which holds
    // `offset` bytes already. False with errorString(); requests may then
    // still be in flight, and the session must not be used on.
    bool readInto(PartFile &part, qint64 offset, qint64 expectedSize);
    QString errorString() const { return m_error; }
    // Whether requests are still unanswered (after a failure).
    bool requestsInFlight() const { return !m_inFlight.empty(); }

private:
    struct Request
    {
        sftp_file file = nullptr;
        uint32_t id = 0;
        qint64 offset = 0;
        uint32_t length = 0;
    };

    // Sends requests until as many as allowed are in flight.
    bool fillPipeline();
    // Reads the answer to the oldest request into part; sets m_ended at the
    // end of the file.
    bool takeOldest(PartFile &part, qint64 expectedSize);
    // After a short answer: reads the answers of the requests behind it,
    // which no longer follow on, and asks again from `offset`.
    bool restartAt(qint64 offset);
    // Fails the read of a file that goes on past its listed size.
    bool refuseSurplus(qint64 expectedSize);
    // Reads (and drops) the answers of every request in flight.
    bool drainInFlight();
    bool readAnswer(const Request &request, int &received);
    // How much the next request asks for (before a rate limit).
    uint32_t nextRequestLength() const;

    std::vector<sftp_file> m_files;
    size_t m_nextFile = 0;
    SessionWatchdog &m_watchdog;
    RateLimiter *m_rateLimiter;
    std::function<bool()> m_cancelled;
    std::function<void(qint64, qint64)> m_progress;
    std::deque<Request> m_inFlight;
    qint64 m_nextOffset = 0;
    qint64 m_written = 0;
    qint64 m_expectedSize = -1;
    uint32_t m_chunkBytes; // what one request asks for
    bool m_ended = false;
    QByteArray m_buffer;
    QString m_error;
};
