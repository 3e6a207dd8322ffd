/*
 * Logs an SSH session in by trying methods in a fixed order: "none" first, then the SSH agent, a
 * key file, the password, and keyboard-interactive answered with that password. run() drives the
 * order, and settle() turns each libssh result into a Step: accepted, on to the next method, or
 * failed. Along the way it records one line per attempt for the refusal message, and stores a
 * reason in m_failure when the connection itself ended. Calls that wait on the server are each
 * wrapped in a SessionWatchdog::Wait, so a stop or time-out ends them. The password also serves as
 * the key file's passphrase.
 */
#include "sftp/sshauthenticator.h"

#include "sftp/sessionwatchdog.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// A server that keeps asking is not waiting for the password any more.
constexpr int kMaxInteractiveRounds = 8;

QString tr(const char *text)
{
    return QCoreApplication::translate("SftpRemote", text);
}

} // namespace

SshAuthenticator::SshAuthenticator(ssh_session session, SessionWatchdog &watchdog, const QString &keyFile,
                                   const QString &password)
    : m_session(session)
    , m_watchdog(watchdog)
    , m_keyFile(keyFile)
    , m_password(password)
{
}

SshAuthenticator::Outcome SshAuthenticator::run()
{
    // "none" learns which methods the server offers; a server that needs
    // none at all lets us in with it.
    int result = SSH_AUTH_ERROR;
    {
        SessionWatchdog::Wait wait(m_watchdog);
        result = ssh_userauth_none(m_session, nullptr);
    }
    // A refusal of "none" is expected: settle() then returns NextMethod and leaves m_failure
    // empty, so the login goes on.
    if (settle(result, tr("no authentication"), QString()) == Step::Accepted)
        return Outcome::Accepted;
    // m_failure is set only by settle() when the watchdog ended the wait or the connection
    // dropped; no later method could succeed then.
    if (!m_failure.isEmpty())
        return Outcome::Failed;
    // Drops the line that settle() added for "none", so the refusal message lists only real
    // methods.
    m_attempts.clear();
    // The bitmask of methods the server named in its refusal of "none"; the offers() checks below
    // test against it.
    m_methods = ssh_userauth_list(m_session, nullptr);
    // The order matters: a partial success in settle() re-reads m_methods, so the methods after it
    // see what the server still wants.
    for (Step (SshAuthenticator::*method)() : {&SshAuthenticator::tryAgent, &SshAuthenticator::tryKeyFile,
                                               &SshAuthenticator::tryPassword,
                                               &SshAuthenticator::tryKeyboardInteractive}) {
        const Step step = (this->*method)();
        if (step == Step::Accepted)
            return Outcome::Accepted;
        if (step == Step::Failed)
            return Outcome::Failed;
    }
    // Reached when every method was skipped or refused; m_attempts then says why for each one
    // tried.
    return Outcome::Refused;
}

bool SshAuthenticator::offers(int method) const
{
    // A bit test, for example m_methods = PUBLICKEY | PASSWORD gives false for INTERACTIVE.
    return (m_methods & method) != 0;
}

SshAuthenticator::Step SshAuthenticator::settle(int result, const QString &method, const QString &refusal)
{
    switch (result) {
    case SSH_AUTH_SUCCESS:
        m_accepted = method;
        return Step::Accepted;
    case SSH_AUTH_PARTIAL:
        // One factor of several: what remains is asked with the next methods.
        m_methods = ssh_userauth_list(m_session, nullptr);
        m_attempts.append(tr("%1: accepted, the server wants more").arg(method));
        return Step::NextMethod;
    case SSH_AUTH_DENIED:
        m_attempts.append(QStringLiteral("%1: %2").arg(method, refusal));
        return Step::NextMethod;
    default:
        break;
    }
    // Any other result, such as SSH_AUTH_ERROR, counts as a failure of the whole login only if the
    // watchdog ended the wait or the connection is gone; otherwise it is recorded with libssh's
    // words and the next method is tried.
    const QString reason = m_watchdog.reason(tr("the server to answer the login"));
    if (!reason.isEmpty() || !ssh_is_connected(m_session)) {
        m_failure = !reason.isEmpty() ? reason
                                      : tr("The connection ended during the login: %1")
                                            .arg(QString::fromUtf8(ssh_get_error(m_session)));
        return Step::Failed;
    }
    m_attempts.append(QStringLiteral("%1: %2").arg(method, QString::fromUtf8(ssh_get_error(m_session))));
    return Step::NextMethod;
}

SshAuthenticator::Step SshAuthenticator::tryAgent()
{
    const QString method = tr("the SSH agent");
    // Without an agent socket the agent is skipped and nothing is added to the attempts.
    if (qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"))
        return Step::NextMethod;
    if (!offers(SSH_AUTH_METHOD_PUBLICKEY)) {
        m_attempts.append(tr("%1: the server takes no keys").arg(method));
        return Step::NextMethod;
    }
    SessionWatchdog::Wait wait(m_watchdog);
    return settle(ssh_userauth_agent(m_session, nullptr), method, tr("none of its keys was accepted"));
}

SshAuthenticator::Step SshAuthenticator::tryKeyFile()
{
    if (m_keyFile.isEmpty())
        return Step::NextMethod;
    const QString method = tr("the key file %1").arg(m_keyFile);
    if (!offers(SSH_AUTH_METHOD_PUBLICKEY)) {
        m_attempts.append(tr("%1: the server takes no keys").arg(method));
        return Step::NextMethod;
    }
    ssh_key key = nullptr;
    // An empty password is passed as a null passphrase, so an unencrypted key still loads.
    const QByteArray passphrase = m_password.toUtf8();
    if (ssh_pki_import_privkey_file(QFile::encodeName(m_keyFile).constData(),
                                    passphrase.isEmpty() ? nullptr : passphrase.constData(), nullptr, nullptr,
                                    &key)
        != SSH_OK) {
        m_attempts.append(tr("%1: cannot be read, or the password is not its passphrase").arg(method));
        return Step::NextMethod;
    }
    int result = SSH_AUTH_ERROR;
    {
        SessionWatchdog::Wait wait(m_watchdog);
        result = ssh_userauth_publickey(m_session, nullptr, key);
    }
    // Freed before settle() on every result, since no path below uses the key.
    ssh_key_free(key);
    return settle(result, method, tr("the server does not accept the key"));
}

SshAuthenticator::Step SshAuthenticator::tryPassword()
{
    const QString method = tr("password");
    if (!offers(SSH_AUTH_METHOD_PASSWORD))
        return Step::NextMethod;
    if (m_password.isEmpty()) {
        m_attempts.append(tr("%1: no password given").arg(method));
        return Step::NextMethod;
    }
    SessionWatchdog::Wait wait(m_watchdog);
    return settle(ssh_userauth_password(m_session, nullptr, m_password.toUtf8().constData()), method,
                  tr("refused"));
}

SshAuthenticator::Step SshAuthenticator::tryKeyboardInteractive()
{
    const QString method = tr("keyboard-interactive");
    if (!offers(SSH_AUTH_METHOD_INTERACTIVE) || m_password.isEmpty())
        return Step::NextMethod;
    // Each round that ends in SSH_AUTH_INFO answers the server's prompts and asks again; eight
    // rounds without a verdict end this method.
    for (int round = 0; round < kMaxInteractiveRounds; ++round) {
        int result = SSH_AUTH_ERROR;
        {
            SessionWatchdog::Wait wait(m_watchdog);
            result = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        }
        if (result != SSH_AUTH_INFO)
            return settle(result, method, tr("refused"));
        if (!answerPrompts()) {
            m_attempts.append(tr("%1: the server asks for something other than the password").arg(method));
            return Step::NextMethod;
        }
    }
    m_attempts.append(tr("%1: the server kept asking").arg(method));
    return Step::NextMethod;
}

bool SshAuthenticator::answerPrompts()
{
    // Every prompt must be hidden and mention "password" in any case, or the method gives up
    // rather than send the password to another question.
    const int prompts = ssh_userauth_kbdint_getnprompts(m_session);
    for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        const QString prompt = QString::fromUtf8(ssh_userauth_kbdint_getprompt(m_session, unsigned(i), &echo));
        // An echoed prompt wants something shown, never a secret.
        if (echo || !prompt.contains(QLatin1String("password"), Qt::CaseInsensitive))
            return false;
        if (ssh_userauth_kbdint_setanswer(m_session, unsigned(i), m_password.toUtf8().constData()) != 0)
            return false;
    }
    return true;
}
