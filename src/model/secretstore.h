#pragma once

#include <QString>

// What the desktop's keyring (a Secret Service such as GNOME Keyring, KWallet
// or KeePassXC, reached through QtKeychain) answered to one request: the
// values KeyringPasswords gives and SecretServiceBus finds. Nothing here asks
// the keyring itself.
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

    // How long a question to the session bus may take.
    static constexpr int kDefaultTimeoutMs = 5000;

    // A result with the reason a person reads for `outcome`, built around
    // what the keyring said (`detail`).
    static Result resultFor(Outcome outcome, const QString &detail);
    // The result of a request the keyring left unanswered for timeoutMs.
    static Result unanswered(int timeoutMs);
};
