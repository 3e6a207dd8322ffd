#include "model/mirrorconfig.h"
#include "model/serverurl.h"

#include <QtTest>

class TestServerUrl : public QObject
{
    Q_OBJECT

private slots:
    void readsAddresses_data();
    void readsAddresses();
    void refusesAddresses_data();
    void refusesAddresses();
    void folderUrl_data();
    void folderUrl();
    void folderUrlReadsBack_data();
    void folderUrlReadsBack();
};

void TestServerUrl::readsAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("passwordGiven");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");

    QTest::newRow("host only") << "ftp://ftp.example.com" << false << "" << "" << false << "ftp.example.com" << 21
                               << "/";
    QTest::newRow("root folder") << "ftp://ftp.example.com/" << false << "" << "" << false << "ftp.example.com"
                                 << 21 << "/";
    QTest::newRow("ftps, port 21 too") << "ftps://ftp.example.com/pub" << true << "" << "" << false
                                       << "ftp.example.com" << 21 << "/pub";
    QTest::newRow("scheme in capitals") << "FTPS://host/a" << true << "" << "" << false << "host" << 21 << "/a";
    QTest::newRow("every part") << "ftp://ann:s3cret@127.0.0.1:2121/reports/2024" << false << "ann" << "s3cret"
                                << true << "127.0.0.1" << 2121 << "/reports/2024";
    QTest::newRow("user without password") << "ftp://anonymous@host/pub" << false << "anonymous" << "" << false
                                           << "host" << 21 << "/pub";
    QTest::newRow("empty password is still given") << "ftp://ann:@host" << false << "ann" << "" << true << "host"
                                                   << 21 << "/";
    QTest::newRow("encoded user, password and folder")
        << "ftp://ann%40corp:p%3Aw%25d@host/My%20Files/%C3%A9t%C3%A9" << false << "ann@corp" << "p:w%d" << true
        << "host" << 21 << "/My Files/\u00E9t\u00E9";
    QTest::newRow("raw @ in the password") << "ftp://ann:p@ss@host/x" << false << "ann" << "p@ss" << true << "host"
                                           << 21 << "/x";
    QTest::newRow("IPv6 in brackets") << "ftp://[2001:db8::1]/pub" << false << "" << "" << false << "2001:db8::1"
                                      << 21 << "/pub";
    QTest::newRow("IPv6 and port") << "ftps://u@[::1]:990" << true << "u" << "" << false << "::1" << 990 << "/";
    QTest::newRow("sftp on its own port") << "sftp://u@host/home/u" << false << "u" << "" << false << "host" << 22
                                          << "/home/u";
    QTest::newRow("trailing slashes dropped") << "ftp://host/pub//" << false << "" << "" << false << "host" << 21
                                              << "/pub";
    QTest::newRow("highest port") << "ftp://host:65535" << false << "" << "" << false << "host" << 65535 << "/";
    QTest::newRow("surrounding blanks") << "  ftp://host/a \n" << false << "" << "" << false << "host" << 21
                                        << "/a";
}

void TestServerUrl::readsAddresses()
{
    QFETCH(QString, text);
    const ServerUrl url = ServerUrl::parse(text);
    QVERIFY2(url.isOk(), qPrintable(url.reason));
    QVERIFY(url.reason.isEmpty());
    QTEST(usesTls(url.protocol), "tls");
    QTEST(url.user, "user");
    QTEST(url.password, "password");
    QTEST(url.passwordGiven, "passwordGiven");
    QTEST(url.host, "host");
    QTEST(int(url.port), "port");
    QTEST(url.path, "path");
}

void TestServerUrl::refusesAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << ""
                           << "'' is not a server address: write ftp://host/folder, ftps://host/folder or "
                              "sftp://host/folder.";
    QTest::newRow("no scheme") << "ftp.example.com/pub"
                               << "'ftp.example.com/pub' is not a server address: write ftp://host/folder, "
                                  "ftps://host/folder or sftp://host/folder.";
    QTest::newRow("gopher") << "gopher://host/pub"
                            << "The scheme 'gopher' is not supported: use ftp://, ftps:// (explicit FTPS) or sftp://.";
    QTest::newRow("http") << "HTTP://host"
                          << "The scheme 'HTTP' is not supported: use ftp://, ftps:// (explicit FTPS) or sftp://.";
    QTest::newRow("no host") << "ftp:///pub" << "The address names no host.";
    QTest::newRow("user but no host") << "ftp://ann@/pub" << "The address names no host.";
    QTest::newRow("port but no host") << "ftp://:21/pub" << "The address names no host.";
    QTest::newRow("space in the folder") << "ftp://host/My Files"
                                         << "'ftp://host/My Files' holds a space: write it as %20.";
    QTest::newRow("space in the host") << "ftp://ftp example.com"
                                       << "'ftp://ftp example.com' holds a space: write it as %20.";
    QTest::newRow("tab") << "ftp://host/a\tb" << "'ftp://host/a\tb' holds a space: write it as %20.";
    QTest::newRow("query") << "ftp://host/a?b" << "'ftp://host/a?b' holds '?': write it as %3F.";
    QTest::newRow("fragment") << "ftp://host/a#b" << "'ftp://host/a#b' holds '#': write it as %23.";
    QTest::newRow("port zero") << "ftp://host:0/" << "The port '0' is not a number from 1 to 65535.";
    QTest::newRow("port too high") << "ftp://host:65536/" << "The port '65536' is not a number from 1 to 65535.";
    QTest::newRow("port far too high") << "ftp://host:99999999999/"
                                       << "The port '99999999999' is not a number from 1 to 65535.";
    QTest::newRow("port with letters") << "ftp://host:21a" << "The port '21a' is not a number from 1 to 65535.";
    QTest::newRow("negative port") << "ftp://host:-21" << "The port '-21' is not a number from 1 to 65535.";
    QTest::newRow("empty port") << "ftp://host:/pub" << "No port after ':'.";
    QTest::newRow("IPv6 without brackets") << "ftp://2001:db8::1/pub"
                                           << "'2001:db8::1': an IPv6 address must be written in brackets, such as "
                                              "[2001:db8::1].";
    QTest::newRow("not IPv6 in brackets") << "ftp://[host]/pub"
                                          << "'[host]' is not an IPv6 address in brackets, such as [2001:db8::1].";
    QTest::newRow("unclosed bracket") << "ftp://[::1/pub"
                                      << "'[::1' is not an IPv6 address in brackets, such as [2001:db8::1].";
    QTest::newRow("garbage after bracket") << "ftp://[::1]x/pub"
                                           << "'[::1]x' is not an IPv6 address in brackets, such as [2001:db8::1].";
    QTest::newRow("bad escape in folder") << "ftp://host/a%zz"
                                          << "The folder '/a%zz' holds a '%' not followed by two hexadecimal digits.";
    QTest::newRow("cut escape in folder") << "ftp://host/a%4"
                                          << "The folder '/a%4' holds a '%' not followed by two hexadecimal digits.";
    QTest::newRow("bad escape in user") << "ftp://a%g1@host"
                                        << "The user name 'a%g1' holds a '%' not followed by two hexadecimal digits.";
    // Decoded line ends would reach the server as a command of their own.
    QTest::newRow("encoded line end in folder") << "ftp://host/a%0D%0ADELE%20x"
                                                << "The folder '/a%0D%0ADELE%20x' holds a control character once "
                                                   "decoded.";
    QTest::newRow("encoded line end in password") << "ftp://u:a%0Ab@host"
                                                  << "The password 'a%0Ab' holds a control character once decoded.";
    QTest::newRow("not UTF-8") << "ftp://host/%FF" << "The folder '/%FF' is not UTF-8 once decoded.";
    QTest::newRow("percent in host") << "ftp://ho%73t/" << "The host 'ho%73t' holds '%'.";
}

void TestServerUrl::refusesAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const ServerUrl url = ServerUrl::parse(text);
    QCOMPARE(url.outcome, ServerUrlOutcome::Invalid);
    QVERIFY(!url.isOk());
    QCOMPARE(url.reason, reason);
}

namespace {
MirrorConfig serverConfig(const QString &host, int port, bool tls, const QString &user, const QString &remoteDir)
{
    MirrorConfig config;
    config.host = host;
    config.port = quint16(port);
    config.protocol = tls ? RemoteProtocol::Ftps : RemoteProtocol::Ftp;
    config.user = user;
    config.password = QStringLiteral("never shown");
    config.remoteDir = remoteDir;
    return config;
}

MirrorConfig protocolConfig(RemoteProtocol protocol, const char *host, quint16 port)
{
    MirrorConfig config = serverConfig(host, port, false, "", "/");
    config.protocol = protocol;
    return config;
}
} // namespace

void TestServerUrl::folderUrl_data()
{
    QTest::addColumn<MirrorConfig>("config");
    QTest::addColumn<QString>("withoutUser");
    QTest::addColumn<QString>("withUser");

    QTest::newRow("default port left out") << serverConfig("127.0.0.1", 21, false, "", "/pub") << "ftp://127.0.0.1/pub"
                                           << "ftp://127.0.0.1/pub";
    QTest::newRow("other port shown") << serverConfig("127.0.0.1", 2121, false, "ann", "/")
                                      << "ftp://127.0.0.1:2121/" << "ftp://ann@127.0.0.1:2121/";
    QTest::newRow("ftps") << serverConfig("host", 990, true, "", "reports") << "ftps://host:990/reports"
                          << "ftps://host:990/reports";
    QTest::newRow("IPv6") << serverConfig("2001:db8::1", 21, false, "", "/") << "ftp://[2001:db8::1]/"
                          << "ftp://[2001:db8::1]/";
    QTest::newRow("IPv6 typed in brackets, bracketed once") << serverConfig("[::1]", 2121, false, "", "/")
                                                            << "ftp://[::1]:2121/" << "ftp://[::1]:2121/";
    QTest::newRow("sftp on its default port") << protocolConfig(RemoteProtocol::Sftp, "host", 22) << "sftp://host/"
                                              << "sftp://host/";
    QTest::newRow("sftp on another port") << protocolConfig(RemoteProtocol::Sftp, "host", 2222)
                                          << "sftp://host:2222/" << "sftp://host:2222/";
    // ftps://host/ would read as explicit FTPS on 21.
    QTest::newRow("implicit ftps shows its default port")
        << protocolConfig(RemoteProtocol::ImplicitFtps, "host", 990) << "ftps://host:990/" << "ftps://host:990/";
    QTest::newRow("readable letters kept, the rest encoded")
        << serverConfig("host", 21, false, "ann@corp:x", "/My Files/\u00E9t\u00E9 100%?#")
        << "ftp://host/My%20Files/\u00E9t\u00E9%20100%25%3F%23"
        << "ftp://ann%40corp%3Ax@host/My%20Files/\u00E9t\u00E9%20100%25%3F%23";
}

void TestServerUrl::folderUrl()
{
    QFETCH(MirrorConfig, config);
    QFETCH(QString, withoutUser);
    QFETCH(QString, withUser);
    QCOMPARE(ServerUrl::folderUrl(config), withoutUser);
    QCOMPARE(ServerUrl::folderUrl(config, UrlUser::Included), withUser);
    // The log's and the window's address of the job is the same one.
    QCOMPARE(remoteUrl(config), withoutUser);
}

void TestServerUrl::folderUrlReadsBack_data()
{
    QTest::addColumn<MirrorConfig>("config");
    QTest::newRow("plain") << serverConfig("ftp.example.com", 21, false, "anonymous", "/pub");
    QTest::newRow("port and tls") << serverConfig("files.example.net", 2121, true, "ann", "/a/b");
    QTest::newRow("IPv6 and port") << serverConfig("::1", 990, true, "", "/");
    QTest::newRow("awkward names") << serverConfig("host", 21, false, "a@b:c d%", "/x y/%41?#/\u00FC");
}

void TestServerUrl::folderUrlReadsBack()
{
    QFETCH(MirrorConfig, config);
    const ServerUrl url = ServerUrl::parse(ServerUrl::folderUrl(config, UrlUser::Included));
    QVERIFY2(url.isOk(), qPrintable(url.reason));
    QCOMPARE(url.host, config.host);
    QCOMPARE(url.port, config.port);
    QCOMPARE(url.protocol, config.protocol);
    QCOMPARE(url.user, config.user);
    QCOMPARE(url.path, config.remoteDir);
    QVERIFY(!url.passwordGiven);
}

QTEST_GUILESS_MAIN(TestServerUrl)
#include "tst_serverurl.moc"
