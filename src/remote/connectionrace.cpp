/*
 * Races non-blocking TCP connects to a host's addresses: the two address families take turns, a
 * new attempt starts every attemptDelayMs while an earlier one is pending, or at once when none
 * is, and the first socket to connect wins while the others are closed. The caller calls step()
 * until it returns true or lost() holds, then takes the descriptor with takeConnectedSocket().
 * Each Attempt holds its own descriptor, state, deadline and failure text; m_nextAttempt points at
 * the next one to start and m_winner is the winner's index, negative until there is one.
 */
#include "remote/connectionrace.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Fills a zeroed sockaddr_storage and returns the length connect() needs; any address that is not
// IPv6 is written as IPv4. Port and IPv4 address are put in network byte order.
socklen_t socketAddressOf(const QHostAddress &address, quint16 port, sockaddr_storage &storage)
{
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, bytes.c, sizeof bytes.c);
        ipv6->sin6_scope_id = address.scopeId().toUInt();
        return sizeof(sockaddr_in6);
    }
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(&storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof(sockaddr_in);
}

bool isIpv6(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

// The timeout is at least 1 ms, so a zero or negative one still gives each attempt a deadline.
// With no addresses the race is lost from the start and this reason is kept.
ConnectionRace::ConnectionRace(const QList<QHostAddress> &addresses, quint16 port, int attemptTimeoutMs)
    : m_port(port)
    , m_attemptTimeoutMs(qMax(attemptTimeoutMs, 1))
{
    for (const QHostAddress &address : interleaved(addresses)) {
        Attempt attempt;
        attempt.address = address;
        m_attempts.append(attempt);
    }
    if (m_attempts.isEmpty())
        m_lastFailure = QCoreApplication::translate("ConnectionRace", "No address to connect to");
}

ConnectionRace::~ConnectionRace()
{
    // A winner already taken has fd -1, so it stays open for its new owner.
    closeAllBut(nullptr);
}

// The first address's family leads and the families alternate, each keeping its own order: v6a,
// v6b, v4a gives v6a, v4a, v6b.
QList<QHostAddress> ConnectionRace::interleaved(const QList<QHostAddress> &addresses)
{
    if (addresses.isEmpty())
        return {};
    const bool firstIsIpv6 = isIpv6(addresses.first());
    QList<QHostAddress> leading;
    QList<QHostAddress> other;
    for (const QHostAddress &address : addresses)
        (isIpv6(address) == firstIsIpv6 ? leading : other).append(address);
    QList<QHostAddress> ordered;
    for (int i = 0; i < std::max(leading.size(), other.size()); ++i) {
        if (i < leading.size())
            ordered.append(leading.at(i));
        if (i < other.size())
            ordered.append(other.at(i));
    }
    return ordered;
}

int ConnectionRace::longestMs() const
{
    // One delay more than the last attempt can start and give up after: the
    // race's own verdict, naming every address, comes before an outer bound.
    const qint64 longest = qint64(m_attemptTimeoutMs) + qint64(attemptDelayMs) * m_attempts.size();
    // E.g. a 5000 ms timeout and three attempts give 5000 + 3 × attemptDelayMs, clamped to fit an
    // int.
    return int(qMin(longest, qint64(std::numeric_limits<int>::max())));
}

bool ConnectionRace::lost() const
{
    // An empty race is lost at once, since it has nothing to start and nothing pending.
    return m_winner < 0 && m_nextAttempt >= m_attempts.size() && !anyPending();
}

bool ConnectionRace::anyPending() const
{
    return std::any_of(m_attempts.cbegin(), m_attempts.cend(),
                       [](const Attempt &attempt) { return attempt.state == State::Pending; });
}

void ConnectionRace::startDueAttempts()
{
    // The next attempt waits for the delay only while an earlier one may
    // still connect; one that fails at once hands over at once.
    while (m_nextAttempt < m_attempts.size() && (!anyPending() || m_nextStart.hasExpired())) {
        // An attempt whose start fails at once leaves nothing pending, so the loop goes straight
        // on to the next address.
        start(m_attempts[m_nextAttempt++]);
        m_nextStart.setRemainingTime(attemptDelayMs);
    }
}

void ConnectionRace::start(Attempt &attempt)
{
    sockaddr_storage storage;
    const socklen_t length = socketAddressOf(attempt.address, m_port, storage);
    // Non-blocking, so connect() returns at once with EINPROGRESS while the handshake goes on;
    // close-on-exec keeps the descriptor out of child processes.
    attempt.fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (attempt.fd < 0) {
        fail(attempt, systemReason(errno));
        return;
    }
    attempt.state = State::Pending;
    attempt.deadline.setRemainingTime(m_attemptTimeoutMs);
    if (::connect(attempt.fd, reinterpret_cast<const sockaddr *>(&storage), length) == 0) {
        attempt.state = State::Connected;
        // The index comes from pointer arithmetic, which holds because attempt refers into
        // m_attempts.
        m_winner = int(&attempt - m_attempts.data());
        closeAllBut(&attempt);
    } else if (errno != EINPROGRESS) {
        fail(attempt, systemReason(errno));
    }
}

void ConnectionRace::fail(Attempt &attempt, const QString &reason)
{
    // Setting -1 after closing keeps closeAllBut() and the destructor from closing the descriptor
    // a second time.
    if (attempt.fd >= 0)
        ::close(attempt.fd);
    attempt.fd = -1;
    attempt.state = State::Failed;
    attempt.failure = reason;
    // The latest reason replaces earlier ones here; failures() keeps each attempt's own.
    m_lastFailure = reason;
}

// Called once poll reported the attempt's socket: it either connected or
// says why not.
void ConnectionRace::settle(Attempt &attempt)
{
    int error = 0;
    socklen_t errorLength = sizeof error;
    // SO_ERROR holds the outcome of the background connect; if it cannot be read, errno becomes
    // the reason.
    if (::getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0)
        error = errno;
    if (error != 0) {
        fail(attempt, systemReason(error));
        return;
    }
    attempt.state = State::Connected;
    m_winner = int(&attempt - m_attempts.data());
    closeAllBut(&attempt);
}

void ConnectionRace::giveUpOverdueAttempts()
{
    for (Attempt &attempt : m_attempts) {
        if (attempt.state == State::Pending && attempt.deadline.hasExpired())
            fail(attempt, QCoreApplication::translate("ConnectionRace", "Socket operation timed out"));
    }
}

// Long enough to start the next attempt on time and to give up an overdue one.
int ConnectionRace::pollWaitMs(int waitMs) const
{
    // E.g. waitMs 1000, next start due in 250 ms, a pending deadline in 400 ms: poll waits 250 ms.
    // A negative waitMs or an overdue timer gives 0, a poll that does not block.
    qint64 wait = qMax(waitMs, 0);
    if (m_nextAttempt < m_attempts.size())
        wait = qMin(wait, m_nextStart.remainingTime());
    for (const Attempt &attempt : m_attempts) {
        if (attempt.state == State::Pending)
            wait = qMin(wait, attempt.deadline.remainingTime());
    }
    return int(qMax(wait, qint64(0)));
}

bool ConnectionRace::step(int waitMs)
{
    if (m_winner >= 0)
        return true;
    startDueAttempts();
    if (m_winner >= 0)
        return true;
    std::vector<pollfd> entries;
    std::vector<Attempt *> polled;
    for (Attempt &attempt : m_attempts) {
        if (attempt.state == State::Pending) {
            entries.push_back({attempt.fd, POLLOUT, 0});
            polled.push_back(&attempt);
        }
    }
    // Nothing is pending after startDueAttempts(), so every attempt has started and failed: lost()
    // now holds.
    if (entries.empty())
        return false;
    // POLLOUT, or an error in revents, marks a connect that has finished either way; the loop
    // stops at the first winner, whose settle() has closed the rest.
    if (::poll(entries.data(), nfds_t(entries.size()), pollWaitMs(waitMs)) > 0) {
        for (size_t i = 0; i < entries.size() && m_winner < 0; ++i) {
            if (entries[i].revents != 0)
                settle(*polled[i]);
        }
    }
    // Runs whether or not poll reported anything, so deadlines are enforced on every step.
    giveUpOverdueAttempts();
    return m_winner >= 0;
}

int ConnectionRace::takeConnectedSocket()
{
    if (m_winner < 0)
        return -1;
    Attempt &winner = m_attempts[m_winner];
    const int fd = winner.fd;
    // Clearing the fd hands ownership to the caller: a second call returns -1, and the destructor
    // leaves the socket open.
    winner.fd = -1;
    return fd;
}

QStringList ConnectionRace::failures() const
{
    QStringList failures;
    for (const Attempt &attempt : m_attempts) {
        // One "address: reason" entry per failed attempt, in the order the addresses were tried.
        if (attempt.state == State::Failed)
            failures.append(QStringLiteral("%1: %2").arg(attempt.address.toString(), attempt.failure));
    }
    return failures;
}

void ConnectionRace::closeAllBut(const Attempt *kept)
{
    for (Attempt &attempt : m_attempts) {
        if (&attempt != kept && attempt.fd >= 0) {
            ::close(attempt.fd);
            attempt.fd = -1;
        }
    }
}
