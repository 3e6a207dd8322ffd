#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Looks a host name up on a thread of its own, so that whoever waits for the
// answer can give up on it: the system's resolver cannot be interrupted, and
// a name server that never answers must not hold a run that was told to
// stop. An abandoned lookup's thread ends by itself once the resolver
// returns; only the answer's shared state outlives the HostLookup.
class HostLookup
{
public:
    // Blocks until it has the host's addresses, best first, or fails with a
    // reason. Runs on the lookup's thread: it must not touch anything the
    // caller may destroy meanwhile.
    using Resolver = std::function<QList<QHostAddress>(const QString &host, QString *reason)>;

    // Starts looking `host` up with `resolver`, the system's when empty.
    explicit HostLookup(const QString &host, Resolver resolver = Resolver());
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Waits at most waitMs for the answer; true once it has come.
    bool waitForAnswer(int waitMs);
    // The answer, once waitForAnswer said it came: the addresses, or none and why.
    QList<QHostAddress> addresses() const;
    QString reason() const;

    // The system's resolver (getaddrinfo), with "localhost" and the names
    // below it answered as loopback in both families without asking
    // (RFC 6761): a server listening on ::1 alone is reached by that name
    // even where the hosts file maps it to 127.0.0.1 only.
    static QList<QHostAddress> systemAddresses(const QString &host, QString *reason);
    // The host without the brackets an IPv6 address is written in where a
    // port may follow ("[::1]" -> "::1"); any other host as it is.
    static QString bareHost(const QString &host);

private:
    struct Answer;
    std::shared_ptr<Answer> m_answer;
};
