#pragma once

#include "scopedenvironmentvariable.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private D-Bus session bus, and on it (unless asked for the bus alone) a
// real GNOME Keyring whose login keyring is created and unlocked without a
// prompt. Everything lives in a temporary folder (its own HOME, data and
// runtime folders), so the user's keyrings and session bus are never
// touched. While the object lives, DBUS_SESSION_BUS_ADDRESS names its bus and
// IsolatedSettings leaves that address in place; the destructor stops and
// reaps both daemons with their process groups and restores the variable.
//
// GLib keeps its connection to the session bus for the whole process, so a
// test program starts one keyring and keeps it until its last test (in
// initTestCase and cleanupTestCase, say, or until the application object ends
// with stopAtApplicationEnd()); a bus without a keyring may come and go, since
// only short-lived connections ever reach it.
class PrivateSecretService
{
public:
    enum class Contents { Keyring, BusOnly };

    explicit PrivateSecretService(Contents contents = Contents::Keyring);
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService &) = delete;
    PrivateSecretService &operator=(const PrivateSecretService &) = delete;

    // False with errorString() when a daemon did not start or the keyring
    // did not come up unlocked.
    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    QByteArray address() const { return m_address; }

    // The address of the bus of the PrivateSecretService alive now; empty
    // when none is.
    static QByteArray runningAddress();

    // Keeps `service` until the application object ends, and stops it then.
    // GLib ends the process when the session bus it talks to goes away while
    // an event loop that listens to it runs, and the keyring thread of
    // KeyringPasswords runs one until the application object ends. Call it
    // before the first KeyringPasswords exists: the routines run at the end
    // run in the reverse order of their adding, so the keyring thread ends
    // first.
    static void stopAtApplicationEnd(std::unique_ptr<PrivateSecretService> service);

    // Locks and unlocks the default keyring as a user would, through the
    // Secret Service's own calls; false with a reason in `problem`.
    bool lockKeyring(QString *problem);
    bool unlockKeyring(QString *problem);

    // What another program sees: secret-tool's lookup and store of the entry
    // QtKeychain files under `service` and `key`. lookup() is empty when the
    // entry is absent (or locked).
    QString lookup(const QString &service, const QString &key) const;
    bool store(const QString &service, const QString &key, const QString &secret) const;

    // Stops (SIGSTOP) or resumes (SIGCONT) the keyring daemon: a frozen
    // keyring keeps every call it gets unanswered, as a hung one would. The
    // destructor resumes it before stopping it.
    bool setFrozen(bool frozen);

private:
    bool startBus();
    bool startKeyring();
    bool waitForUnlockedKeyring();
    QString defaultCollection(QString *problem) const;
    QProcessEnvironment childEnvironment() const;
    void stop(QProcess &process);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QByteArray m_address;
    QString m_error;
    std::unique_ptr<ScopedEnvironmentVariable> m_busVariable;
    QString m_connectionName;
    PrivateSecretService *m_previouslyRunning = nullptr;
    bool m_frozen = false;
};
