#pragma once

#include "mirror/syncdecisions.h"
#include "model/mirrorconfig.h"

#include <functional>
#include <memory>

class LeftoverDownloads;
class RemoteSession;
class RunEvents;
class SessionRecovery;

// What the pieces of one run share: the job's settings as the run was
// given them, what follows from them, and the run's means (telling, stopping,
// recovering, making sessions).
struct RunContext
{
    const MirrorConfig &config;
    bool dryRun = false;       // decide, change nothing
    int connections = 1;       // sessions the run may use at once, the walk's included
    ExcludeRules excludes;     // compiled once per run
    TransferRules rules;
    RunEvents &events;
    SessionRecovery &recovery;
    std::function<bool()> stopRequested; // the user stopped the run
    std::function<bool()> cancelled;     // ... or it is ending for another reason
    // A session for connection number n (0 walks the tree and downloads; the
    // others only download), made on the thread that uses it.
    std::function<std::unique_ptr<RemoteSession>(int connection)> makeSession;
    // The leftovers of earlier runs: the walk keeps those the run's downloads
    // go on with, the sessions take them up.
    std::shared_ptr<LeftoverDownloads> leftovers;
};
