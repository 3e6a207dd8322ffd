#pragma once

#include "model/mirrorconfig.h"
#include "remote/remotesession.h"

#include <functional>
#include <memory>

class RateLimiter;

// Makes a session for a server; the rate limiter is shared by every
// connection of a run (null: no limit). Tests give the worker one that makes
// sessions on an in-memory server.
using SessionFactory = std::function<std::unique_ptr<RemoteSession>(
    const RemoteEndpoint &endpoint, const RemoteHooks &hooks, std::shared_ptr<RateLimiter> rateLimiter)>;

// Sessions over the protocol the endpoint names.
SessionFactory protocolSessionFactory();

// Where the job's sessions connect, and who they log in as.
RemoteEndpoint endpointOf(const MirrorConfig &config);
