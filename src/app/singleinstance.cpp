/*
 * Lets only one window run per user and settings file, over a local socket. The constructor
 * derives the socket name. A starting program first calls askRunningInstance. If that returns
 * false, it calls listen to become the instance that later starts reach. Each incoming connection
 * that sends the activate command makes the listener emit activationRequested.
 */
#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");

} // namespace

SingleInstance::SingleInstance(const QString &settingsFile, QObject *parent)
    : QObject(parent)
{
    const QByteArray file = QFileInfo(settingsFile).absoluteFilePath().toUtf8();
    // Only the first 16 hex characters of the SHA-256 of the absolute path are kept. Together with
    // the user id, they make two settings files, or two users, get different sockets.
    const QByteArray hash = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex().left(16);
    m_name = QStringLiteral("skerrypull-window-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::askRunningInstance(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    // True only when both the connect and the write finished, each within timeoutMs.
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (m_server->listen(m_name))
        return true;
    // A socket left by a program that was killed: nobody answered on it.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Each socket deletes itself once the peer disconnects, so the server holds none of them.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Matches the command with or without its trailing newline.
            if (socket->readAll().contains(kActivate.trimmed()))
                emit activationRequested();
        });
    }
}
