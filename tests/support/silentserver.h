#pragma once

#include <QTcpServer>

// A loopback port on which nothing listens: connections are refused at once.
quint16 refusingPort();

// Accepts connections on a loopback port and never says a word, so a run
// against it stays in its first network wait until its time-out or a stop.
class SilentServer : public QTcpServer
{
public:
    SilentServer();
};
