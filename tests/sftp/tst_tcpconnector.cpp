// How an SSH session's connection is made: every address a name has, an
// IPv6 address in brackets, and a name lookup or a silent server that a stop
// or the time-out gives up on. Listeners on the loopback addresses; a
// stand-in resolver only where a name server's behaviour is what is tested.

#include "sftp/tcpconnector.h"

#include "silentlistener.h"
#include "silentnameserver.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

class TestTcpConnector : public QObject
{
    Q_OBJECT

private slots:
    void reachesIpv6OnlyListener_data();
    void reachesIpv6OnlyListener();
    void refusedAddressIsNamed();
    void stopEndsWait_data();
    void stopEndsWait();
};

void TestTcpConnector::reachesIpv6OnlyListener_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("localhost") << "localhost";
    QTest::newRow("[::1]") << "[::1]";
    QTest::newRow("::1") << "::1";
}

// A server listening on ::1 alone is reached by the name and by the address
// in the form URLs write it.
void TestTcpConnector::reachesIpv6OnlyListener()
{
    QFETCH(QString, host);
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    TcpConnector connector(nullptr, 5000);
    const int socket = connector.connect(host, listener.serverPort());
    QVERIFY2(socket >= 0, qPrintable(connector.errorString()));
    QVERIFY(listener.waitForNewConnection(5000));
    ::close(socket);
}

void TestTcpConnector::refusedAddressIsNamed()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TcpConnector connector(nullptr, 5000);
    QCOMPARE(connector.connect(QStringLiteral("127.0.0.1"), port), -1);
    QVERIFY2(connector.errorString().startsWith(QStringLiteral("Cannot connect to 127.0.0.1 port %1: ").arg(port)),
             qPrintable(connector.errorString()));
    QVERIFY2(connector.errorString().contains(QLatin1String("refused")), qPrintable(connector.errorString()));
    QVERIFY(!connector.wasCancelled());
}

void TestTcpConnector::stopEndsWait_data()
{
    QTest::addColumn<bool>("silentNameServer");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("error");
    QTest::newRow("lookup, stopped") << true << true << "Cancelled";
    QTest::newRow("lookup, timed out") << true << false << "Timed out looking up the host name slow.example.test";
    QTest::newRow("silent server, stopped") << false << true << "Cancelled";
}

// A name server that never answers, or a server that never completes the
// connection, must not keep a session that was told to stop, or that has
// waited as long as it waits for anything.
void TestTcpConnector::stopEndsWait()
{
    QFETCH(bool, silentNameServer);
    QFETCH(bool, stopped);
    QFETCH(QString, error);
    SilentNameServer nameServer;
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHostIPv6, 0));
        port = probe.serverPort();
    }
    std::unique_ptr<SilentListener> silent;
    if (!silentNameServer) {
        silent = std::make_unique<SilentListener>(QHostAddress(QHostAddress::LocalHostIPv6), port);
        QVERIFY(silent->isReady());
    }

    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> stoppedAtMs{0};
    std::thread stopper;
    if (stopped) {
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            stoppedAtMs = clock.elapsed();
            stop = true;
        });
    }
    const int timeoutMs = stopped ? 60000 : 500;
    TcpConnector connector([&stop] { return stop.load(); }, timeoutMs, nameServer.resolver());
    const QString host = silentNameServer ? QStringLiteral("slow.example.test") : QStringLiteral("[::1]");
    const int socket = connector.connect(host, port);
    const qint64 returnedAtMs = clock.elapsed();
    if (stopper.joinable())
        stopper.join();
    if (socket >= 0)
        ::close(socket);
    QCOMPARE(socket, -1);
    QCOMPARE(connector.errorString(), error);
    QCOMPARE(connector.wasCancelled(), stopped);
    QCOMPARE(nameServer.asked(), silentNameServer);
    const qint64 endedAtMs = stopped ? stoppedAtMs.load() : qint64(timeoutMs);
    QVERIFY2(returnedAtMs - endedAtMs < 1000, qPrintable(QString::number(returnedAtMs - endedAtMs)));
}

QTEST_GUILESS_MAIN(TestTcpConnector)
#include "tst_tcpconnector.moc"
