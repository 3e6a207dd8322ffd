/*
 * Listens on the IPv6 address with a backlog of 0, then connects a second socket to it that is
 * never accepted, so later connects to that address stay pending.
 */
#include "silentlistener.h"

#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener(const QHostAddress &address, quint16 port)
{
    sockaddr_in6 where = {};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&where.sin6_addr, bytes.c, sizeof bytes.c);
    // On any failure m_ready stays false; the destructor closes only the descriptors that were
    // opened.
    m_listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0
        || ::listen(m_listener, 0) != 0)
        return;
    m_filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_ready = m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
}

SilentListener::~SilentListener()
{
    for (int fd : {m_filler, m_listener}) {
        if (fd >= 0)
            ::close(fd);
    }
}
