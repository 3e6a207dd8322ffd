#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// Connects to the first of a host's addresses that answers, the way RFC 8305
// ("Happy Eyeballs") describes: the addresses are tried with IPv6 and IPv4
// taking turns, each attempt starting once the one before it has failed or
// after attemptDelayMs, while the earlier ones are still pending. The first
// to connect wins; the others are closed. A name whose first address is dead
// costs a quarter of a second, not a whole time-out.
//
// Driven by step(), whose waits are short enough for the owner to check for
// a stop between them. Every socket it opened and did not hand over is
// closed when it is destroyed.
class ConnectionRace
{
public:
    static constexpr int attemptDelayMs = 250;

    // Each attempt gives up after attemptTimeoutMs.
    ConnectionRace(const QList<QHostAddress> &addresses, quint16 port, int attemptTimeoutMs);
    ~ConnectionRace();
    ConnectionRace(const ConnectionRace &) = delete;
    ConnectionRace &operator=(const ConnectionRace &) = delete;

    // The order the addresses are tried in: the families alternate, starting
    // with the first address's, each family keeping its own order.
    static QList<QHostAddress> interleaved(const QList<QHostAddress> &addresses);

    // Starts the attempts that are due and waits at most waitMs for one of
    // them to settle. True once one has connected.
    bool step(int waitMs);
    // Every attempt failed: waiting on is pointless.
    bool lost() const;
    // How long the race can last at most, with a little to spare.
    int longestMs() const;

    // The connected socket's descriptor, now the caller's to close; -1 when
    // none has connected.
    int takeConnectedSocket();
    // "address: why" for every failed attempt, in the order they were started.
    QStringList failures() const;
    // Why the last attempt to fail failed.
    QString lastFailure() const { return m_lastFailure; }

private:
    enum class State { NotStarted, Pending, Failed, Connected };
    struct Attempt
    {
        QHostAddress address;
        State state = State::NotStarted;
        int fd = -1;
        QDeadlineTimer deadline;
        QString failure;
    };

    void startDueAttempts();
    void start(Attempt &attempt);
    void fail(Attempt &attempt, const QString &reason);
    void settle(Attempt &attempt);
    void giveUpOverdueAttempts();
    bool anyPending() const;
    int pollWaitMs(int waitMs) const;
    void closeAllBut(const Attempt *kept);

    QList<Attempt> m_attempts;
    quint16 m_port;
    int m_attemptTimeoutMs;
    int m_nextAttempt = 0;
    QDeadlineTimer m_nextStart;
    int m_winner = -1;
    QString m_lastFailure;
};
