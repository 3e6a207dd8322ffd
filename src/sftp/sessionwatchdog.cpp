/*
 * A background thread wakes every 100 ms and, while a socket is watched and no cause is recorded
 * yet, asks the owner's stop and checks the current wait's deadline; either one shuts the watched
 * socket down and records why. Each Wait sets the deadline afresh from its own start, so a 30000
 * ms time-out ends a wait between 30 and about 30.1 s after it began.
 */
#include "sftp/sessionwatchdog.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often a stop is looked for: well within the second a stop may take.
constexpr std::chrono::milliseconds kPollInterval(100);

} // namespace

SessionWatchdog::Wait::Wait(SessionWatchdog &watchdog)
    : m_watchdog(watchdog)
{
    m_watchdog.beginWait();
}

SessionWatchdog::Wait::~Wait()
{
    m_watchdog.endWait();
}

SessionWatchdog::SessionWatchdog(std::function<bool()> cancelled, int timeoutMs)
    : m_cancelled(std::move(cancelled))
    , m_timeout(timeoutMs)
    , m_thread([this] { run(); })
{
}

SessionWatchdog::~SessionWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
    release();
}

void SessionWatchdog::watch(int socket)
{
    release();
    // A failed dup() gives -1, which the thread takes as nothing to watch.
    const int duplicate = ::dup(socket);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = duplicate;
    // Clearing the cause lets a new connection be watched after an earlier one was shut down.
    m_cause = Cause::None;
}

void SessionWatchdog::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

SessionWatchdog::Cause SessionWatchdog::cause() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cause;
}

QString SessionWatchdog::reason(const QString &waitingFor) const
{
    switch (cause()) {
    case Cause::Cancelled:
        return QCoreApplication::translate("SftpRemote", "Cancelled");
    case Cause::TimedOut:
        return QCoreApplication::translate("SftpRemote", "Timed out waiting for %1").arg(waitingFor);
    case Cause::None:
        break;
    }
    return QString();
}

void SessionWatchdog::beginWait()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = true;
    m_deadline = std::chrono::steady_clock::now() + m_timeout;
}

void SessionWatchdog::endWait()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = false;
}

void SessionWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        m_wake.wait_for(lock, kPollInterval);
        // Once a cause is recorded the thread does nothing more until watch() is called again.
        if (m_quit || m_socket < 0 || m_cause != Cause::None)
            continue;
        // The owner's check is cheap and thread-safe; asked without the lock
        // held so that a wait may begin or end meanwhile.
        lock.unlock();
        const bool cancelled = m_cancelled && m_cancelled();
        lock.lock();
        // Read after relocking, so a wait that ended meanwhile is not timed out.
        const bool timedOut = m_waiting && std::chrono::steady_clock::now() >= m_deadline;
        // A stop is reported before a time-out when both hold.
        if (cancelled)
            shutDownLocked(Cause::Cancelled);
        else if (timedOut)
            shutDownLocked(Cause::TimedOut);
    }
}

void SessionWatchdog::shutDownLocked(Cause cause)
{
    if (m_socket < 0)
        return;
    ::shutdown(m_socket, SHUT_RDWR);
    m_cause = cause;
}
