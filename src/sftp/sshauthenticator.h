#pragma once

#include <QString>
#include <QStringList>

#include <libssh/libssh.h>

class SessionWatchdog;

// Logs a connected SSH session in, trying in turn what the user may have
// given: the SSH agent (when SSH_AUTH_SOCK is set), a private key file (its
// passphrase being the job's password), the password, and
// keyboard-interactive with the password as the answer to prompts that ask
// for one. Methods the server does not offer are skipped.
class SshAuthenticator
{
public:
    enum class Outcome {
        Accepted,
        Refused, // every method was tried and refused
        Failed,  // the connection ended, or a stop
    };

    SshAuthenticator(ssh_session session, SessionWatchdog &watchdog, const QString &keyFile,
                     const QString &password);

    Outcome run();
    // The method that logged in ("public key from the SSH agent", ...).
    QString acceptedMethod() const { return m_accepted; }
    // Each method tried, and why it did not log in.
    QStringList attempts() const { return m_attempts; }
    // Why the connection ended, when run() failed.
    QString failure() const { return m_failure; }

private:
    enum class Step { Accepted, NextMethod, Failed };

    Step tryAgent();
    Step tryKeyFile();
    Step tryPassword();
    Step tryKeyboardInteractive();
    // Answers the prompts of one round; false when a prompt asks for
    // something other than the password.
    bool answerPrompts();
    // Judges a libssh result for `method`; a refusal is noted as `refusal`.
    Step settle(int result, const QString &method, const QString &refusal);
    bool offers(int method) const;

    ssh_session m_session;
    SessionWatchdog &m_watchdog;
    QString m_keyFile;
    QString m_password;
    int m_methods = 0;
    QString m_accepted;
    QStringList m_attempts;
    QString m_failure;
};
