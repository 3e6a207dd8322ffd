// How the FTP client reaches a host: every address a name has, IPv6 and IPv4
// taking turns with overlapping attempts, IPv6 addresses in brackets, and a
// name lookup that a stop or the time-out can give up on. Real servers on
// the loopback addresses; a stand-in resolver only where a name server's
// behaviour is what is tested.

#include "remote/connectionrace.h"
#include "ftp/ftpclient.h"

#include "ftptestserver.h"
#include "silentlistener.h"
#include "silentnameserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sent as the password by every anonymous login in this file.
const QString anonymousPassword = QStringLiteral("guest@example.org");
// Written once into the served root and compared byte for byte after each download. Its size is
// also passed to download as the expected size.
const QByteArray servedContent = "served over loopback\n";

// Keeps the order of the texts. A text that is not an address gives a null QHostAddress instead of
// being skipped, so both lists have the same length.
QList<QHostAddress> addressesOf(const QStringList &texts)
{
    QList<QHostAddress> addresses;
    for (const QString &text : texts)
        addresses.append(QHostAddress(text));
    return addresses;
}

// Turns addresses back into text, so QCOMPARE failures show readable lists.
QStringList textsOf(const QList<QHostAddress> &addresses)
{
    QStringList texts;
    for (const QHostAddress &address : addresses)
        texts.append(address.toString());
    return texts;
}

// A port nobody listens on, on either loopback address.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The probe closes when it goes out of scope on
    // return, so nothing listens there afterwards. A return of 0 means listening failed, and
    // callers check for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

int openDescriptors()
{
    // Each entry of /proc/self/fd is one open descriptor of this process. Counts taken before and
    // after a login show whether sockets were left open.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// A resolver stand-in that answers what it is told, and counts the questions.
struct StandInResolver
{
    // Shared through the shared_ptr by the struct and every function it hands out, so a test can
    // set answer and read asked after the function has been given to clients.
    struct State
    {
        std::atomic<int> asked{0};
        QList<QHostAddress> answer;
        QString reason;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    HostLookup::Resolver resolver() const
    {
        // Capturing the shared_ptr by value keeps State alive for as long as any client holds the
        // function. Each call counts one question, writes reason, and returns answer. An empty
        // answer with a reason is how an unknown name is produced.
        return [state = state](const QString &, QString *reason) {
            ++state->asked;
            *reason = state->reason;
            return state->answer;
        };
    }
};

struct Client
{
    FtpClient ftp;
    QStringList log;

    Client()
    {
        // At 20 s, a wait for the time-out would break the elapsed-time checks, which allow 10 s
        // at most.
        ftp.timeoutMs = 20000;
        // With &ftp as the context, the connection lasts only as long as ftp does.
        QObject::connect(&ftp, &FtpClient::logMessage, &ftp, [this](const QString &line) { log << line; });
    }
    bool logIn(const QString &host, quint16 port)
    {
        return ftp.connectAndLogin(host, port, QStringLiteral("anonymous"), anonymousPassword);
    }
    QString logText() const { return log.join(QLatin1Char('\n')); }
};

} // namespace

// Each data-driven slot runs once per row of its _data slot. Every server started here serves
// m_root.
class TestHostAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attemptOrder_data();
    void attemptOrder();
    void serverOnIpv6LoopbackOnly_data();
    void serverOnIpv6LoopbackOnly();
    void laterAddressAnswers_data();
    void laterAddressAnswers();
    void failureNamesEveryAddress_data();
    void failureNamesEveryAddress();
    void unansweredLookupIsAbandoned_data();
    void unansweredLookupIsAbandoned();

private:
    // Starts pyftpdlib on the given address only. On failure it prints the server's reason as a
    // warning and returns false, which callers turn into a failed QVERIFY.
    bool startServer(FtpTestServer &server, const QHostAddress &address);
    // Logs in, lists "/" and downloads the served file: the data connections
    // must reach the server too.
    void checkSession(Client &client, const QString &host, quint16 port);

    QTemporaryDir m_root;
};

void TestHostAddresses::initTestCase()
{
    // checkSession expects exactly one entry in "/", so the root holds only this file.
    QVERIFY(m_root.isValid());
    QFile file(m_root.filePath(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(servedContent), qint64(servedContent.size()));
}

bool TestHostAddresses::startServer(FtpTestServer &server, const QHostAddress &address)
{
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = m_root.path();
    options.address = address;
    if (server.start(options))
        return true;
    qWarning("%s", qPrintable(server.errorString()));
    return false;
}

void TestHostAddresses::checkSession(Client &client, const QString &host, quint16 port)
{
    QVERIFY2(client.logIn(host, port), qPrintable(client.logText()));
    QList<RemoteEntry> entries;
    QVERIFY2(client.ftp.listDirectory(QStringLiteral("/"), entries), qPrintable(client.logText()));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QStringLiteral("file.txt"));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("file.txt"));
    // The expected size comes from the bytes written in initTestCase. An invalid QDateTime passes
    // no modification time.
    QVERIFY2(client.ftp.download(QStringLiteral("/file.txt"), target, servedContent.size(), QDateTime()),
             qPrintable(client.logText()));
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), servedContent);
}

void TestHostAddresses::attemptOrder_data()
{
    QTest::addColumn<QStringList>("resolved");
    QTest::addColumn<QStringList>("tried");
    QTest::newRow("IPv6 first") << QStringList{"::1", "::2", "127.0.0.1", "127.0.0.2"}
                                << QStringList{"::1", "127.0.0.1", "::2", "127.0.0.2"};
    // Here IPv4 goes first with its only address, then ::1. IPv4 is then exhausted, so ::2 follows
    // directly.
    QTest::newRow("IPv4 first") << QStringList{"127.0.0.1", "::1", "::2"}
                                << QStringList{"127.0.0.1", "::1", "::2"};
    QTest::newRow("more of the second family") << QStringList{"::1", "127.0.0.1", "127.0.0.2", "127.0.0.3"}
                                               << QStringList{"::1", "127.0.0.1", "127.0.0.2", "127.0.0.3"};
    QTest::newRow("mixed order kept per family") << QStringList{"127.0.0.3", "::2", "127.0.0.1", "::1"}
                                                 << QStringList{"127.0.0.3", "::2", "127.0.0.1", "::1"};
    QTest::newRow("one family") << QStringList{"127.0.0.2", "127.0.0.1"} << QStringList{"127.0.0.2", "127.0.0.1"};
    QTest::newRow("none") << QStringList{} << QStringList{};
}

void TestHostAddresses::attemptOrder()
{
    QFETCH(QStringList, resolved);
    QFETCH(QStringList, tried);
    QCOMPARE(textsOf(ConnectionRace::interleaved(addressesOf(resolved))), tried);
}

void TestHostAddresses::serverOnIpv6LoopbackOnly_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("localhost") << QStringLiteral("localhost");
    QTest::newRow("address in brackets") << QStringLiteral("[::1]");
    QTest::newRow("bare address") << QStringLiteral("::1");
}

// Nothing listens on 127.0.0.1: the name must lead to ::1 as well, and the
// data connections follow the control connection there.
void TestHostAddresses::serverOnIpv6LoopbackOnly()
{
    QFETCH(QString, host);
    FtpTestServer server;
    QVERIFY(startServer(server, QHostAddress(QHostAddress::LocalHostIPv6)));
    Client client;
    checkSession(client, host, server.port());
}

void TestHostAddresses::laterAddressAnswers_data()
{
    QTest::addColumn<bool>("firstAddressSilent");
    QTest::newRow("first address refuses") << false;
    QTest::newRow("first address never answers") << true;
}

// The name's first address is ::1, where nothing serves this port; the
// server is on 127.0.0.1 alone. A silent first address must cost a moment,
// not the time-out (which alone would take 20 s), and leave nothing open.
void TestHostAddresses::laterAddressAnswers()
{
    QFETCH(bool, firstAddressSilent);
    FtpTestServer server;
    QVERIFY(startServer(server, QHostAddress(QHostAddress::LocalHost)));
    std::unique_ptr<SilentListener> silent;
    if (firstAddressSilent) {
        // Without this listener, nothing listens on ::1 at this port and the attempt is refused.
        // With it, the first address is silent instead.
        silent = std::make_unique<SilentListener>(QHostAddress(QHostAddress::LocalHostIPv6), server.port());
        QVERIFY(silent->isReady());
    }
    StandInResolver names;
    names.state->answer = addressesOf({QStringLiteral("::1"), QStringLiteral("127.0.0.1")});

    // descriptorsBefore is taken after one complete session and close, so the later comparison
    // counts only what the second login leaves open.
    Client warmUp;
    warmUp.ftp.resolver = names.resolver();
    checkSession(warmUp, QStringLiteral("ftp.example.test"), server.port());
    warmUp.ftp.close();
    const int descriptorsBefore = openDescriptors();

    Client client;
    client.ftp.resolver = names.resolver();
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(client.logIn(QStringLiteral("ftp.example.test"), server.port()), qPrintable(client.logText()));
    // 10 s is half the client's 20 s time-out, so passing shows that the silent ::1 attempt did
    // not run until the time-out.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // Both clients share one State, so 2 means each login asked the resolver exactly once, not
    // once per address.
    QCOMPARE(names.state->asked.load(), 2);
    client.ftp.close();
    // After close, the count must match again: no socket from the refused or silent ::1 attempt
    // may remain.
    QCOMPARE(openDescriptors(), descriptorsBefore);
}

void TestHostAddresses::failureNamesEveryAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("resolverAsked");
    QTest::addColumn<bool>("ipv6Silent");
    QTest::addColumn<QString>("error"); // %1: the port
    QTest::newRow("every address refuses")
        << QStringLiteral("dead.example.test") << QStringList{"127.0.0.1", "::1"} << QString() << true << false
        << QStringLiteral("Cannot connect to dead.example.test:%1 (127.0.0.1: Connection refused; "
                          "::1: Connection refused)");
    // The refusal that comes first does not end the wait for the other.
    QTest::newRow("one refuses, one never answers")
        << QStringLiteral("silent.example.test") << QStringList{"::1", "127.0.0.1"} << QString() << true << true
        << QStringLiteral("Cannot connect to silent.example.test:%1 (::1: Socket operation timed out; "
                          "127.0.0.1: Connection refused)");
    // With an empty answer, only the resolver's reason appears in the parentheses.
    QTest::newRow("unknown name") << QStringLiteral("nowhere.example.test") << QStringList{}
                                  << QStringLiteral("no such name") << true << false
                                  << QStringLiteral("Cannot connect to nowhere.example.test:%1 (no such name)");
    // A bracketed literal is used without asking the resolver. The error keeps the brackets in the
    // host and gives the single reason without an address prefix.
    QTest::newRow("address in brackets") << QStringLiteral("[::1]") << QStringList{} << QString() << false << false
                                         << QStringLiteral("Cannot connect to [::1]:%1 (Connection refused)");
}

void TestHostAddresses::failureNamesEveryAddress()
{
    QFETCH(QString, host);
    QFETCH(QStringList, answer);
    QFETCH(QString, reason);
    QFETCH(bool, resolverAsked);
    QFETCH(bool, ipv6Silent);
    QFETCH(QString, error);
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    std::unique_ptr<SilentListener> silent;
    if (ipv6Silent) {
        silent = std::make_unique<SilentListener>(QHostAddress(QHostAddress::LocalHostIPv6), port);
        QVERIFY(silent->isReady());
    }
    StandInResolver names;
    names.state->answer = addressesOf(answer);
    names.state->reason = reason;
    Client client;
    // A 1 s time-out lets the silent ::1 attempt fail quickly with "Socket operation timed out".
    client.ftp.timeoutMs = 1000;
    client.ftp.resolver = names.resolver();

    QVERIFY(!client.logIn(host, port));
    QCOMPARE(names.state->asked.load(), resolverAsked ? 1 : 0);
    QCOMPARE(client.ftp.lastError(), error.arg(port));
    QVERIFY(!client.ftp.isConnected());
}

void TestHostAddresses::unansweredLookupIsAbandoned_data()
{
    // The stop row sets a 60 s time-out, so only the stop can end the login within the one-second
    // bound. The time-out row waits 500 ms.
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("error");
    QTest::newRow("stop") << true << 60000 << QStringLiteral("Cannot connect to slow.example.test:21 (Cancelled)");
    QTest::newRow("time-out") << false << 500
                              << QStringLiteral("Cannot connect to slow.example.test:21 (Timed out looking up the "
                                                "host name)");
}

// A name server that never answers must not keep a run that was told to stop
// or that has waited as long as it waits for anything.
void TestHostAddresses::unansweredLookupIsAbandoned()
{
    QFETCH(bool, stopped);
    QFETCH(int, timeoutMs);
    QFETCH(QString, error);
    SilentNameServer nameServer;
    // The client polls this flag through cancelFlag. It outlives the login because the thread is
    // joined before this function returns.
    std::atomic<bool> stop{false};
    std::atomic<qint64> stoppedAtMs{0};
    QElapsedTimer clock;
    clock.start();
    std::thread stopper;
    if (stopped) {
        stopper = std::thread([&] {
            // Waits until the lookup has started, so the stop arrives during the unanswered lookup
            // and not before it. The moment is recorded just before the flag is set.
            while (!nameServer.asked())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stoppedAtMs = clock.elapsed();
            stop = true;
        });
    }
    Client client;
    client.ftp.timeoutMs = timeoutMs;
    client.ftp.cancelFlag = &stop;
    client.ftp.resolver = nameServer.resolver();
    const bool loggedIn = client.logIn(QStringLiteral("slow.example.test"), 21);
    const qint64 returnedAtMs = clock.elapsed();
    // The join happens before any check, because a failing QVERIFY returns early, and destroying a
    // joinable std::thread calls std::terminate.
    if (stopper.joinable())
        stopper.join();

    QVERIFY(!loggedIn);
    QCOMPARE(client.ftp.lastError(), error);
    // Within a second of the stop, or of the end of the time-out.
    const qint64 endedAtMs = stopped ? stoppedAtMs.load() : qint64(timeoutMs);
    QVERIFY2(returnedAtMs - endedAtMs < 1000, qPrintable(QString::number(returnedAtMs - endedAtMs)));
}

QTEST_GUILESS_MAIN(TestHostAddresses)
#include "tst_hostaddresses.moc"
