#pragma once

#include "remote/hostlookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// A name server that does not answer until the test ends: its resolver
// blocks the lookup's thread, which is let go when the object goes, so that
// it ends before the process does.
class SilentNameServer
{
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;

    HostLookup::Resolver resolver() const;
    // Whether a lookup has asked it.
    bool asked() const;

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable release;
        bool asked = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};
