#pragma once

#include "remote/hostlookup.h"

#include <QString>

#include <functional>

// Opens the TCP connection an SSH session runs over, the way FTP connects:
// the name looked up on a thread that can be abandoned, then every address
// it has tried, IPv6 and IPv4 taking turns (see ConnectionRace). libssh's own
// connect can neither be stopped nor try more than one address; this asks
// the owner's stop every 100 ms, so a stop is seen within a second even
// while a name server or a server never answers.
class TcpConnector
{
public:
    TcpConnector(std::function<bool()> cancelled, int timeoutMs, HostLookup::Resolver resolver = {});

    // A connected socket (non-blocking, close-on-exec) to the first address
    // of host that answers, or -1 with errorString(). The caller owns the
    // socket.
    int connect(const QString &host, quint16 port);
    QString errorString() const { return m_error; }
    bool wasCancelled() const { return m_cancelledSeen; }

private:
    // The host's addresses, itself when it is one; false with the error set.
    bool lookUp(const QString &host, QList<QHostAddress> &addresses);
    bool cancelled();

    std::function<bool()> m_cancelled;
    int m_timeoutMs;
    HostLookup::Resolver m_resolver;
    QString m_error;
    bool m_cancelledSeen = false;
};
