// The FTP client against one real server from Debian (chosen at build time:
// vsftpd, pyftpdlib or ProFTPD), plain and with explicit FTPS: login,
// features, listings, times, and downloads whose bytes and times must match
// the server's files.

#include "ftp/ftpclient.h"

#include "ftptestserver.h"
#include "testcertificate.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <algorithm>

namespace {

// The server's name is a string macro set at build time; serverKind() maps it to the kind that
// FtpTestServer starts.
const QString serverName = QStringLiteral(SKERRYPULL_TEST_SERVER);
const QString anonymousPassword = QStringLiteral("guest@example.org");
const QString userName = QStringLiteral("alice");
const QString userPassword = QStringLiteral("Tr0ub4dor&3");
constexpr qint64 bigFileSize = 64 * 1024 * 1024;

// Only "vsftpd" and "proftpd" are matched by name; any other value, including a misspelt one, runs
// the tests against pyftpdlib.
FtpTestServer::Kind serverKind()
{
    if (serverName == QLatin1String("vsftpd"))
        return FtpTestServer::Kind::Vsftpd;
    if (serverName == QLatin1String("proftpd"))
        return FtpTestServer::Kind::Proftpd;
    return FtpTestServer::Kind::Pyftpdlib;
}

// The expected facts for one file written under the served root, against which listings and
// downloads are compared.
struct ServedFile
{
    QString path; // below the served root, starting with "/"
    QByteArray sha256;
    qint64 size = 0;
    QDateTime modified;
};

// Hashes the file at a local path while reading it. If the file cannot be opened, the result is an
// empty array, which never equals a real digest, so the comparison fails.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A client with its log collected.
struct Client
{
    // The client under test; each test sets its options before the first connectAndLogin.
    FtpClient ftp;
    QStringList log;

    // With trustOnFirstUse false, unknown certificates are refused. The log lambda uses ftp as its
    // context, so it is disconnected when ftp is destroyed. It captures this, so the Client must
    // stay where it was built.
    explicit Client(bool tls, bool trustOnFirstUse = true)
    {
        ftp.timeoutMs = 20000;
        ftp.useTls = tls;
        ftp.certificateTrust.unknown = trustOnFirstUse ? UnknownCertificate::TrustOnFirstUse : UnknownCertificate::Refuse;
        QObject::connect(&ftp, &FtpClient::logMessage, &ftp, [this](const QString &line) { log << line; });
    }

    // Matches substrings, so a secret counts as leaked wherever it appears inside any log line.
    bool logMentions(const QString &text) const
    {
        for (const QString &line : log) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QString logText() const { return log.join(QLatin1Char('\n')); }
};

// Makes the test authority trusted, as if the system trusted it, for the life
// of the object.
class TrustedTestAuthority
{
public:
    // Copies the current default SSL configuration before changing it, so that the destructor can
    // put back exactly what was there, whatever other tests had set.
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
    // The default configuration as it was before this object was built.
    QSslConfiguration m_previous;
};

} // namespace

// Each data-driven test starts its own server on the shared temporary root. initTestCase fills
// that root once, and m_files records what every test expects to find there.
class TestRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void login_data();
    void login();
    void listing_data();
    void listing();
    void downloadsInARow_data();
    void downloadsInARow();
    void bigDownload_data();
    void bigDownload();
    void verifiedCertificate();

private:
    // Adds the plain and FTPS rows to a test's data, plus a TLS 1.2 row for ProFTPD.
    void addModeRows();
    bool startServer(FtpTestServer &server, bool tls, bool withUser = false, bool tls12Only = false,
                     TestCertificate::Kind certificate = TestCertificate::Kind::SelfSigned);
    void writeServedFile(const QString &path, const QByteArray &content, const QDateTime &modified);
    const ServedFile &served(const QString &path) const;

    // The served root; the files written into it are removed when the test object is destroyed.
    QTemporaryDir m_root;
    // One entry per file written by initTestCase, in the order they were written.
    QList<ServedFile> m_files;
};

// Both folders are made before any file is written, because writeServedFile opens its path
// directly and does not create parent folders.
void TestRealServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY2(TestCertificate::instance().isValid(), qPrintable(TestCertificate::instance().errorString()));
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("folder with space")));

    // Every file time is an offset from this UTC instant, so the expected times do not depend on
    // the machine's time zone.
    const QDateTime base(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    writeServedFile(QStringLiteral("/empty.bin"), QByteArray(), base);
    writeServedFile(QStringLiteral("/small.txt"), "A small text file.\n", base.addSecs(3600));
    writeServedFile(QStringLiteral("/with space.txt"), "spaces in the name\n", base.addDays(10));
    writeServedFile(QString::fromUtf8("/grüße æø.txt"), "non-ASCII name\n", base.addDays(400));
    writeServedFile(QStringLiteral("/sub/nested.bin"), QByteArray(100000, '\x5a'), base.addSecs(-86400));
    writeServedFile(QStringLiteral("/folder with space/inner.txt"), "inside\n", base.addSecs(59));
    // The link's target is relative, so it resolves to small.txt beside it in the root.
    QVERIFY(QFile::link(QStringLiteral("small.txt"), m_root.filePath(QStringLiteral("link"))));

    // 64 MiB of pseudo-random bytes, so that a lost or repeated block shows.
    QFile big(m_root.filePath(QStringLiteral("big.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // A fixed nonzero seed gives the same 64 MiB on every run; a 64-bit xorshift step stays at
    // zero forever if started from zero.
    quint64 state = 0x9e3779b97f4a7c15ULL;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // 64 blocks of 1 MiB. Each block continues the generator's state, so no two blocks repeat.
    for (qint64 written = 0; written < bigFileSize; written += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        // Fills each block as 131072 64-bit words from three shift-and-xor steps.
        for (int i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        QCOMPARE(big.write(block), qint64(block.size()));
    }
    // The bytes are flushed before the time is set, for the reason given in writeServedFile.
    QVERIFY(big.flush());
    QVERIFY(big.setFileTime(base.addDays(-30), QFileDevice::FileModificationTime));
    big.close();
    // The big file is recorded here rather than through writeServedFile, so its 64 MiB never has
    // to sit in memory as one array; its digest is read back from disk.
    m_files.append({QStringLiteral("/big.bin"), sha256Of(big.fileName()), bigFileSize, base.addDays(-30)});
}

void TestRealServer::writeServedFile(const QString &path, const QByteArray &content,
                                     const QDateTime &modified)
{
    // The path starts with "/", so plain concatenation yields a path inside the root.
    QFile file(m_root.path() + path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    // Written out first: a later flush would move the time again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    m_files.append(
        {path, QCryptographicHash::hash(content, QCryptographicHash::Sha256), content.size(), modified});
}

// Looks up by exact path with a linear search. A missing path ends the whole test run through
// qFatal, which does not return.
const ServedFile &TestRealServer::served(const QString &path) const
{
    for (const ServedFile &file : m_files) {
        if (file.path == path)
            return file;
    }
    qFatal("no served file %s", qPrintable(path));
}

// Starts one server on the shared root. withUser adds the named account next to anonymous access.
// On failure the server's reason is printed as a warning before the calling QVERIFY fails.
bool TestRealServer::startServer(FtpTestServer &server, bool tls, bool withUser, bool tls12Only,
                                 TestCertificate::Kind certificate)
{
    FtpTestServer::Options options;
    options.kind = serverKind();
    options.rootPath = m_root.path();
    options.tls = tls;
    options.tls12Only = tls12Only;
    options.certificate = certificate;
    if (withUser) {
        options.user = userName;
        options.password = userPassword;
    }
    if (server.start(options))
        return true;
    qWarning("%s", qPrintable(server.errorString()));
    return false;
}

void TestRealServer::addModeRows()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("tls12Only");
    QTest::newRow("plain") << false << false;
    QTest::newRow("FTPS") << true << false;
    // Only ProFTPD also gets a row that limits the server to TLS 1.2.
    if (serverKind() == FtpTestServer::Kind::Proftpd)
        QTest::newRow("FTPS over TLS 1.2") << true << true;
}

void TestRealServer::login_data()
{
    addModeRows();
}

void TestRealServer::login()
{
    QFETCH(bool, tls);
    QFETCH(bool, tls12Only);
    // The named account is configured only on servers that support it; otherwise only anonymous
    // login is tested.
    const bool userLogins = FtpTestServer::supportsUserLogin(serverKind());
    FtpTestServer server;
    QVERIFY(startServer(server, tls, userLogins, tls12Only));

    Client anonymous(tls);
    QVERIFY2(anonymous.ftp.connectAndLogin(server.host(), server.port(), QStringLiteral("anonymous"),
                                           anonymousPassword),
             qPrintable(anonymous.logText()));
    QVERIFY(anonymous.ftp.isConnected());
    // With TLS, the data connections must be protected as well as the control connection.
    QCOMPARE(anonymous.ftp.dataProtected, tls);
    QVERIFY(anonymous.ftp.hasMdtm);
    // vsftpd has no MLSD; the other two name only MLST in FEAT.
    QCOMPARE(anonymous.ftp.hasMlsd, serverKind() != FtpTestServer::Kind::Vsftpd);
    // The password goes out masked in the log, and the real one appears in no line.
    QVERIFY(anonymous.log.contains(QStringLiteral("> PASS ********")));
    QVERIFY(!anonymous.logMentions(anonymousPassword));
    QCOMPARE(anonymous.log.contains(QStringLiteral("Control channel secured with TLS.")), tls);
    QVERIFY(anonymous.ftp.lastError().isEmpty());

    if (userLogins) {
        Client user(tls);
        QVERIFY2(user.ftp.connectAndLogin(server.host(), server.port(), userName, userPassword),
                 qPrintable(user.logText()));
        QCOMPARE(user.ftp.dataProtected, tls);
        QVERIFY(!user.logMentions(userPassword));
        QList<RemoteEntry> entries;
        QVERIFY2(user.ftp.listDirectory(QStringLiteral("/sub"), entries), qPrintable(user.logText()));
        QCOMPARE(entries.size(), 1);
    }

    // The wrong password is tried for the named user even when the server has no such account;
    // either way the server must answer 530.
    Client wrong(tls);
    QVERIFY(!wrong.ftp.connectAndLogin(server.host(), server.port(), userName, QStringLiteral("not-it")));
    QVERIFY2(wrong.ftp.lastError().startsWith(QLatin1String("Login rejected by the server: 530 ")),
             qPrintable(wrong.ftp.lastError()));
    QVERIFY(!wrong.logMentions(QStringLiteral("not-it")));
}

void TestRealServer::listing_data()
{
    addModeRows();
}

void TestRealServer::listing()
{
    QFETCH(bool, tls);
    QFETCH(bool, tls12Only);
    FtpTestServer server;
    QVERIFY(startServer(server, tls, false, tls12Only));
    Client client(tls);
    QVERIFY2(client.ftp.connectAndLogin(server.host(), server.port(), QStringLiteral("anonymous"),
                                        anonymousPassword),
             qPrintable(client.logText()));

    QList<RemoteEntry> entries;
    QVERIFY2(client.ftp.listDirectory(QStringLiteral("/"), entries), qPrintable(client.logText()));
    // The QMap sorts by name. names is written in that same sorted order, so the key comparison
    // needs no sort.
    QMap<QString, RemoteEntry> byName;
    for (const RemoteEntry &entry : entries)
        byName.insert(entry.name, entry);
    const QStringList names{QStringLiteral("big.bin"),
                            QStringLiteral("empty.bin"),
                            QStringLiteral("folder with space"),
                            QString::fromUtf8("grüße æø.txt"),
                            QStringLiteral("link"),
                            QStringLiteral("small.txt"),
                            QStringLiteral("sub"),
                            QStringLiteral("with space.txt")};
    QCOMPARE(byName.keys(), names);
    // A duplicated entry would collapse into one map key, so the raw count must also match.
    QCOMPARE(entries.size(), names.size());

    for (const QString &folder : {QStringLiteral("sub"), QStringLiteral("folder with space")}) {
        QVERIFY(byName[folder].isDir);
        QVERIFY(!byName[folder].isLink);
    }
    for (const ServedFile &file : m_files) {
        // Only top-level files are in the root listing. "/sub/nested.bin" has two slashes and is
        // skipped, while "/big.bin" has one and is checked.
        if (file.path.count(QLatin1Char('/')) != 1)
            continue;
        // mid(1) drops the leading slash, so "/small.txt" is looked up as "small.txt".
        const RemoteEntry entry = byName.value(file.path.mid(1));
        QVERIFY2(!entry.isDir && !entry.isLink, qPrintable(file.path));
        QCOMPARE(entry.size, file.size);
        // From MLSD's modify fact or, on vsftpd, from MDTM.
        QCOMPARE(entry.modified, file.modified);
    }

    // pyftpdlib follows the link and describes its target; the others say
    // that it is a link.
    const RemoteEntry link = byName.value(QStringLiteral("link"));
    if (serverKind() == FtpTestServer::Kind::Pyftpdlib) {
        QVERIFY(!link.isLink);
        QCOMPARE(link.size, served(QStringLiteral("/small.txt")).size);
    } else {
        QVERIFY(link.isLink);
    }

    QVERIFY2(client.ftp.listDirectory(QStringLiteral("/folder with space"), entries),
             qPrintable(client.logText()));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QStringLiteral("inner.txt"));
    QCOMPARE(entries.first().modified, served(QStringLiteral("/folder with space/inner.txt")).modified);

    // Every listing after the first reuses the connection and its settings.
    QCOMPARE(client.log.count(QStringLiteral("> TYPE I")), 1);
    // One listing of "/" and one of "/folder with space", each sent as either MLSD or LIST -a.
    const int listCommands =
        client.log.count(QStringLiteral("> MLSD")) + client.log.count(QStringLiteral("> LIST -a"));
    QCOMPARE(listCommands, 2);
    // MLSD is used for both listings when the server offers it, and for neither otherwise.
    QCOMPARE(client.log.count(QStringLiteral("> MLSD")), client.ftp.hasMlsd ? 2 : 0);
}

void TestRealServer::downloadsInARow_data()
{
    addModeRows();
}

void TestRealServer::downloadsInARow()
{
    QFETCH(bool, tls);
    QFETCH(bool, tls12Only);
    FtpTestServer server;
    QVERIFY(startServer(server, tls, false, tls12Only));
    Client client(tls);
    QVERIFY2(client.ftp.connectAndLogin(server.host(), server.port(), QStringLiteral("anonymous"),
                                        anonymousPassword),
             qPrintable(client.logText()));
    QTemporaryDir local;

    // As a mirror does it, all on one connection: list a folder, then fetch
    // its files with the sizes and times the listing gave, which must be
    // the served files' own.
    int downloads = 0;
    for (const QString &folder :
         {QStringLiteral("/"), QStringLiteral("/sub"), QStringLiteral("/folder with space")}) {
        QList<RemoteEntry> entries;
        QVERIFY2(client.ftp.listDirectory(folder, entries), qPrintable(client.logText()));
        for (const RemoteEntry &entry : std::as_const(entries)) {
            // Joins folder and name with exactly one slash: "/" with "small.txt" gives
            // "/small.txt", and "/sub" with "nested.bin" gives "/sub/nested.bin".
            const QString path =
                (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + entry.name;
            // Folders and the link are skipped, and the big file is left to bigDownload, so only
            // plain served files are fetched.
            if (entry.isDir || entry.isLink || path == QLatin1String("/link")
                || path == QLatin1String("/big.bin"))
                continue;
            const ServedFile &file = served(path);
            QCOMPARE(entry.size, file.size);
            QCOMPARE(entry.modified, file.modified);
            const QString target = local.path() + path;
            QVERIFY2(client.ftp.download(path, target, entry.size, entry.modified),
                     qPrintable(path + QLatin1Char('\n') + client.logText()));
            QCOMPARE(sha256Of(target), file.sha256);
            // Compared in whole seconds since the epoch, so sub-second parts of the local file
            // time cannot make the check fail.
            QCOMPARE(QFileInfo(target).lastModified().toUTC().toSecsSinceEpoch(),
                     file.modified.toSecsSinceEpoch());
            // The download writes to a ".part" file first; after success that file must be gone.
            QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
            ++downloads;
        }
    }
    // Four top-level files (empty, small, with space and the non-ASCII name), plus one in /sub and
    // one in "/folder with space".
    QCOMPARE(downloads, 6);

    // A file the server does not have.
    const QString missing = local.filePath(QStringLiteral("missing.txt"));
    // A size of -1 and an invalid time mean neither is known in advance.
    QVERIFY(!client.ftp.download(QStringLiteral("/missing.txt"), missing, -1, QDateTime()));
    QCOMPARE(client.ftp.lastError(), QStringLiteral("Server refused to send '/missing.txt'"));
    QVERIFY(!QFile::exists(missing + QStringLiteral(".part")));
    // A refused file ends only that transfer; the session stays usable.
    QVERIFY(client.ftp.isConnected());

    // Downloading again replaces the local copies with equal ones.
    const ServedFile &small = served(QStringLiteral("/small.txt"));
    // The local copy from the loop already exists here and must be replaced without error.
    QVERIFY(client.ftp.download(small.path, local.path() + small.path, small.size, small.modified));
    QCOMPARE(sha256Of(local.path() + small.path), small.sha256);
}

void TestRealServer::bigDownload_data()
{
    // Once plain and once protected: with ProFTPD's extra TLS 1.2 row it
    // would only repeat what the others show.
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("FTPS") << true;
}

void TestRealServer::bigDownload()
{
    QFETCH(bool, tls);
    FtpTestServer server;
    QVERIFY(startServer(server, tls));
    Client client(tls);
    QVERIFY2(client.ftp.connectAndLogin(server.host(), server.port(), QStringLiteral("anonymous"),
                                        anonymousPassword),
             qPrintable(client.logText()));
    // Both are captured by reference and updated from the progress signal during the download.
    qint64 lastReceived = 0;
    int reports = 0;
    connect(&client.ftp, &FtpClient::transferProgress, this, [&](qint64 received, qint64 total) {
        lastReceived = received;
        ++reports;
        // Each report must give the full size as its total, taken from the listing passed to
        // download.
        QCOMPARE(total, bigFileSize);
    });

    QList<RemoteEntry> entries;
    QVERIFY2(client.ftp.listDirectory(QStringLiteral("/"), entries), qPrintable(client.logText()));
    const auto listed = std::find_if(entries.cbegin(), entries.cend(), [](const RemoteEntry &entry) {
        return entry.name == QLatin1String("big.bin");
    });
    QVERIFY(listed != entries.cend());
    QTemporaryDir local;
    const ServedFile &big = served(QStringLiteral("/big.bin"));
    const QString target = local.filePath(QStringLiteral("big.bin"));
    QVERIFY2(client.ftp.download(big.path, target, listed->size, listed->modified),
             qPrintable(client.logText()));
    QCOMPARE(QFileInfo(target).size(), bigFileSize);
    QCOMPARE(sha256Of(target), big.sha256);
    QCOMPARE(QFileInfo(target).lastModified().toUTC().toSecsSinceEpoch(), big.modified.toSecsSinceEpoch());
    QCOMPARE(lastReceived, bigFileSize);
    // 64 MiB at one report per 64 KiB or less means at least 1024 reports.
    QVERIFY(reports >= bigFileSize / 65536);
}

// A certificate signed by an authority the system trusts passes for the host
// name it was made for, and only for that; without the authority nothing
// vouches for it. Either way nothing secret goes out before the check. The
// data connections go to the server's address but are checked against the
// host name that was asked for, just like the control connection.
void TestRealServer::verifiedCertificate()
{
    FtpTestServer server;
    QVERIFY(startServer(server, true, false, false, TestCertificate::Kind::AuthoritySigned));
    // Sets how unknown certificates are handled before each connection; the Client constructor's
    // choice is overridden here.
    const auto logIn = [&](const QString &host, UnknownCertificate unknown, Client &client) {
        client.ftp.certificateTrust.unknown = unknown;
        return client.ftp.connectAndLogin(host, server.port(), QStringLiteral("anonymous"), anonymousPassword);
    };
    {
        // No authority is trusted yet, so the certificate cannot be verified and is refused.
        Client untrusting(true, false);
        QVERIFY(!logIn(QStringLiteral("localhost"), UnknownCertificate::Refuse, untrusting));
        QVERIFY2(untrusting.ftp.lastError().startsWith(QLatin1String("The server's certificate is not trusted (")),
                 qPrintable(untrusting.ftp.lastError()));
        QCOMPARE(untrusting.ftp.certificateVerdict(), CertificateVerdict::Untrusted);
        // The connection stops at the certificate check, before the user name is sent.
        QVERIFY(!untrusting.logMentions(QStringLiteral("> USER")));
    }

    // From here to the end of the test the authority is trusted; the destructor restores the old
    // default when the test returns.
    TrustedTestAuthority trust;
    {
        // The right certificate for another name: not vouched for.
        Client wrongName(true, false);
        // The certificate is made for "localhost", so connecting by address fails the name check.
        // With Ask, the client stops and waits for a decision instead of refusing outright.
        QVERIFY(!logIn(QStringLiteral("127.0.0.1"), UnknownCertificate::Ask, wrongName));
        QCOMPARE(wrongName.ftp.certificateVerdict(), CertificateVerdict::NeedsDecision);
        QVERIFY2(!wrongName.ftp.presentedCertificate().problems.isEmpty(), qPrintable(wrongName.ftp.lastError()));
        // The certificate presented is exactly the authority-signed test certificate; only the
        // host name differs.
        QCOMPARE(wrongName.ftp.presentedCertificate().sha256,
                 TestCertificate::of(TestCertificate::Kind::AuthoritySigned).sha256());
        QVERIFY(!wrongName.logMentions(QStringLiteral("> USER")));
    }

    Client client(true, false);
    // Refuse is enough here, because a system-trusted certificate for the right name is not an
    // unknown one.
    QVERIFY2(logIn(QStringLiteral("localhost"), UnknownCertificate::Refuse, client), qPrintable(client.logText()));
    QCOMPARE(client.ftp.certificateVerdict(), CertificateVerdict::SystemTrusted);
    QList<RemoteEntry> entries;
    // The listing and the download below use protected data connections, which must pass the same
    // host-name check.
    QVERIFY2(client.ftp.listDirectory(QStringLiteral("/sub"), entries), qPrintable(client.logText()));
    QCOMPARE(entries.size(), 1);
    QTemporaryDir local;
    const ServedFile &small = served(QStringLiteral("/small.txt"));
    QVERIFY2(client.ftp.download(small.path, local.filePath(QStringLiteral("small.txt")), small.size,
                                 small.modified),
             qPrintable(client.logText()));
    QCOMPARE(sha256Of(local.filePath(QStringLiteral("small.txt"))), small.sha256);
}

QTEST_GUILESS_MAIN(TestRealServer)
#include "tst_realserver.moc"
