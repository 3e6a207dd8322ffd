#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Ends a blocking wait of libssh from outside. libssh 0.10 cannot be told to
// stop: its SFTP calls block until the server answers. A second thread asks
// the owner's stop every 100 ms and, during a wait, watches the wait's
// deadline; either ends the connection with shutdown(), which makes what
// libssh waits for fail at once. The session is lost then, as an FTP
// session is when a stop aborts it.
class SessionWatchdog
{
public:
    enum class Cause { None, Cancelled, TimedOut };

    // Marks one wait for the server: from construction to destruction it may
    // last at most the watchdog's time-out.
    class Wait
    {
    public:
        explicit Wait(SessionWatchdog &watchdog);
        ~Wait();
        Wait(const Wait &) = delete;
        Wait &operator=(const Wait &) = delete;

    private:
        SessionWatchdog &m_watchdog;
    };

    SessionWatchdog(std::function<bool()> cancelled, int timeoutMs);
    ~SessionWatchdog();
    SessionWatchdog(const SessionWatchdog &) = delete;
    SessionWatchdog &operator=(const SessionWatchdog &) = delete;

    // Watches the connection socket: a duplicate of it, closed by release(),
    // so that the socket can be shut down whoever closes the original.
    void watch(int socket);
    void release();
    // Why the watchdog ended the connection; None while it has not.
    Cause cause() const;
    // Why the connection ended, when the watchdog ended it ("Cancelled",
    // "Timed out ..."), else an empty string.
    QString reason(const QString &waitingFor) const;

private:
    void beginWait();
    void endWait();
    void run();
    void shutDownLocked(Cause cause);

    const std::function<bool()> m_cancelled;
    const std::chrono::milliseconds m_timeout;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_socket = -1;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_deadline;
    Cause m_cause = Cause::None;
    bool m_quit = false;
    std::thread m_thread;
};
