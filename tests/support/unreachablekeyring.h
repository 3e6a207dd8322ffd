#pragma once

#include "privatesecretservice.h"
#include "scopedenvironmentvariable.h"

#include <QTemporaryDir>

#include <memory>

// One of the ways a machine has no keyring, for the lifetime of the object:
// no session bus address at all (and no per-user bus to fall back on), an
// address at which no bus listens, or a session bus on which no Secret
// Service runs. Restores what was there before when it ends.
class UnreachableKeyring
{
public:
    enum class Way { NoBusAddress, NothingListens, BusWithoutKeyring };

    explicit UnreachableKeyring(Way way);
    ~UnreachableKeyring();
    UnreachableKeyring(const UnreachableKeyring &) = delete;
    UnreachableKeyring &operator=(const UnreachableKeyring &) = delete;

    // False with errorString() when the bus without a keyring did not start.
    bool isValid() const { return !m_bus || m_bus->isValid(); }
    QString errorString() const { return m_bus ? m_bus->errorString() : QString(); }

private:
    QTemporaryDir m_emptyRuntimeDir;
    std::unique_ptr<ScopedEnvironmentVariable> m_address;
    std::unique_ptr<ScopedEnvironmentVariable> m_runtimeDir;
    std::unique_ptr<PrivateSecretService> m_bus;
};
