// Implicit FTPS against a real vsftpd with implicit_ssl: TLS from the first
// byte of the control connection, protected data connections, and the same
// certificate rules as explicit FTPS.

#include "ftp/ftpclient.h"
#include "ftp/ftpremote.h"

#include "ftptestserver.h"
#include "testcertificate.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QtTest>

#include <optional>

// Registering these types lets them be QTest column types and QFETCH targets.
Q_DECLARE_METATYPE(TestCertificate::Kind)
Q_DECLARE_METATYPE(UnknownCertificate)
Q_DECLARE_METATYPE(CertificateVerdict)

namespace {

const QString anonymousPassword = QStringLiteral("guest@example.org");
// 100003 bytes are written under sub and compared whole after the fetch, which also receives this
// size as the expected size.
const QByteArray nestedContent = QByteArray(100000, '\x5a') + "end";

// Makes the test authority trusted, as if the system trusted it, for the life
// of the object.
class TrustedTestAuthority
{
public:
    // Adds the test authority from its PEM file to the process-wide default configuration. The
    // destructor puts back the copy taken first, so only the scope that holds the object trusts
    // the authority.
    TrustedTestAuthority()
        : m_previous(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_previous;
        trusting.addCaCertificates(TestCertificate::of(TestCertificate::Kind::AuthoritySigned).authorityPath(),
                                   QSsl::Pem);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedTestAuthority() { QSslConfiguration::setDefaultConfiguration(m_previous); }

private:
    QSslConfiguration m_previous;
};

// A client of implicit FTPS with its log and warnings collected.
struct Client
{
    // Both useTls and implicitTls are set, so this client starts TLS at once on the control
    // connection.
    FtpClient ftp;
    QStringList log;
    QStringList warnings;

    Client()
    {
        ftp.timeoutMs = 20000;
        ftp.useTls = true;
        ftp.implicitTls = true;
        QObject::connect(&ftp, &FtpClient::logMessage, &ftp, [this](const QString &line) { log << line; });
        // Warnings are kept apart from the log, because certificate() counts them.
        QObject::connect(&ftp, &FtpClient::warning, &ftp, [this](const QString &line) { warnings << line; });
    }
    // Returns the index of the first log line starting with start, or -1. The certificate test
    // uses -1 to show that a line was never logged.
    int lineOf(const QString &start) const
    {
        for (int i = 0; i < log.size(); ++i) {
            if (log.at(i).startsWith(start))
                return i;
        }
        return -1;
    }
    QString logText() const { return log.join(QLatin1Char('\n')); }
};

} // namespace

class TestImplicitFtps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionThroughRemote();
    void certificate_data();
    void certificate();

private:
    // The certificate defaults to the self-signed one, which the session test and most certificate
    // rows serve.
    bool startServer(FtpTestServer &server, TestCertificate::Kind certificate = TestCertificate::Kind::SelfSigned);

    QTemporaryDir m_root;
};

void TestImplicitFtps::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The certificate files are checked once, before any server is started with them.
    QVERIFY2(TestCertificate::instance().isValid(), qPrintable(TestCertificate::instance().errorString()));
    // Listing "/" must give small.txt and sub, and listing "/sub" one entry, nested.bin.
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("sub")));
    QFile small(m_root.filePath(QStringLiteral("small.txt")));
    QVERIFY(small.open(QIODevice::WriteOnly));
    QVERIFY(small.write("A small text file.\n") > 0);
    small.close();
    QFile nested(m_root.filePath(QStringLiteral("sub/nested.bin")));
    QVERIFY(nested.open(QIODevice::WriteOnly));
    QCOMPARE(nested.write(nestedContent), qint64(nestedContent.size()));
    nested.close();
}

bool TestImplicitFtps::startServer(FtpTestServer &server, TestCertificate::Kind certificate)
{
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Vsftpd;
    options.rootPath = m_root.path();
    options.tls = true;
    options.implicitTls = true;
    options.certificate = certificate;
    if (server.start(options))
        return true;
    qWarning("%s", qPrintable(server.errorString()));
    return false;
}

// The job's protocol alone makes the session implicit: nothing, not even the
// greeting, travels in the clear, and listings and files come protected.
void TestImplicitFtps::sessionThroughRemote()
{
    FtpTestServer server;
    QVERIFY(startServer(server));
    RemoteEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = server.port();
    endpoint.user = QStringLiteral("anonymous");
    endpoint.password = anonymousPassword;
    // Unlike Client, nothing here sets TLS flags: the protocol value is the only thing that asks
    // for implicit FTPS.
    endpoint.protocol = RemoteProtocol::ImplicitFtps;
    endpoint.timeoutMs = 20000;
    // Trust on first use lets the self-signed certificate through and gives the FirstUse verdict
    // checked below.
    endpoint.trust.unknown = UnknownCertificate::TrustOnFirstUse;
    QStringList log;
    RemoteHooks hooks;
    hooks.protocolLine = [&log](const QString &line) { log << line; };
    FtpRemote remote(endpoint, hooks, nullptr);

    QVERIFY2(remote.logIn(), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(remote.certificateVerdict(), CertificateVerdict::FirstUse);
    QCOMPARE(remote.presentedCertificate().sha256, TestCertificate::instance().sha256());
    // The TLS line must come before the first "< 220" line in the log, which shows that the
    // greeting was read only after the handshake.
    const int secured = log.indexOf(QStringLiteral("Control channel secured with TLS."));
    const auto greeting = std::find_if(log.cbegin(), log.cend(),
                                       [](const QString &line) { return line.startsWith(QLatin1String("< 220")); });
    QVERIFY2(secured >= 0 && greeting != log.cend(), qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY2(secured < int(greeting - log.cbegin()), qPrintable(log.join(QLatin1Char('\n'))));
    // The explicit AUTH TLS upgrade is never sent, but PBSZ 0 and PROT P still are, so the data
    // connections are protected.
    QVERIFY(!log.contains(QStringLiteral("> AUTH TLS")));
    QVERIFY(log.contains(QStringLiteral("> PBSZ 0")));
    QVERIFY(log.contains(QStringLiteral("> PROT P")));

    QList<RemoteEntry> entries;
    QVERIFY2(remote.list(QStringLiteral("/"), entries), qPrintable(remote.lastError()));
    QStringList names;
    for (const RemoteEntry &entry : qAsConst(entries))
        names << entry.name;
    // The listing's order is not fixed, so the names are sorted before comparing.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("small.txt"), QStringLiteral("sub")}));

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("nested.bin"));
    QVERIFY2(remote.fetch(QStringLiteral("/sub/nested.bin"), target, nestedContent.size(), QDateTime()),
             qPrintable(remote.lastError()));
    QFile fetched(target);
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), nestedContent);
    remote.close();
}

void TestImplicitFtps::certificate_data()
{
    QTest::addColumn<TestCertificate::Kind>("served");
    QTest::addColumn<bool>("systemTrustsAuthority");
    QTest::addColumn<UnknownCertificate>("unknown");
    QTest::addColumn<QString>("pinned");
    QTest::addColumn<CertificateVerdict>("verdict");
    QTest::addColumn<QString>("errorStart");

    // Fingerprints used as stored pins: the served certificate's own, and one that matches no
    // served certificate.
    const QString selfSigned = TestCertificate::instance().sha256();
    const QString other = TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256();
    using Kind = TestCertificate::Kind;
    QTest::newRow("trusted on first use") << Kind::SelfSigned << false << UnknownCertificate::TrustOnFirstUse
                                          << QString() << CertificateVerdict::FirstUse << QString();
    QTest::newRow("pinned") << Kind::SelfSigned << false << UnknownCertificate::Refuse << selfSigned
                            << CertificateVerdict::Pinned << QString();
    // A stored pin that differs fails even though trust on first use would accept an unknown
    // certificate.
    QTest::newRow("pin mismatch") << Kind::SelfSigned << false << UnknownCertificate::TrustOnFirstUse << other
                                  << CertificateVerdict::Mismatch
                                  << QStringLiteral("The server's certificate does not match the stored one");
    // Only the start of the error is compared, up to the opening parenthesis.
    QTest::newRow("unknown refused") << Kind::SelfSigned << false << UnknownCertificate::Refuse << QString()
                                     << CertificateVerdict::Untrusted
                                     << QStringLiteral("The server's certificate is not trusted (");
    // With Refuse, only the authority added to the default configuration lets this certificate
    // through.
    QTest::newRow("system trusted") << Kind::AuthoritySigned << true << UnknownCertificate::Refuse << QString()
                                    << CertificateVerdict::SystemTrusted << QString();
}

// The certificate is judged before the greeting is even read: a refused one
// ends the session with nothing sent.
void TestImplicitFtps::certificate()
{
    QFETCH(TestCertificate::Kind, served);
    QFETCH(bool, systemTrustsAuthority);
    QFETCH(UnknownCertificate, unknown);
    QFETCH(QString, pinned);
    QFETCH(CertificateVerdict, verdict);
    QFETCH(QString, errorStart);
    FtpTestServer server;
    QVERIFY(startServer(server, served));
    // Installed after the server starts, and restored when the optional is destroyed at the end of
    // the row.
    std::optional<TrustedTestAuthority> authority;
    if (systemTrustsAuthority)
        authority.emplace();

    Client client;
    client.ftp.certificateTrust.unknown = unknown;
    client.ftp.certificateTrust.pinnedSha256 = pinned;
    const bool loggedIn = client.ftp.connectAndLogin(QStringLiteral("localhost"), server.port(),
                                                     QStringLiteral("anonymous"), anonymousPassword);
    // The verdict and presented fingerprint are checked on both paths, so they must be set even
    // when the login fails.
    QCOMPARE(client.ftp.certificateVerdict(), verdict);
    QCOMPARE(client.ftp.presentedCertificate().sha256, TestCertificate::of(served).sha256());
    if (errorStart.isEmpty()) {
        QVERIFY2(loggedIn, qPrintable(client.logText()));
        QVERIFY(client.ftp.dataProtected);
        QList<RemoteEntry> entries;
        QVERIFY2(client.ftp.listDirectory(QStringLiteral("/sub"), entries), qPrintable(client.logText()));
        QCOMPARE(entries.size(), 1);
        // Exactly one warning is expected on first use, and none for a pinned or system-trusted
        // certificate.
        QCOMPARE(client.warnings.size(), verdict == CertificateVerdict::FirstUse ? 1 : 0);
        return;
    }
    QVERIFY(!loggedIn);
    QVERIFY2(client.ftp.lastError().startsWith(errorStart), qPrintable(client.ftp.lastError()));
    // Neither a greeting nor a USER line may be logged, so nothing passed through the refused TLS
    // session.
    QCOMPARE(client.lineOf(QStringLiteral("< 220")), -1);
    QCOMPARE(client.lineOf(QStringLiteral("> USER")), -1);
    QVERIFY(!client.ftp.isConnected());
}

QTEST_GUILESS_MAIN(TestImplicitFtps)
#include "tst_implicitftps.moc"
