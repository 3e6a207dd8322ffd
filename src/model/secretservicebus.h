#pragma once

#include "model/secretstore.h"

#include <QString>

class QDBusMessage;

// What the session bus tells a program that wants the desktop's keyring:
// whether a keyring service answers there at all, and whether its default
// keyring is locked. Each question is asked once per object with blocking
// bus calls bounded by the time-out, never with an event loop, so it may be
// asked from any thread. The object keeps a private connection to the bus
// from the first question until it ends.
class SecretServiceBus
{
public:
    explicit SecretServiceBus(int timeoutMs);
    ~SecretServiceBus();
    SecretServiceBus(const SecretServiceBus &) = delete;
    SecretServiceBus &operator=(const SecretServiceBus &) = delete;

    // Ok when a Secret Service (or KWallet) answers; NoService with the
    // reason otherwise.
    SecretStore::Result availability();
    // Ok when the default keyring is unlocked, or when there is none yet
    // (the service creates it when asked to store); Refused when it is
    // locked; Failed when the service did not answer.
    SecretStore::Result lockState();

private:
    SecretStore::Result probe();
    SecretStore::Result askLockState();
    SecretStore::Result failedCall(const QDBusMessage &reply) const;
    void closeBus();

    int m_timeoutMs;
    bool m_probed = false;
    SecretStore::Result m_availability;
    QString m_busName;               // our private connection to the session bus; empty when none
    bool m_hasSecretService = false; // org.freedesktop.secrets (not only KWallet's own interface)
    bool m_lockChecked = false;
    SecretStore::Result m_lock;
};
