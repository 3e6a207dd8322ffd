#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The scripted SFTP server (scripted_sftp_server.py, on Debian's paramiko)
// on a free 127.0.0.1 port: a server that misbehaves the way its scenario
// says (stalls in a chosen phase, drops the connection, answers reads short,
// lists hostile names, lies about sizes). It logs one line per thing it saw
// or did, which the tests read to know what the client tried and when a
// fault began. Stopped, and its files removed, with the object.
class ScriptedSftpServer
{
public:
    ScriptedSftpServer();
    ~ScriptedSftpServer();

    // Starts the server with `scenario` (see the script for its keys) and
    // waits until it listens. A running server is stopped first; a restart
    // keeps the port and the host key, as a rebooted server would.
    bool start(const QJsonObject &scenario = QJsonObject());
    // Ends the server at once, its connections with it, as a crash would.
    void kill();

    quint16 port() const { return m_port; }
    // The scenario's default account.
    static QString user() { return QStringLiteral("mirror"); }
    static QString password() { return QStringLiteral("secret"); }
    // The folder served as "/".
    QString servedRoot() const;
    // Everything logged since the object was made, across restarts.
    QList<QByteArray> logLines() const;
    // Whether a line starting with `prefix` was logged.
    bool logged(const QByteArray &prefix) const;
    QString errorString() const { return m_error; }

private:
    bool waitUntilListening();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0; // 0 until the first start has picked one
    QString m_error;
};
