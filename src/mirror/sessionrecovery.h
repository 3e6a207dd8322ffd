#pragma once

#include <QList>
#include <QString>

#include <functional>

class RemoteSession;
struct RemoteEntry;
class RunEvents;

// Makes a lost session anew, a few times with pauses between, and tries the
// step that lost it again: a run outlives a server restart or a dropped
// connection. Any connection's thread may use it.
class SessionRecovery
{
public:
    struct Stops
    {
        std::function<bool()> requested; // the user stopped the run
        std::function<bool()> cancelled; // ... or the run is ending anyway
    };

    SessionRecovery(RunEvents &events, Stops stops, QList<int> pausesMs, QString host);

    // Tries step; when the session was lost, makes a new one, runs
    // beforeRetry (which may refresh what the step works on) and tries
    // again, at most a few times in all. `shown`: the connection whose state
    // the panel shows.
    bool withRecovery(RemoteSession &session, bool shown, const std::function<bool()> &step,
                      const std::function<bool()> &beforeRetry = {});
    bool list(RemoteSession &session, bool shown, const QString &folder, QList<RemoteEntry> &entries);

private:
    bool recover(RemoteSession &session, bool shown);
    bool pauseUnlessStopped(int ms) const;

    RunEvents &m_events;
    Stops m_stops;
    QList<int> m_pausesMs;
    QString m_host;
};
