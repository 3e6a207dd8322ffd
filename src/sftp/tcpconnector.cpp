#include "sftp/tcpconnector.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSliceMs = 100;

QString tr(const char *text)
{
    return QCoreApplication::translate("SftpRemote", text);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TcpConnector::TcpConnector(std::function<bool()> cancelled, int timeoutMs)
    : m_cancelled(std::move(cancelled))
    , m_timeoutMs(timeoutMs)
{
}

int TcpConnector::connect(const QString &host, quint16 port)
{
    m_error.clear();
    m_cancelledSeen = false;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *addresses = nullptr;
    const int resolved = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                                       &addresses);
    if (resolved != 0) {
        m_error = tr("Cannot find the server '%1': %2").arg(host, QString::fromLocal8Bit(gai_strerror(resolved)));
        return -1;
    }
    int connected = -1;
    for (const struct addrinfo *address = addresses; address && connected < 0 && !m_cancelledSeen;
         address = address->ai_next) {
        const int socket = startConnecting(*address);
        if (socket >= 0 && finishConnecting(socket))
            connected = socket;
        else if (socket >= 0)
            ::close(socket);
    }
    ::freeaddrinfo(addresses);
    if (m_cancelledSeen)
        m_error = tr("Cancelled");
    else if (connected < 0 && m_error.isEmpty())
        m_error = tr("Cannot connect to %1 port %2").arg(host).arg(port);
    else if (connected < 0)
        m_error = tr("Cannot connect to %1 port %2: %3").arg(host).arg(port).arg(m_error);
    return connected;
}

int TcpConnector::startConnecting(const addrinfo &address)
{
    const int socket = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address.ai_protocol);
    if (socket < 0) {
        m_error = systemReason(errno);
        return -1;
    }
    if (::connect(socket, address.ai_addr, address.ai_addrlen) == 0 || errno == EINPROGRESS)
        return socket;
    m_error = systemReason(errno);
    ::close(socket);
    return -1;
}

bool TcpConnector::finishConnecting(int socket)
{
    const QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        if (m_cancelled && m_cancelled()) {
            m_cancelledSeen = true;
            m_error = tr("Cancelled");
            return false;
        }
        if (deadline.hasExpired()) {
            m_error = tr("timed out");
            return false;
        }
        struct pollfd watched = {socket, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, int(qMin<qint64>(kSliceMs, deadline.remainingTime())));
        if (ready < 0 && errno != EINTR) {
            m_error = systemReason(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0)
            return true;
        m_error = systemReason(error);
        return false;
    }
}
