#pragma once

#include "model/mirrorconfig.h"
#include "model/testoutcome.h"

#include <functional>

class RemoteSession;

// A connection test, stage by stage, on a session made for the job's server:
// the run engine's Test and the job dialog's come to the same answer.
class ConnectionTest
{
public:
    // Logs in; Connected means logged in (nothing is listed) and the session
    // stays open. `cancelled` tells a stop from a failure.
    static TestOutcome logIn(RemoteSession &session, const MirrorConfig &config,
                             const std::function<bool()> &cancelled);
    // logIn, loggedIn() when that worked, then lists config.remoteDir; the
    // session is closed afterwards on every path.
    static TestOutcome run(RemoteSession &session, const MirrorConfig &config, const std::function<bool()> &cancelled,
                           const std::function<void()> &loggedIn = {});
};
