/*
 * refusingPort takes a free loopback port and lets it go again; SilentServer accepts connections
 * and keeps them open without writing.
 */
#include "silentserver.h"

#include <QTcpSocket>

quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

SilentServer::SilentServer()
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection())
            socket->setParent(this);
    });
}
