/*
 * Turns a host and port into a connected socket in two phases, a name lookup and then a
 * ConnectionRace over the addresses it gives. Each phase waits in 100 ms slices and asks
 * cancelled() between them. connect() clears the error and the cancelled flag first, so one
 * connector can be used again. lookUp() and the race loop both report their failure through
 * m_error.
 */
#include "sftp/tcpconnector.h"

#include "remote/connectionrace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

// Both waits wake this often to ask cancelled(), so this bounds how late a stop is noticed.
constexpr int kSliceMs = 100;

QString tr(const char *text)
{
    return QCoreApplication::translate("SftpRemote", text);
}

} // namespace

TcpConnector::TcpConnector(std::function<bool()> cancelled, int timeoutMs, HostLookup::Resolver resolver)
    : m_cancelled(std::move(cancelled))
    , m_timeoutMs(timeoutMs)
    , m_resolver(std::move(resolver))
{
}

// Once the callback has said yes, this stays true until the next connect() resets it, even if the
// callback later says no.
bool TcpConnector::cancelled()
{
    if (m_cancelled && m_cancelled()) {
        m_cancelledSeen = true;
        m_error = tr("Cancelled");
    }
    return m_cancelledSeen;
}

bool TcpConnector::lookUp(const QString &host, QList<QHostAddress> &addresses)
{
    // A literal IPv4 or IPv6 address skips the lookup and becomes the only address.
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        addresses = {literal};
        return true;
    }
    HostLookup lookup(host, m_resolver);
    const QDeadlineTimer deadline(m_timeoutMs);
    // Each wait is capped by the time left, so the last slice ends at the deadline; with 30 ms
    // left it waits 30, not 100.
    while (!lookup.waitForAnswer(int(qMin<qint64>(kSliceMs, deadline.remainingTime())))) {
        if (cancelled())
            return false; // the lookup's thread ends by itself
        if (deadline.hasExpired()) {
            m_error = tr("Timed out looking up the host name %1").arg(host);
            return false;
        }
    }
    addresses = lookup.addresses();
    // An answer with no addresses is a failure too, carrying the resolver's reason.
    if (addresses.isEmpty())
        m_error = tr("Cannot find the server '%1': %2").arg(host, lookup.reason());
    return !addresses.isEmpty();
}

int TcpConnector::connect(const QString &hostAsGiven, quint16 port)
{
    m_error.clear();
    m_cancelledSeen = false;
    const QString host = HostLookup::bareHost(hostAsGiven);
    QList<QHostAddress> addresses;
    if (!lookUp(host, addresses))
        return -1;
    ConnectionRace race(addresses, port, m_timeoutMs);
    // The race's longest time bounds the loop, so a race that is neither won nor lost still ends,
    // as "timed out".
    const QDeadlineTimer deadline(race.longestMs());
    while (!race.step(kSliceMs)) {
        if (cancelled())
            return -1;
        if (race.lost() || deadline.hasExpired()) {
            // A host given as an address needs no list of what was tried.
            const QString why = race.lost() ? (addresses.size() > 1 ? race.failures().join(QStringLiteral("; "))
                                                                    : race.lastFailure())
                                            : tr("timed out");
            m_error = tr("Cannot connect to %1 port %2: %3").arg(host).arg(port).arg(why);
            return -1;
        }
    }
    return race.takeConnectedSocket();
}
