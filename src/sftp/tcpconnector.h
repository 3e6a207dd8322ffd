#pragma once

#include <QString>

#include <functional>

struct addrinfo;

// Opens the TCP connection an SSH session runs over. libssh's own connect
// cannot be stopped; this one asks the owner's stop every 100 ms, so a stop
// is seen within a second even while a server never answers.
class TcpConnector
{
public:
    TcpConnector(std::function<bool()> cancelled, int timeoutMs);

    // A connected socket (non-blocking, close-on-exec) to the first address
    // of host that answers within the time-out, or -1 with errorString().
    // The caller owns the socket.
    int connect(const QString &host, quint16 port);
    QString errorString() const { return m_error; }
    bool wasCancelled() const { return m_cancelledSeen; }

private:
    // A socket whose connection to one address has started, or -1.
    int startConnecting(const addrinfo &address);
    // Waits for a started connection; false with the error set.
    bool finishConnecting(int socket);

    std::function<bool()> m_cancelled;
    int m_timeoutMs;
    QString m_error;
    bool m_cancelledSeen = false;
};
