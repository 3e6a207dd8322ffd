/*
 * Resolves a host name on a detached thread and hands the result back through a shared Answer that
 * a mutex and condition variable guard. The constructor starts the thread, waitForAnswer blocks
 * for a bounded time on the done flag, and addresses() and reason() read the answer under the same
 * lock. systemAddresses answers localhost names itself, converts any other name to its ASCII form,
 * asks getaddrinfo, and drops repeated addresses.
 */
#include "remote/hostlookup.h"

#include <QCoreApplication>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

struct HostLookup::Answer
{
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    QList<QHostAddress> addresses;
    QString reason;

    void give(QList<QHostAddress> found, const QString &why)
    {
        // Addresses, reason and done are all set under the lock before anyone is notified, so a
        // waiter that sees done also sees a complete answer.
        const std::lock_guard<std::mutex> lock(mutex);
        addresses = std::move(found);
        reason = why;
        done = true;
        arrived.notify_all();
    }
};

namespace {

bool isLocalhostName(const QString &host)
{
    QString name = host.toLower();
    // "localhost." with the root dot counts as "localhost"; "db.localhost" matches by its suffix,
    // while "mylocalhost" matches neither test.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"));
}

QString translated(const char *text)
{
    return QCoreApplication::translate("HostLookup", text);
}

} // namespace

HostLookup::HostLookup(const QString &host, Resolver resolver)
    : m_answer(std::make_shared<Answer>())
{
    if (!resolver)
        resolver = &HostLookup::systemAddresses;
    // The thread holds the answer and its own copies of everything else: it
    // may outlive this object by as long as the resolver takes.
    try {
        std::thread([answer = m_answer, host, resolver = std::move(resolver)] {
            QString reason;
            QList<QHostAddress> found = resolver(host, &reason);
            // A resolver that finds nothing and gives no reason still gets one, so an empty list
            // always comes with a reason.
            if (found.isEmpty() && reason.isEmpty())
                reason = translated("Host not found");
            answer->give(std::move(found), reason);
        }).detach();
    } catch (const std::system_error &error) {
        // When the thread cannot start, the answer is given at once, so the first waitForAnswer
        // returns true with no addresses and this reason.
        m_answer->give({}, translated("Cannot start the name lookup: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

HostLookup::~HostLookup() = default;

bool HostLookup::waitForAnswer(int waitMs)
{
    std::unique_lock<std::mutex> lock(m_answer->mutex);
    // A negative wait becomes zero, which only checks done; the predicate keeps a spurious wake-up
    // from reporting an answer early.
    return m_answer->arrived.wait_for(lock, std::chrono::milliseconds(qMax(waitMs, 0)),
                                      [this] { return m_answer->done; });
}

QList<QHostAddress> HostLookup::addresses() const
{
    const std::lock_guard<std::mutex> lock(m_answer->mutex);
    return m_answer->addresses;
}

QString HostLookup::reason() const
{
    const std::lock_guard<std::mutex> lock(m_answer->mutex);
    return m_answer->reason;
}

QList<QHostAddress> HostLookup::systemAddresses(const QString &host, QString *reason)
{
    if (isLocalhostName(host))
        return {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)};
    // International names travel in their ASCII form.
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty()) {
        *reason = translated("Invalid hostname");
        return {};
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type; the contains
    // check below removes any repeats that remain.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    const int status = ::getaddrinfo(ace.constData(), nullptr, &hints, &results);
    if (status != 0) {
        *reason = QString::fromLocal8Bit(::gai_strerror(status));
        return {};
    }
    // In the order the system sorted them (RFC 6724): best first.
    QList<QHostAddress> addresses;
    for (const addrinfo *result = results; result; result = result->ai_next) {
        const QHostAddress address(result->ai_addr);
        if (!address.isNull() && !addresses.contains(address))
            addresses.append(address);
    }
    ::freeaddrinfo(results);
    return addresses;
}

QString HostLookup::bareHost(const QString &host)
{
    // The size check leaves "[]" as it is; for "[::1]", size 5 gives mid(1, 3), which is "::1".
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}
