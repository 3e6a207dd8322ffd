#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real OpenSSH server (/usr/sbin/sshd) on a free 127.0.0.1 port, run as
// the current user with a configuration, host keys and authorized keys of
// its own in a temporary folder. It logs at DEBUG3 into a file the tests
// read, to see what a client did and did not try. Stopped and removed with
// the object.
class SshTestServer
{
public:
    SshTestServer();
    ~SshTestServer();

    // Makes the keys; false with errorString() when ssh-keygen fails.
    bool prepare();
    // Starts sshd with the host key named `hostKey` (made on first use) and
    // waits until it listens. A running server is stopped first; the port
    // stays the same across restarts.
    bool start(const QString &hostKey = QStringLiteral("first"));
    // Lines added to sshd_config from the next start on (until changed).
    void setExtraConfig(const QString &lines) { m_extraConfig = lines; }
    void stop();
    // Ends every session in progress (the processes sshd started for them),
    // as a lost connection would; the server goes on listening.
    int dropSessions();

    quint16 port() const { return m_port; }
    QString user() const;
    // The folder the tests serve files from (an absolute path on the server).
    QString servedRoot() const;
    // The client's private key, listed in the server's authorized keys.
    QString clientKeyFile() const;
    // The SHA-256 of a host key in hex and in OpenSSH's "SHA256:" form.
    QString hostKeySha256Hex(const QString &hostKey = QStringLiteral("first"));
    QString hostKeyOpenSsh(const QString &hostKey = QStringLiteral("first"));
    // A known_hosts line giving this server the host key `hostKey`.
    QByteArray knownHostsLine(const QString &hostKey = QStringLiteral("first"));
    // What sshd logged since it last started.
    QByteArray log() const;
    // The bytes sshd sent over the connections that have ended since it last
    // started, as it counts them: encrypted, with SSH's own messages.
    qint64 bytesSent() const;
    QString errorString() const { return m_error; }

private:
    bool makeKey(const QString &path);
    QString hostKeyPath(const QString &hostKey) const;
    bool writeConfig(const QString &hostKey);
    bool waitUntilListening();
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

    QTemporaryDir m_dir;
    QProcess m_sshd;
    quint16 m_port = 0;
    QString m_extraConfig;
    QString m_error;
};
