/*
 * Retries a remote step after its session dropped, by logging the same session in again.
 * withRecovery runs the step and, on failure, calls recover. recover waits out each pause in
 * m_pausesMs in turn, logs each attempt through RunEvents, updates the panel's status for the
 * shown connection and tries logIn. The stop callbacks are polled between steps and during pauses,
 * so a stop ends recovery without waiting out a pause.
 */
#include "mirror/sessionrecovery.h"

#include "mirror/runevents.h"
#include "remote/remotesession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// A step is tried at most this often, each time after the session was lost
// and made anew.
constexpr int kAttemptsPerStep = 3;
// A pause before reconnecting is cut into slices this long to see a stop.
constexpr qint64 kStopPollMs = 50;

QString tr(const char *text)
{
    return QCoreApplication::translate("MirrorWorker", text);
}

} // namespace

SessionRecovery::SessionRecovery(RunEvents &events, Stops stops, QList<int> pausesMs, QString host)
    : m_events(events)
    , m_stops(std::move(stops))
    , m_pausesMs(std::move(pausesMs))
    , m_host(std::move(host))
{
}

bool SessionRecovery::withRecovery(RemoteSession &session, bool shown, const std::function<bool()> &step,
                                   const std::function<bool()> &beforeRetry)
{
    // With kAttemptsPerStep at 3, the step runs at most three times. recover is called after the
    // first and second failures; a third failure returns false without reconnecting.
    for (int attempt = 1;; ++attempt) {
        if (step())
            return true;
        // Cancellation is checked before recover, so a run that is ending does not reconnect.
        if (m_stops.cancelled() || attempt >= kAttemptsPerStep || !recover(session, shown))
            return false;
        if (beforeRetry && !beforeRetry())
            return false;
    }
}

bool SessionRecovery::list(RemoteSession &session, bool shown, const QString &folder, QList<RemoteEntry> &entries)
{
    return withRecovery(session, shown, [&] { return session.list(folder, entries); });
}

bool SessionRecovery::recover(RemoteSession &session, bool shown)
{
    // Only a lost session is worth a new one: a refusal or a local failure
    // would come back the same.
    if (session.isConnected() || m_stops.cancelled())
        return false;
    const QString reason = session.lastError();
    // Each pause is one reconnect attempt, and an empty list means recover fails at once. For
    // example, pauses {1000, 5000} log "attempt 1 of 2" before a 1 s wait and then "attempt 2 of
    // 2" before a 5 s wait.
    for (int attempt = 0; attempt < m_pausesMs.size(); ++attempt) {
        const int pauseMs = m_pausesMs.at(attempt);
        // Format 'g' with 3 digits shows 1500 ms as "1.5".
        m_events.say(tr("Connection lost (%1). Reconnecting in %2 s, attempt %3 of %4.")
                         .arg(reason, QString::number(pauseMs / 1000.0, 'g', 3), QString::number(attempt + 1),
                              QString::number(m_pausesMs.size())),
                     LogLevel::Warning);
        if (!pauseUnlessStopped(pauseMs))
            return false;
        if (shown)
            m_events.showStatus(ConnectionStatus::Connecting, QString());
        if (session.logIn()) {
            if (shown)
                m_events.showStatus(ConnectionStatus::Connected, QString());
            m_events.say(tr("Reconnected to %1.").arg(m_host), LogLevel::Warning);
            return true;
        }
        // A refused login ends recovery. Any other login failure goes on to the next pause.
        if (m_stops.cancelled() || session.loginFailure() == RemoteSession::LoginFailure::Refused)
            return false;
    }
    return false;
}

bool SessionRecovery::pauseUnlessStopped(int ms) const
{
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < ms) {
        if (m_stops.requested())
            return false;
        // Each sleep lasts between 1 ms and kStopPollMs, so with 120 ms left it sleeps 50, 50,
        // then 20, checking for a stop between slices.
        QThread::msleep(ulong(qBound(qint64(1), ms - pause.elapsed(), kStopPollMs)));
    }
    // Checks once more, so a stop requested during the last slice is still seen.
    return !m_stops.requested();
}
