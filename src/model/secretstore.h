#pragma once

#include <QString>

#include <memory>

class SecretServiceBus;

// Secrets in the desktop's keyring (a Secret Service such as GNOME Keyring,
// KWallet or KeePassXC), reached through QtKeychain. Each call waits for the
// answer, with a local event loop bounded by a time-out, so it can be used
// from code that runs before the application's event loop (loading the
// settings at start-up). A QCoreApplication must exist.
//
// Whether a service answers is asked once, on the first call; when none
// does (no session bus, or nothing on it that keeps secrets), every call
// fails at once with NoService instead of waiting. One object is meant for
// one batch of calls (a load or a save of the settings): a service that
// appears later is noticed by the next object.
class SecretStore
{
public:
    enum class Outcome {
        Ok,
        NotFound,  // the service answered and holds no secret under the key
        NoService, // no session bus, or no Secret Service on it
        Refused,   // the keyring is locked or denied the request
        Failed,    // any other error, including no answer within the time-out
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QString secret; // what read() found; empty otherwise
        QString reason; // human-readable, for every outcome but Ok
        bool isOk() const { return outcome == Outcome::Ok; }
    };

    static constexpr int kDefaultTimeoutMs = 5000;

    // Secrets are filed under `service` (the program's name) and a key.
    explicit SecretStore(const QString &service = QStringLiteral("Skerrypull"),
                         int timeoutMs = kDefaultTimeoutMs);
    ~SecretStore();
    SecretStore(const SecretStore &) = delete;
    SecretStore &operator=(const SecretStore &) = delete;

    // Ok when a Secret Service answers; NoService with the reason otherwise.
    Result availability();
    bool isAvailable() { return availability().isOk(); }

    Result read(const QString &key);
    Result write(const QString &key, const QString &secret);
    // Ok also when there was nothing to remove.
    Result remove(const QString &key);

    // A result with the reason a person reads for `outcome`, built around
    // what the keyring said (`detail`).
    static Result resultFor(Outcome outcome, const QString &detail);
    // The result of a request the keyring left unanswered for timeoutMs.
    static Result unanswered(int timeoutMs);

private:
    struct Request; // one read, write or remove

    Result run(const Request &request);

    QString m_service;
    int m_timeoutMs;
    std::unique_ptr<SecretServiceBus> m_bus; // asked once per object: availability, lock
    QString m_stalledReason;                 // set once a call went unanswered: the rest fail at once
};
