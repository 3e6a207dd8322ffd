// The FTP client against a scripted server: replies, login, features, TLS on
// the control connection, passive modes, listings and downloads, and every
// way these can go wrong that a real server will not show on demand.

#include "ftp/ftpclient.h"
#include "ftp/listingparser.h"
#include "remote/partname.h"
#include "remote/ratelimiter.h"

#include "scriptedftpserver.h"
#include "testcertificate.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using ServerSetup = std::function<void(ScriptedFtpServer &server, std::atomic<bool> &stop)>;
// These are registered so that QFETCH can carry them through data-driven rows. A ServerSetup lets
// a row script the server and also reach the session's stop flag.
Q_DECLARE_METATYPE(ServerSetup)
Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(UnknownCertificate)
Q_DECLARE_METATYPE(CertificateVerdict)

namespace {

// Every session logs in with these. The tests check that the password reaches the server in PASS
// but never appears in the client's log.
const QString userName = QStringLiteral("tester");
const QString password = QStringLiteral("pa55-secret");
// The normal wait leaves room on a loaded machine. Rows that expect a timeout switch to
// shortTimeoutMs so that they finish quickly.
constexpr int normalTimeoutMs = 5000;
constexpr int shortTimeoutMs = 400;

// A scripted server and a client that records its log.
struct Session
{
    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    ScriptedFtpServer server;
    FtpClient client;
    QStringList log;
    // The client watches this flag through cancelFlag, and server scripts get it through
    // ServerSetup. Setting it, from any thread, makes the client's current wait end with
    // "Cancelled".
    std::atomic<bool> stop{false};

    Session()
    {
        client.timeoutMs = normalTimeoutMs;
        client.cancelFlag = &stop;
        // The client is the context object, so the connection ends with the client. The lambda
        // captures this, and the atomic member already makes Session impossible to copy.
        QObject::connect(&client, &FtpClient::logMessage, &client,
                         [this](const QString &line) { log << line; });
    }

    bool login() { return client.connectAndLogin(server.host(), server.port(), userName, password); }

    // logHasLine needs a whole log line to match exactly, while logMentions accepts the text
    // anywhere in any line; the password check relies on the second.
    bool logHasLine(const QString &line) const { return log.contains(line); }
    bool logMentions(const QString &text) const
    {
        for (const QString &line : log) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

// Makes a reply after which the server closes the control connection. With empty text it stands
// for a connection dropped without any answer.
ScriptedReply closing(const QByteArray &text)
{
    ScriptedReply reply(text);
    reply.closeAfter = true;
    return reply;
}

// The preliminary reply carries the data-connection plan, and the plan's own completion field
// supplies the closing reply (see cutOff).
ScriptedReply transferReply(const ScriptedTransfer &transfer,
                            const QByteArray &preliminary = "150 Sending.\r\n")
{
    ScriptedReply reply(preliminary);
    reply.transfer = transfer;
    return reply;
}

// The plan is copied into the closure, so it stays alive after the _data function that built it
// has returned.
ServerSetup retrAnswers(const ScriptedTransfer &plan)
{
    return ServerSetup([plan](ScriptedFtpServer &server, std::atomic<bool> &) {
        server.on(QStringLiteral("RETR"), transferReply(plan));
    });
}

// TLS on both sides; the client accepts the self-signed test certificate.
void useTls(Session &session)
{
    session.server.enableTls();
    session.client.useTls = true;
    // The server presents the self-signed default certificate, which no trust store knows, so the
    // session would not get past the handshake without trust on first use.
    session.client.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // "<missing>" cannot equal an expected payload, so a file that was never created fails the
    // comparison visibly instead of passing as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Returns false on a short write too, not only when the file cannot be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QStringList folderContents(const QString &path)
{
    // Hidden and system entries are included so that no leftover file escapes the check. Sorting
    // by name keeps comparisons with fixed lists stable.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The bytes do not repeat every 256 positions, so a chunk that arrives shifted or out of order
    // cannot compare equal. Byte 0 is 0, byte 1 is 131 and byte 2 is 262 & 0xff = 6. From byte 251
    // on, the i / 251 term adds one more: byte 251 is (32881 + 1) & 0xff = 114.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// A transfer that sends the first 70,000 bytes of content and then ends the
// way `then` says; the server owes a 426 when the data connection closes.
ScriptedTransfer cutOff(const QByteArray &content, ScriptedTransfer::Then then)
{
    ScriptedTransfer transfer;
    transfer.payload = content;
    // With the 200,000-byte payloads used here, the client has received 70,000 bytes, about a
    // third, when the plan switches to its ending.
    transfer.pauseAt = 70000;
    transfer.then = then;
    transfer.completion = "426 Connection closed; transfer aborted.\r\n";
    return transfer;
}

// Larger than the network's buffers on the loopback, so that a command of
// this size cannot leave in one write.
constexpr int bigCommandBytes = 24 * 1024 * 1024;

// Answers, and from then on takes nothing more in.
ScriptedReply silentAndDeaf()
{
    ScriptedReply reply("200 Not listening any more.\r\n");
    // The server stops reading the control connection after this reply, so a later command's bytes
    // pile up in the socket buffers.
    reply.hangAfter = true;
    return reply;
}

// Four entries follow the total line: a folder, two files of 10 and 20 bytes, and a symbolic link.
// Tests rely on this order: entries[1] is first.txt, entries[2] second.txt and entries[3] the
// link.
const QByteArray unixListing = "total 3\r\n"
                               "drwxr-xr-x 2 0 0 4096 Jan 1 2023 folder\r\n"
                               "-rw-r--r-- 1 0 0 10 Jan 1 2023 first.txt\r\n"
                               "-rw-r--r-- 1 0 0 20 Jan 1 2023 second.txt\r\n"
                               "lrwxrwxrwx 1 0 0 9 Jan 1 2023 latest -> first.txt\r\n";

// Forty files, three days apart: twenty of the last months, listed with the
// clock, and twenty of 2023, listed with the year.
struct TimedFiles
{
    // The listing text the server sends for all forty files.
    QByteArray listing;
    // The exact UTC time for each file, which its MDTM reply gives.
    QHash<QString, QDateTime> times;
    // Each file's date field as the listing shows it, kept so that tests can compare against what
    // the client parsed.
    QHash<QString, QString> listedFields;
};

TimedFiles fortyTimedFiles()
{
    TimedFiles files;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 40; ++i) {
        // The number is zero-padded to two digits, so i = 7 gives file07.txt and the names sort in
        // creation order.
        const QString name = QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        const bool recent = i < 20;
        // A recent file i is dated 1 + 3i days before today at 09:(30+i):17, so file00 is
        // yesterday at 09:30:17 and file19 is 58 days back at 09:49:17. An older one is 2023-01-01
        // plus 3i days at 10:20:30, so file20 is 2023-03-02 and file39 is 2023-04-28.
        const QDateTime time = recent
                                   ? QDateTime(now.date().addDays(-1 - 3 * i), QTime(9, 30 + i, 17), Qt::UTC)
                                   : QDateTime(QDate(2023, 1, 1).addDays(3 * i), QTime(10, 20, 30), Qt::UTC);
        // QLocale::c() keeps English month names whatever the system locale is. Recent files show
        // the clock and older ones show the year, as Unix listings do, so the listing gives a full
        // date only for the 2023 files.
        const QString field = QLocale::c().toString(time, recent ? QStringLiteral("MMM d HH:mm")
                                                                 : QStringLiteral("MMM d yyyy"));
        files.times.insert(name, time);
        files.listedFields.insert(name, field);
        // Every file is 10 bytes long and owned by ftp:ftp; only the date field and the name
        // change from line to line.
        files.listing += "-rw-r--r-- 1 ftp ftp 10 " + field.toLatin1() + " " + name.toLatin1() + "\r\n";
    }
    return files;
}

QByteArray timeReply(const QDateTime &time)
{
    // The 213 answer to MDTM carries the time as fourteen digits; 2023-03-02 10:20:30 UTC becomes
    // "213 20230302102030".
    return "213 " + time.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "\r\n";
}

// How a server gets the replies to a batch of MDTM requests wrong.
enum class TimeFault {
    None,
    ExtraInside,     // the fifth request is answered twice
    ExtraAtEnd,      // so is the thirty-second, the last of a batch
    ExtraAfterBatch, // a reply nobody asked for after the first NOOP or PWD
    Missing,         // the fifth request is not answered
    OtherKind,       // the fifth request is answered like a NOOP
    Reversed,        // all answers held back, then given last first
    AlwaysExtra,     // every request is answered twice, also when asked alone
};

void scriptTimeFault(ScriptedFtpServer &server, TimeFault fault, const QHash<QString, QDateTime> &times)
{
    // Another file's time, in the replies nobody asked for.
    const QByteArray stray = timeReply(times.value(QStringLiteral("file20.txt")));
    // Both handlers share one counter through the shared_ptr, however often the server copies
    // them: withStray below reads the same count that the MDTM handler increments.
    auto asked = std::make_shared<std::atomic<int>>(0);
    server.on(QStringLiteral("MDTM"), [=](const QString &name) {
        ScriptedReply reply(timeReply(times.value(name)));
        // Numbering starts at 1. Number 5 is the fifth request, and number 32 closes the first
        // batch of 32, the batch size the data rows' request counts work from.
        const int number = ++*asked;
        if ((fault == TimeFault::ExtraInside && number == 5)
            || (fault == TimeFault::ExtraAtEnd && number == 32) || fault == TimeFault::AlwaysExtra)
            reply.text += stray;
        if (fault == TimeFault::Missing && number == 5)
            reply.text.clear();
        if (fault == TimeFault::OtherKind && number == 5)
            reply.text = "200 Command okay.\r\n";
        // With Reversed, every reply is held back and then sent in reverse order.
        reply.heldBack = fault == TimeFault::Reversed;
        return reply;
    });
    // Only ExtraAfterBatch scripts NOOP and PWD; every other fault leaves their default answers
    // alone.
    if (fault != TimeFault::ExtraAfterBatch)
        return;
    auto strayed = std::make_shared<std::atomic<bool>>(false);
    const auto withStray = [=](const QByteArray &text) {
        // exchange(true) returns the old value, so only the first NOOP or PWD after at least one
        // MDTM carries the stray reply, and every later one is plain.
        return ScriptedReply(*asked > 0 && !strayed->exchange(true) ? text + stray : text);
    };
    server.on(QStringLiteral("NOOP"), [=](const QString &) { return withStray("200 NOOP ok.\r\n"); });
    server.on(QStringLiteral("PWD"),
              [=](const QString &) { return withStray("257 \"/pub\" is the current directory.\r\n"); });
}

} // namespace

// The macro specialises a template in the global namespace, so it stands outside the anonymous
// namespace even though TimeFault is declared inside it.
Q_DECLARE_METATYPE(TimeFault)

class TestFtpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Replies and the control connection
    void replies_data();
    void replies();
    void linesAfterTheFinalLineWaitForTheNextReply();
    void greeting_data();
    void greeting();
    void transferCommandFollowsEpsv_data();
    void transferCommandFollowsEpsv();
    void serverFullIsToldApart_data();
    void serverFullIsToldApart();
    void replyAfterWhichTheServerCloses();
    void silenceAfterACommand();
    void cancelWhileWaitingForAReply();
    void commandWithALineBreakIsNotSent();
    void longCommands_data();
    void longCommands();
    void closeAndConnectAgain();

    // Login and features
    void login_data();
    void login();
    void emptyUserNameIsHinted();
    void features_data();
    void features();
    void tlsControlConnection();
    void tlsDataConnections();
    void tlsFailures_data();
    void tlsFailures();
    void certificateTrust_data();
    void certificateTrust();
    void dataConnectionsMustPresentTheSameCertificate();
    void binaryModeIsSetOnce();

    // Data connections and listings
    void passiveModes_data();
    void passiveModes();
    void listingFailures_data();
    void listingFailures();
    void emptyListing();
    void listWithMdtm();
    void stopDuringTimeQueries();
    void timesOfABatchAreTheirFilesOwn_data();
    void timesOfABatchAreTheirFilesOwn();
    void timeContradictingTheListing_data();
    void timeContradictingTheListing();
    void mlsdNeedsNoTimeQueries();
    void listingIsLogged();
    void refusedFolderAmongPipelinedListings();
    void nextRequestIsSentAhead();

    // Downloads
    void downloads_data();
    void downloads();
    void stopDuringDownload_data();
    void stopDuringDownload();
    void connectionStaysUsableAfterAFailedTransfer();
    void progressIsReportedPerChunk();
    void targetThatCannotBeReplaced();
    void partFileThatCannotBeWritten();
    void downloadCreatesMissingFolders();
    void limitedDownload();

    // Faults of a session
    void stopIsSeenWithinASecond_data();
    void stopIsSeenWithinASecond();
    void timeQueryAnswers_data();
    void timeQueryAnswers();
    void dataProtectionIsRequired_data();
    void dataProtectionIsRequired();
    void listingsAreCapped_data();
    void listingsAreCapped();
    void unansweredAbortEndsTheSession();
    void protectedDownloads_data();
    void protectedDownloads();
};

// of() makes all three certificates on this first call. A missing openssl therefore fails here,
// with openssl's own message, instead of inside each TLS test.
void TestFtpClient::initTestCase()
{
    QVERIFY2(TestCertificate::instance().isValid(), qPrintable(TestCertificate::instance().errorString()));
}

void TestFtpClient::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("single line") << QByteArray("200 Fine\r\n") << 200 << "200 Fine";
    QTest::newRow("multi-line") << QByteArray("220-Welcome\r\nsome text\r\n220 Ready\r\n") << 220
                                << "220-Welcome\nsome text\n220 Ready";
    // A line that begins with a different code does not end a multi-line reply; only the opening
    // code followed by a space does.
    QTest::newRow("other code inside")
        << QByteArray("230-Hello\r\n220 note\r\n230 done\r\n") << 230 << "230-Hello\n220 note\n230 done";
    // Leading spaces are dropped from continuation lines, so " 211-ish" is expected as "211-ish".
    QTest::newRow("hyphen line inside")
        << QByteArray("211-Features:\r\n 211-ish\r\n211 End\r\n") << 211 << "211-Features:\n211-ish\n211 End";
    // A first line without a code is still part of the reply, which ends at "200 OK"; the indented
    // "  more" loses its spaces.
    QTest::newRow("first line without code")
        << QByteArray("hello there\r\n  more\r\n200 OK\r\n") << 200 << "hello there\nmore\n200 OK";
    // Bare line feeds end lines just as CR LF does.
    QTest::newRow("bare line feeds") << QByteArray("250-a\nb\n250 c\n") << 250 << "250-a\nb\n250 c";
    QTest::newRow("code alone") << QByteArray("200\r\n") << 200 << "200";
    // The trailing space after the code is trimmed from the reported text.
    QTest::newRow("code and a space") << QByteArray("226 \r\n") << 226 << "226";
    QTest::newRow("arriving in pieces") << QByteArray("213-a\r\n213 b\r\n") << 213 << "213-a\n213 b";
}

void TestFtpClient::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QString, text);

    Session session;
    session.server.on(QStringLiteral("NOOP"), reply);
    QVERIFY(session.login());
    int gotCode = 0;
    QString gotText;
    // The client joins the reply's lines with \n and no CR. The log, checked below, shows the
    // whole reply as a single "< " entry.
    QVERIFY2(session.client.sendCommand(QStringLiteral("NOOP"), &gotCode, &gotText),
             qPrintable(session.client.lastError()));
    QCOMPARE(gotCode, code);
    QCOMPARE(gotText, text);
    QVERIFY(session.logHasLine(QStringLiteral("> NOOP")));
    QVERIFY(session.logHasLine(QStringLiteral("< ") + text));
}

void TestFtpClient::linesAfterTheFinalLineWaitForTheNextReply()
{
    Session session;
    // Two complete replies arrive in one answer. sendCommand must stop at the first final line and
    // leave 201 unread; otherwise a later command would take it as its own answer.
    session.server.on(QStringLiteral("NOOP"), "200 first\r\n201 second\r\n");
    QVERIFY(session.login());
    int code = 0;
    QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code));
    QCOMPARE(code, 200);
    QString text;
    QVERIFY(session.client.readReply(&code, &text));
    QCOMPARE(code, 201);
    QCOMPARE(text, QStringLiteral("201 second"));
}

void TestFtpClient::greeting_data()
{
    QTest::addColumn<ScriptedReply>("greeting");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("error");

    // 1048576 bytes is 1 MiB, the largest reply the client is expected to accept.
    const QString tooLong = QStringLiteral("The server's reply is longer than 1048576 bytes");
    QTest::newRow("one line") << ScriptedReply("220 Ready\r\n") << "< 220 Ready" << QString();
    QTest::newRow("several lines") << ScriptedReply("220-Welcome\r\n to the test\r\n220 Ready\r\n")
                                   << "< 220-Welcome\nto the test\n220 Ready" << QString();
    QTest::newRow("refused, then closed")
        << closing("421 Too many users\r\n") << QString() << "Unexpected greeting: 421 Too many users";
    QTest::newRow("closed before a whole line")
        << closing("220 Rea") << QString() << "Control connection closed by the server";
    // An empty ScriptedReply sends nothing, so the client waits until its timeout.
    QTest::newRow("silence") << ScriptedReply() << QString() << "Timed out waiting for a server reply";
    // 2 MiB without a line end: the limit has to hold while a line is still open.
    QTest::newRow("endless line") << ScriptedReply(QByteArray(2 * 1024 * 1024, 'x')) << QString() << tooLong;
    // Each "more text\r\n" is 11 bytes, so 150000 of them come to 1,650,000 bytes in complete
    // lines that never finish the reply. The limit therefore counts the whole reply, not just one
    // line.
    QTest::newRow("endless reply") << ScriptedReply(QByteArray("220-first\r\n")
                                                    + QByteArray("more text\r\n").repeated(150000))
                                   << QString() << tooLong;
}

void TestFtpClient::greeting()
{
    QFETCH(ScriptedReply, greeting);
    QFETCH(QString, logged);
    QFETCH(QString, error);

    Session session;
    session.server.setGreeting(greeting);
    // The short wait is used only for the timeout row, so that the rows where the server answers
    // keep the normal limit.
    if (error.startsWith(QLatin1String("Timed out")))
        session.client.timeoutMs = shortTimeoutMs;
    const bool loggedIn = session.login();
    QCOMPARE(session.client.lastError(), error);
    QCOMPARE(loggedIn, error.isEmpty());
    if (loggedIn) {
        QVERIFY(session.logHasLine(logged));
    } else {
        QVERIFY(session.logHasLine(QStringLiteral("ERROR: ") + error));
        // A failed greeting must end the attempt before any credentials are sent.
        QCOMPARE(session.server.count(QStringLiteral("USER")), 0);
    }
    // After an overlong reply nothing on the connection can be trusted.
    if (error.contains(QLatin1String("longer than")))
        QVERIFY(!session.client.isConnected());
}

void TestFtpClient::serverFullIsToldApart_data()
{
    QTest::addColumn<ScriptedReply>("greeting");
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<bool>("full");
    // The account refused: a login later would be refused the same.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("error");

    const ScriptedReply ready("220 Ready\r\n");
    // Both rows answer 421 and close. Only the text of the reply tells a full server from one
    // going away, so the flags differ while the error wording does not.
    QTest::newRow("greeting: too many") << closing("421 Too many users\r\n") << QByteArray() << true << false
                                        << "Unexpected greeting: 421 Too many users";
    QTest::newRow("greeting: going away") << closing("421 Service not available.\r\n") << QByteArray() << false
                                          << false << "Unexpected greeting: 421 Service not available.";
    // A 530 that mentions the client limit counts as a full server, not a refused account, so
    // trying later may still succeed.
    QTest::newRow("login: the most clients")
        << ready << QByteArray("530 Sorry, the maximum number of clients (1) from your host are already connected.\r\n")
        << true << false
        << "The server allows no more connections: 530 Sorry, the maximum number of clients (1) from your host "
           "are already connected.";
    QTest::newRow("login: wrong password") << ready << QByteArray("530 Login incorrect.\r\n") << false << true
                                           << "Login rejected by the server: 530 Login incorrect.";
}

void TestFtpClient::serverFullIsToldApart()
{
    QFETCH(ScriptedReply, greeting);
    QFETCH(QByteArray, userReply);
    QFETCH(bool, full);
    QFETCH(bool, refused);
    QFETCH(QString, error);

    Session session;
    session.server.setGreeting(greeting);
    // The greeting rows never reach USER, so no USER reply is scripted for them.
    if (!userReply.isEmpty())
        session.server.on(QStringLiteral("USER"), [userReply](const QString &) { return ScriptedReply(userReply); });
    QVERIFY(!session.login());
    QCOMPARE(session.client.lastError(), error);
    QCOMPARE(session.client.tooManyConnections, full);
    QCOMPARE(session.client.loginRefused, refused);
}

void TestFtpClient::replyAfterWhichTheServerCloses()
{
    Session session;
    session.server.on(QStringLiteral("NOOP"), closing("421 Service shutting down\r\n"));
    QVERIFY(session.login());
    int code = 0;
    QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code));
    QCOMPARE(code, 421);
    // Either message is accepted: the client may notice the close while reading, or only when it
    // next tries to send.
    QVERIFY(!session.client.sendCommand(QStringLiteral("NOOP"), &code));
    const QStringList closedTexts{QStringLiteral("Control connection closed by the server"),
                                  QStringLiteral("Not connected")};
    QVERIFY2(closedTexts.contains(session.client.lastError()), qPrintable(session.client.lastError()));
}

void TestFtpClient::silenceAfterACommand()
{
    Session session;
    session.server.on(QStringLiteral("NOOP"), ScriptedReply());
    QVERIFY(session.login());
    // The short timeout is set after login so that the login itself runs with the normal wait.
    session.client.timeoutMs = shortTimeoutMs;
    QVERIFY(!session.client.sendCommand(QStringLiteral("NOOP")));
    QCOMPARE(session.client.lastError(), QStringLiteral("Timed out waiting for a server reply"));
    QVERIFY(session.logHasLine(QStringLiteral("ERROR: Timed out waiting for a server reply")));
    // A late reply would be taken for the answer to the next command.
    QVERIFY(!session.client.isConnected());
    QVERIFY(!session.client.sendCommand(QStringLiteral("TYPE I")));
    QCOMPARE(session.client.lastError(), QStringLiteral("Not connected"));
}

void TestFtpClient::cancelWhileWaitingForAReply()
{
    Session session;
    session.server.on(QStringLiteral("NOOP"), ScriptedReply());
    QVERIFY(session.login());
    // The flag is set before the command goes out, so the wait for a reply that never comes must
    // end with Cancelled rather than a timeout.
    session.stop = true;
    QVERIFY(!session.client.sendCommand(QStringLiteral("NOOP")));
    QCOMPARE(session.client.lastError(), QStringLiteral("Cancelled"));
    QVERIFY(session.logHasLine(QStringLiteral("ERROR: Cancelled")));
}

void TestFtpClient::commandWithALineBreakIsNotSent()
{
    Session session;
    QVERIFY(session.login());
    // Had this been sent, the server would read two commands, the second one a DELE.
    QVERIFY(!session.client.sendCommand(QStringLiteral("MDTM a\r\nDELE b")));
    QCOMPARE(session.client.lastError(),
             QStringLiteral("Refusing to send a command that contains a line break"));
    // The connection is still fine and the server never saw the second command.
    int code = 0;
    QVERIFY(session.client.sendCommand(QStringLiteral("TYPE I"), &code));
    QCOMPARE(code, 200);
    // Neither half may reach the server: even an MDTM alone would mean that part of the refused
    // command was sent.
    for (const QString &command : session.server.commands())
        QVERIFY2(!command.startsWith(QLatin1String("DELE")) && !command.startsWith(QLatin1String("MDTM")),
                 qPrintable(command));
}

void TestFtpClient::longCommands_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("serverTakesItIn");

    QTest::newRow("plain") << false << true;
    QTest::newRow("TLS") << true << true;
    QTest::newRow("plain, server not taking it in") << false << false;
    QTest::newRow("TLS, server not taking it in") << true << false;
}

// A command is written without waiting for it to leave: the wait for the
// reply must send the rest, and see when it cannot.
void TestFtpClient::longCommands()
{
    QFETCH(bool, tls);
    QFETCH(bool, serverTakesItIn);

    Session session;
    if (tls)
        useTls(session);
    session.server.on(QStringLiteral("NOOP"), "200 Heard you.\r\n");
    // SITE makes the server stop reading, and the rows that need it send SITE before the long
    // command.
    session.server.on(QStringLiteral("SITE"), silentAndDeaf());
    QVERIFY(session.login());
    if (serverTakesItIn) {
        // Only whether it all arrives is the question: under the sanitizers
        // and a loaded machine encrypting it takes a while.
        session.client.timeoutMs = 60000;
    } else {
        // 1.5 s is enough for the client to see that the rest of the command cannot be sent,
        // without the test dragging on.
        session.client.timeoutMs = 1500;
        QVERIFY(session.client.sendCommand(QStringLiteral("SITE STOP READING")));
    }

    const QString argument(bigCommandBytes, QLatin1Char('x'));
    int code = 0;
    const bool answered = session.client.sendCommand(QStringLiteral("NOOP ") + argument, &code);
    if (serverTakesItIn) {
        QVERIFY2(answered, qPrintable(session.client.lastError()));
        QCOMPARE(code, 200);
        // The server has to see the whole 24 MiB argument as a single line.
        QCOMPARE(session.server.commands().constLast(), QStringLiteral("NOOP ") + argument);
        // And the next command is read as a command of its own.
        QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code));
        QCOMPARE(session.server.commands().constLast(), QStringLiteral("NOOP"));
    } else {
        QVERIFY(!answered);
        // The client gives up and disconnects, since a command only partly sent would leave the
        // server reading the rest of it as a new command.
        QCOMPARE(session.client.lastError(), QStringLiteral("Timed out sending a command"));
        QVERIFY(!session.client.isConnected());
    }
}

void TestFtpClient::closeAndConnectAgain()
{
    // Closing a client that never connected must neither fail nor leave an error behind.
    FtpClient neverConnected;
    neverConnected.close();
    QVERIFY(!neverConnected.isConnected());
    QVERIFY(neverConnected.lastError().isEmpty());

    Session session;
    QVERIFY(session.login());
    QVERIFY(session.client.ensureBinaryMode());
    QVERIFY(session.client.isConnected());
    QVERIFY(session.client.hasMdtm);
    // close() also resets what the last server reported and the mode it set, so a later login
    // starts from the new server's own answers.
    session.client.close();
    QVERIFY(!session.client.isConnected());
    QVERIFY(!session.client.hasMdtm);
    QVERIFY(!session.client.binaryMode);
    // QTRY_COMPARE polls for up to five seconds, because the server registers QUIT only after the
    // client has sent it.
    QTRY_COMPARE(session.server.count(QStringLiteral("QUIT")), 1);
    QVERIFY(!session.client.sendCommand(QStringLiteral("NOOP")));
    QCOMPARE(session.client.lastError(), QStringLiteral("Not connected"));

    QVERIFY(session.login());
    QVERIFY(session.client.isConnected());
    QVERIFY(session.client.hasMdtm);
    // The second login is a full new session, with a second USER on the server.
    QCOMPARE(session.server.count(QStringLiteral("USER")), 2);
}

void TestFtpClient::login_data()
{
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<QString>("error");

    QTest::newRow("password accepted")
        << QByteArray("331 Password required.\r\n") << QByteArray("230 Logged in.\r\n") << QString();
    // PASS went out behind USER anyway: its reply must not answer FEAT.
    QTest::newRow("user alone logs in")
        << QByteArray("230 Welcome back.\r\n") << QByteArray("503 Already logged in.\r\n") << QString();
    QTest::newRow("password refused")
        << QByteArray("331 Password required.\r\n") << QByteArray("530 Login incorrect.\r\n")
        << "Login rejected by the server: 530 Login incorrect.";
    // No PASS reply is scripted: the test expects the login to stop at USER's 332.
    QTest::newRow("account wanted") << QByteArray("332 Need account.\r\n") << QByteArray()
                                    << "Login rejected by the server: 332 Need account.";
    QTest::newRow("user refused") << QByteArray("530 Not allowed.\r\n") << QByteArray()
                                  << "Login rejected by the server: 530 Not allowed.";
}

// A public server refuses a login without a user name; the message says
// what such servers take.
void TestFtpClient::emptyUserNameIsHinted()
{
    Session session;
    session.server.on(QStringLiteral("USER"), "530 Permission denied.\r\n");
    // Empty user name and password; the error should add a hint for public servers.
    QVERIFY(!session.client.connectAndLogin(session.server.host(), session.server.port(), QString(), QString()));
    QCOMPARE(session.client.lastError(),
             QStringLiteral("Login rejected by the server: 530 Permission denied. No user name was given: public "
                            "servers take the user name 'anonymous'."));
}

void TestFtpClient::login()
{
    QFETCH(QByteArray, userReply);
    QFETCH(QByteArray, passReply);
    QFETCH(QString, error);

    Session session;
    session.server.on(QStringLiteral("USER"), userReply);
    if (!passReply.isEmpty())
        session.server.on(QStringLiteral("PASS"), passReply);
    QCOMPARE(session.login(), error.isEmpty());
    QCOMPARE(session.client.lastError(), error);
    // USER and PASS go out together: one round trip.
    QVERIFY(session.logHasLine(QStringLiteral("> USER tester")));
    // The log masks the password with a fixed eight asterisks, longer than nothing and not its
    // real length, and the next check makes sure the real text appears in no log line at all.
    QVERIFY(session.logHasLine(QStringLiteral("> PASS ********")));
    QVERIFY(!session.logMentions(password));
    if (error.isEmpty()) {
        // The server does get the real password; only the log hides it.
        QVERIFY(session.server.commands().contains(QStringLiteral("PASS ") + password));
        // Every reply answered its own command: FEAT's features were taken,
        // TYPE I was accepted, and the next command gets its own reply.
        QVERIFY(session.client.hasMdtm);
        QVERIFY(session.client.binaryMode);
        int code = 0;
        QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code));
        QCOMPARE(code, 200);
    } else {
        // A failed login sends nothing after it.
        QCOMPARE(session.server.count(QStringLiteral("FEAT")), 0);
    }
}

void TestFtpClient::features_data()
{
    QTest::addColumn<QByteArray>("featReply");
    QTest::addColumn<bool>("hasMlsd");
    QTest::addColumn<bool>("hasMdtm");
    QTest::addColumn<bool>("optsSent");

    // A FEAT the server does not know, or one answered in a single line, means no features and no
    // OPTS.
    QTest::newRow("FEAT unknown") << QByteArray("500 Unknown command.\r\n") << false << false << false;
    QTest::newRow("one line") << QByteArray("211 No features.\r\n") << false << false << false;
    // Feature names are matched without regard to case.
    QTest::newRow("MLSD in lower case")
        << QByteArray("211-Features:\r\n mlsd\r\n mdtm\r\n211 End\r\n") << true << true << false;
    // MLST counts as MLSD support. OPTS UTF8 ON is sent only when UTF8 is among the features,
    // which is what optsSent follows in every row.
    QTest::newRow("MLST with facts") << QByteArray(
        "211-Features:\r\n MLST type*;size*;modify*;\r\n UTF8\r\n211 End\r\n")
                                     << true << false << true;
    QTest::newRow("MLST alone") << QByteArray("211-Features:\r\n MLST\r\n211 End\r\n") << true << false
                                << false;
    QTest::newRow("neither") << QByteArray("211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End\r\n") << false
                             << false << false;
    // OPTS gets 501 here, as in every row, and the login must still succeed.
    QTest::newRow("UTF8 refused by OPTS")
        << QByteArray("211-Features:\r\n MDTM\r\n UTF8\r\n211 End\r\n") << false << true << true;
}

void TestFtpClient::features()
{
    QFETCH(QByteArray, featReply);
    QFETCH(bool, hasMlsd);
    QFETCH(bool, hasMdtm);
    QFETCH(bool, optsSent);

    Session session;
    session.server.on(QStringLiteral("FEAT"), featReply);
    // Every row refuses OPTS, so a client that waited for its answer and treated 501 as a failure
    // would fail the login.
    session.server.on(QStringLiteral("OPTS"), "501 Invalid argument.\r\n");
    QVERIFY2(session.login(), qPrintable(session.client.lastError()));
    QCOMPARE(session.client.hasMlsd, hasMlsd);
    QCOMPARE(session.client.hasMdtm, hasMdtm);
    // OPTS goes out without a wait for its reply: the next command must
    // still get its own.
    int code = 0;
    QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code));
    QCOMPARE(code, 200);
    QCOMPARE(session.server.commands().contains(QStringLiteral("OPTS UTF8 ON")), optsSent);
    // Exactly one OPTS: never repeated, never sent without UTF8.
    QCOMPARE(session.server.count(QStringLiteral("OPTS")), optsSent ? 1 : 0);
    QVERIFY(session.client.lastError().isEmpty());
}

void TestFtpClient::tlsControlConnection()
{
    Session session;
    useTls(session);
    QVERIFY2(session.login(), qPrintable(session.client.lastError()));
    QVERIFY(session.logHasLine(QStringLiteral("Control channel secured with TLS.")));
    // Nothing, the password least of all, goes out before the channel is secure.
    QCOMPARE(session.server.commands().mid(0, 5),
             (QStringList{"AUTH TLS", "USER tester", "PASS " + password, "PBSZ 0", "PROT P"}));
    QVERIFY(!session.logMentions(password));
}

void TestFtpClient::tlsDataConnections()
{
    Session session;
    useTls(session);
    session.server.setListing(unixListing);
    const QByteArray content = patternBytes(300000);
    session.server.addFile(QStringLiteral("/pub/file.bin"), content);
    QVERIFY2(session.login(), qPrintable(session.client.lastError()));
    // Positions 3 and 4, right after AUTH TLS, USER and PASS.
    QCOMPARE(session.server.commands().mid(3, 2), (QStringList{"PBSZ 0", "PROT P"}));
    QVERIFY(session.client.dataProtected);
    // The server granted protection, so the client had no reason to log a warning.
    QVERIFY(!session.logMentions(QStringLiteral("WARNING")));

    QList<RemoteEntry> entries;
    QVERIFY2(session.client.listDirectory(QStringLiteral("/"), entries),
             qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries[1].name, QStringLiteral("first.txt"));
    // The count rises by one for each data connection that was actually protected: the listing
    // first, then the RETR below.
    QCOMPARE(session.server.protectedDataConnections(), 1);

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("file.bin"));
    QVERIFY2(session.client.download(QStringLiteral("/pub/file.bin"), target, content.size(), QDateTime()),
             qPrintable(session.client.lastError()));
    QCOMPARE(readFile(target), content);
    QCOMPARE(session.server.protectedDataConnections(), 2);
}

void TestFtpClient::tlsFailures_data()
{
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<bool>("trustOnFirstUse");
    QTest::addColumn<ScriptedReply>("authReply");
    QTest::addColumn<QString>("error");

    // The server has TLS switched off and no AUTH reply is scripted; the client must report a
    // refusal and send nothing more.
    QTest::newRow("AUTH TLS refused") << false << true << ScriptedReply() << "Server refused AUTH TLS";
    // The server agrees with 234 and then closes instead of shaking hands, so the handshake fails
    // and the error carries the socket's reason.
    QTest::newRow("no TLS after 234")
        << false << true << closing("234 Proceed.\r\n") << "TLS handshake failed: ";
    // The server has TLS, but the client would ask about an unknown certificate rather than trust
    // it, so the login stops.
    QTest::newRow("untrusted certificate")
        << true << false << ScriptedReply() << "The server's certificate is not trusted (";
}

void TestFtpClient::tlsFailures()
{
    QFETCH(bool, serverTls);
    QFETCH(bool, trustOnFirstUse);
    QFETCH(ScriptedReply, authReply);
    QFETCH(QString, error);

    Session session;
    if (serverTls)
        session.server.enableTls();
    // Empty text means the row leaves the server's own AUTH answer in place.
    if (!authReply.text.isEmpty())
        session.server.on(QStringLiteral("AUTH"), authReply);
    session.client.useTls = true;
    session.client.certificateTrust.unknown =
        trustOnFirstUse ? UnknownCertificate::TrustOnFirstUse : UnknownCertificate::Ask;
    QVERIFY(!session.login());
    QVERIFY2(session.client.lastError().startsWith(error), qPrintable(session.client.lastError()));
    // The handshake failures name the socket's reason after the colon.
    if (error.endsWith(QLatin1String(": ")))
        QVERIFY(session.client.lastError().size() > error.size());
    // No row may send USER, the password least of all.
    QCOMPARE(session.server.count(QStringLiteral("USER")), 0);
    QVERIFY(session.logHasLine(QStringLiteral("ERROR: ") + session.client.lastError()));
}

void TestFtpClient::certificateTrust_data()
{
    QTest::addColumn<QString>("stored"); // "presented", "another" or none
    QTest::addColumn<bool>("pinOnly");
    QTest::addColumn<UnknownCertificate>("unknown");
    QTest::addColumn<CertificateVerdict>("verdict");
    QTest::addColumn<QString>("error"); // how the error starts; empty: logged in

    const QString untrusted = QStringLiteral("The server's certificate is not trusted (");
    const QString mismatch = QStringLiteral("The server's certificate does not match the stored one: ");
    // With nothing stored, Ask and Refuse both fail the login, with different verdicts.
    QTest::newRow("none stored, ask") << "" << false << UnknownCertificate::Ask << CertificateVerdict::NeedsDecision
                                      << untrusted;
    QTest::newRow("none stored, refuse")
        << "" << false << UnknownCertificate::Refuse << CertificateVerdict::Untrusted << untrusted;
    // Trust on first use logs in and warns; the warning's text is checked further down.
    QTest::newRow("none stored, first use")
        << "" << false << UnknownCertificate::TrustOnFirstUse << CertificateVerdict::FirstUse << "";
    QTest::newRow("stored and presented")
        << "presented" << false << UnknownCertificate::Ask << CertificateVerdict::Pinned << "";
    // A stored fingerprint wins over the first-use setting: another certificate is a mismatch, not
    // a first use.
    QTest::newRow("another stored, even with first use allowed")
        << "another" << false << UnknownCertificate::TrustOnFirstUse << CertificateVerdict::Mismatch << mismatch;
    // pinOnly with Refuse still logs in when the stored fingerprint matches the one presented.
    QTest::newRow("pinned only, presented")
        << "presented" << true << UnknownCertificate::Refuse << CertificateVerdict::Pinned << "";
    QTest::newRow("pinned only, another")
        << "another" << true << UnknownCertificate::Refuse << CertificateVerdict::Mismatch << mismatch;
}

// The certificate is judged after the handshake and before USER: a server
// nobody vouches for never sees the user name or the password.
void TestFtpClient::certificateTrust()
{
    QFETCH(QString, stored);
    QFETCH(bool, pinOnly);
    QFETCH(UnknownCertificate, unknown);
    QFETCH(CertificateVerdict, verdict);
    QFETCH(QString, error);
    // Fingerprints of the default certificate, which the server presents, and of the other
    // self-signed one, which serves as the pinned value that does not match.
    const QString presented = TestCertificate::instance().sha256();
    const QString another = TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256();
    // 64 hex digits, the length sha256() gives for a certificate it could read.
    QCOMPARE(presented.size(), 64);

    Session session;
    session.server.enableTls();
    session.client.useTls = true;
    session.client.certificateTrust.pinnedSha256 =
        stored == QLatin1String("presented") ? presented : stored == QLatin1String("another") ? another : QString();
    session.client.certificateTrust.pinOnly = pinOnly;
    session.client.certificateTrust.unknown = unknown;
    QStringList warnings;
    // The client is the context object, so the connection lasts only as long as the session does.
    QObject::connect(&session.client, &FtpClient::warning, &session.client,
                     [&warnings](const QString &line) { warnings << line; });

    QCOMPARE(session.login(), error.isEmpty());
    QCOMPARE(session.client.certificateVerdict(), verdict);
    const CertificateDetails details = session.client.presentedCertificate();
    QCOMPARE(details.sha256, presented);
    QCOMPARE(details.subject, QStringLiteral("CN=localhost"));
    // The test certificates are valid for two days, so notAfter lies in the future while the test
    // runs.
    QVERIFY(details.notAfter > QDateTime::currentDateTimeUtc());
    if (!error.isEmpty()) {
        QVERIFY2(session.client.lastError().startsWith(error), qPrintable(session.client.lastError()));
        // The error shows the presented fingerprint in its display form; for a mismatch it also
        // shows the stored one, and otherwise the certificate details must list problems.
        QVERIFY(session.client.lastError().contains(displayedFingerprint(presented)));
        if (verdict == CertificateVerdict::Mismatch)
            QVERIFY(session.client.lastError().contains(displayedFingerprint(another)));
        else
            QVERIFY(!details.problems.isEmpty());
        QCOMPARE(session.server.count(QStringLiteral("USER")), 0);
        QCOMPARE(session.server.count(QStringLiteral("PASS")), 0);
        return;
    }
    QCOMPARE(session.server.count(QStringLiteral("PASS")), 1);
    if (verdict != CertificateVerdict::FirstUse) {
        QVERIFY(warnings.isEmpty());
        return;
    }
    // Exactly one warning, naming the certificate that was taken on trust.
    QCOMPARE(warnings, QStringList{QStringLiteral("Trusting the server's certificate on first use: SHA-256 %1")
                                       .arg(displayedFingerprint(presented))});
    // A new login of the same client, as after a lost connection, must meet
    // the same certificate: it was taken once, not for good.
    session.client.close();
    QVERIFY(session.login());
    // The fingerprint taken on first use stays pinned in this client for later logins.
    QCOMPARE(session.client.certificateVerdict(), CertificateVerdict::Pinned);
}

void TestFtpClient::dataConnectionsMustPresentTheSameCertificate()
{
    Session session;
    useTls(session);
    // The control connection presents the default certificate while data connections present the
    // other one, so the listing must fail on the first data connection.
    session.server.useDataCertificate(TestCertificate::Kind::OtherSelfSigned);
    session.server.setListing(unixListing);
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    QVERIFY(!session.client.listDirectory(QStringLiteral("/"), entries));
    QVERIFY2(session.client.lastError().startsWith(
                 QStringLiteral("The data connection presented another certificate (SHA-256 %1)")
                     .arg(displayedFingerprint(TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256()))),
             qPrintable(session.client.lastError()));
}

void TestFtpClient::binaryModeIsSetOnce()
{
    Session session;
    session.server.setListing(unixListing);
    session.server.addFile(QStringLiteral("/first.txt"), "0123456789");
    QVERIFY(session.login());
    QTemporaryDir local;
    QList<RemoteEntry> entries;
    QVERIFY(session.client.listDirectory(QStringLiteral("/"), entries));
    QVERIFY(session.client.binaryMode);
    QVERIFY(session.client.download(QStringLiteral("/first.txt"), local.filePath(QStringLiteral("first.txt")),
                                    10, QDateTime()));
    QVERIFY(session.client.listDirectory(QStringLiteral("/"), entries));
    // One TYPE across two listings and a download: binary mode is set once per session and
    // remembered.
    QCOMPARE(session.server.count(QStringLiteral("TYPE")), 1);

    Session refused;
    // The login succeeds, but every transfer afterwards has to fail before LIST or RETR, and no
    // .part file may be created.
    refused.server.on(QStringLiteral("TYPE"), "504 Not that type.\r\n");
    QVERIFY(refused.login());
    QVERIFY(!refused.client.listDirectory(QStringLiteral("/"), entries));
    QCOMPARE(refused.client.lastError(), QStringLiteral("Server refused binary transfer mode"));
    QVERIFY(!refused.client.download(QStringLiteral("/first.txt"),
                                     local.filePath(QStringLiteral("other.txt")), 10, QDateTime()));
    QCOMPARE(refused.client.lastError(), QStringLiteral("Server refused binary transfer mode"));
    QVERIFY(!QFile::exists(local.filePath(QStringLiteral("other.txt.part"))));
    QCOMPARE(refused.server.count(QStringLiteral("LIST")) + refused.server.count(QStringLiteral("RETR")), 0);
}

void TestFtpClient::transferCommandFollowsEpsv_data()
{
    QTest::addColumn<QByteArray>("laterEpsvReply");
    QTest::addColumn<QStringList>("secondDownload");
    // Once EPSV has been answered, RETR goes out behind it without waiting.
    QTest::newRow("answered") << QByteArray()
                              << QStringList{"> EPSV", "> RETR /second.txt", "< 229", "< 150"};
    // A server that refuses a later EPSV had RETR without a data port: that
    // refusal is read, and RETR asked again after PASV.
    QTest::newRow("refused later")
        << QByteArray("500 Not now.\r\n")
        << QStringList{"> EPSV", "> RETR /second.txt", "< 500", "< 425", "> PASV", "< 227", "> RETR /second.txt",
                       "< 150"};
}

void TestFtpClient::transferCommandFollowsEpsv()
{
    QFETCH(QByteArray, laterEpsvReply);
    QFETCH(QStringList, secondDownload);

    Session session;
    session.server.addFile(QStringLiteral("/first.txt"), "0123456789");
    session.server.addFile(QStringLiteral("/second.txt"), "abcdefghij");
    QVERIFY(session.login());
    QTemporaryDir local;
    // The first download has EPSV answered normally, so the client knows EPSV works and can send
    // RETR right behind it next time.
    QVERIFY(session.client.download(QStringLiteral("/first.txt"), local.filePath(QStringLiteral("first.txt")), 10,
                                    QDateTime()));
    if (!laterEpsvReply.isEmpty()) {
        session.server.on(QStringLiteral("EPSV"), ScriptedReply(laterEpsvReply));
        // The handler captures the session by reference, which is enough because the session
        // outlives every call the server makes during this test.
        session.server.on(QStringLiteral("RETR"), [&session](const QString &path) {
            // Without a data port first the server cannot send.
            if (session.server.count(QStringLiteral("PASV")) == 0)
                return ScriptedReply("425 Use PORT or PASV first.\r\n");
            ScriptedReply reply("150 Opening data connection.\r\n");
            ScriptedTransfer transfer;
            transfer.payload = path == QLatin1String("/second.txt") ? "abcdefghij" : "0123456789";
            reply.transfer = transfer;
            return reply;
        });
    }
    // Clearing the log leaves only the second download's traffic to compare.
    session.log.clear();
    QVERIFY2(session.client.download(QStringLiteral("/second.txt"), local.filePath(QStringLiteral("second.txt")), 10,
                                     QDateTime()),
             qPrintable(session.client.lastError()));
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("second.txt"))).size(), qint64(10));
    QStringList seen;
    for (const QString &line : qAsConst(session.log))
        seen << line.section(QLatin1Char(' '), 0, line.startsWith(QLatin1Char('>')) ? -1 : 1);
    // Only EPSV, PASV and RETR commands and bare three-digit reply codes remain; everything else
    // in the log is dropped.
    seen = seen.filter(QRegularExpression(QStringLiteral("^(> (EPSV|PASV|RETR)|< \\d{3}$)")));
    // A prefix check: whatever follows the expected sequence is ignored.
    QCOMPARE(seen.mid(0, secondDownload.size()), secondDownload);
}

void TestFtpClient::passiveModes_data()
{
    QTest::addColumn<QByteArray>("epsvReply");
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<bool>("pasvUsed");
    QTest::addColumn<QString>("error");

    const QByteArray refused = "500 Not understood.\r\n";
    const QByteArray pasv = "227 Entering Passive Mode (127,0,0,1,%P1%,%P2%).\r\n";
    // An empty reply leaves the server's default EPSV answer, so the listing needs no PASV.
    QTest::newRow("EPSV") << QByteArray() << QByteArray() << false << QString();
    // Spaces inside the parentheses around the port form are accepted.
    QTest::newRow("EPSV with spaces") << QByteArray("229 Extended Passive Mode OK ( |||%PORT%| )\r\n")
                                      << QByteArray() << false << QString();
    // After a refused EPSV the client falls back to PASV exactly once.
    QTest::newRow("EPSV refused") << refused << pasv << true << QString();
    // A 229 that names no usable port is an error, never a port cut to 16
    // bits nor a silent second try.
    QTest::newRow("EPSV without the port form")
        << QByteArray("229 Entering Passive Mode %PORT%\r\n") << pasv << false
        << "The server's EPSV reply names no usable port: 229 Entering Passive Mode ";
    // Port 0 cannot be connected to, so it is an error and no PASV follows.
    QTest::newRow("EPSV port 0") << QByteArray("229 Entering Passive Mode (|||0|)\r\n") << pasv << false
                                 << "The server's EPSV reply names no usable port: 229 Entering Passive Mode (|||0|)";
    // Cutting 105537 to 16 bits would give 105537 - 65536 = 40001, a real port; the client must
    // report an error instead.
    QTest::newRow("EPSV port above 65535")
        << QByteArray("229 Entering Passive Mode (|||105537|)\r\n") << pasv << false
        << "The server's EPSV reply names no usable port: 229 Entering Passive Mode (|||105537|)";
    // Twenty digits overflow even a 64-bit integer, and that too has to end as an error.
    QTest::newRow("EPSV port of many digits")
        << QByteArray("229 Entering Passive Mode (|||99999999999999999999|)\r\n") << pasv << false
        << "The server's EPSV reply names no usable port: ";
    // A port octet of 999 would make a port of 999 * 256 + 1; any octet above 255 is rejected.
    QTest::newRow("PASV octet above 255")
        << refused << QByteArray("227 Entering Passive Mode (127,0,0,1,999,1).\r\n") << true
        << "The server's PASV reply names no usable address: 227 Entering Passive Mode (127,0,0,1,999,1).";
    QTest::newRow("PASV address octet above 255")
        << refused << QByteArray("227 Entering Passive Mode (300,0,0,1,%P1%,%P2%).\r\n") << true
        << "The server's PASV reply names no usable address: ";
    QTest::newRow("PASV port 0") << refused << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0).\r\n")
                                 << true << "The server's PASV reply names no usable address: ";
    // A client that followed the announced address would reach nobody there.
    QTest::newRow("PASV naming another host")
        << refused << QByteArray("227 Entering Passive Mode (127,0,0,2,%P1%,%P2%).\r\n") << true << QString();
    // The numbers are found even without the parentheses.
    QTest::newRow("PASV without parentheses")
        << refused << QByteArray("227 Entering Passive Mode 127,0,0,1,%P1%,%P2%\r\n") << true << QString();
    QTest::newRow("PASV refused") << refused << refused << true << "Server refused passive mode";
    QTest::newRow("PASV without numbers") << refused << QByteArray("227 Entering Passive Mode.\r\n") << true
                                          << "Could not parse the PASV reply";
    // Port 1 on the loopback normally has nobody listening. The EPSV answer is taken as given,
    // with no fallback to PASV.
    QTest::newRow("nobody listening") << QByteArray("229 Entering Passive Mode (|||1|)\r\n") << QByteArray()
                                      << false << "Cannot open the data connection to 127.0.0.1:1 (";
}

void TestFtpClient::passiveModes()
{
    QFETCH(QByteArray, epsvReply);
    QFETCH(QByteArray, pasvReply);
    QFETCH(bool, pasvUsed);
    QFETCH(QString, error);

    Session session;
    session.server.setListing(unixListing);
    if (!epsvReply.isEmpty())
        session.server.on(QStringLiteral("EPSV"), epsvReply);
    if (!pasvReply.isEmpty())
        session.server.on(QStringLiteral("PASV"), pasvReply);
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    const bool listed = session.client.listDirectory(QStringLiteral("/"), entries);
    QCOMPARE(session.server.count(QStringLiteral("PASV")), pasvUsed ? 1 : 0);
    if (error.isEmpty()) {
        QVERIFY2(listed, qPrintable(session.client.lastError()));
        QCOMPARE(entries.size(), 4);
    } else {
        QVERIFY(!listed);
        QVERIFY2(session.client.lastError().startsWith(error), qPrintable(session.client.lastError()));
        // A failed data-connection setup never leads to LIST.
        QCOMPARE(session.server.count(QStringLiteral("LIST")), 0);
    }
}

void TestFtpClient::listingFailures_data()
{
    QTest::addColumn<ServerSetup>("setup");
    QTest::addColumn<QString>("error");

    // The CWD refusal must come before any LIST, as the count at the end checks.
    QTest::newRow("no such folder") << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &) {
        server.on(QStringLiteral("CWD"), "550 No such directory.\r\n");
    }) << "Cannot change to remote directory '/pub/missing'";
    QTest::newRow("LIST refused") << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &) {
        server.on(QStringLiteral("LIST"), "500 Not today.\r\n");
    }) << "Server refused the listing command";
    // Once MLSD has been refused, the client must not quietly try LIST instead.
    QTest::newRow("MLSD refused, no second try with LIST")
        << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &) {
               server.on(QStringLiteral("FEAT"), "211-Features:\r\n MLSD\r\n211 End\r\n");
               server.on(QStringLiteral("MLSD"), "550 Cannot list.\r\n");
           })
        << "Server refused the listing command";
    QTest::newRow("completion not clean") << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &) {
        ScriptedTransfer transfer;
        transfer.payload = unixListing;
        transfer.completion = "451 Local error in processing.\r\n";
        server.on(QStringLiteral("LIST"), transferReply(transfer));
    }) << "Transfer did not complete cleanly: 451 Local error in processing.";
    // The server sends 20 bytes and then nothing more while keeping the data connection open, so
    // only the timeout ends the wait.
    QTest::newRow("data connection stalls")
        << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &) {
               ScriptedTransfer transfer;
               transfer.payload = unixListing;
               transfer.pauseAt = 20;
               transfer.then = ScriptedTransfer::Then::KeepDataOpen;
               server.on(QStringLiteral("LIST"), transferReply(transfer));
           })
        << "Timed out reading from the data connection";
    // onPause raises the session's stop flag through the reference ServerSetup was given. The flag
    // belongs to the session, which outlives the transfer.
    QTest::newRow("stop while reading")
        << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &stop) {
               ScriptedTransfer transfer;
               transfer.payload = unixListing;
               transfer.pauseAt = 20;
               transfer.onPause = [&stop] {
                   stop = true;
               };
               // More data follows the stop, so the client has to notice the flag and not merely
               // run out of bytes.
               transfer.afterPause = "more";
               transfer.then = ScriptedTransfer::Then::KeepDataOpen;
               server.on(QStringLiteral("LIST"), transferReply(transfer));
           })
        << "Cancelled";
    // The server drops both connections partway through, and the client has to report the control
    // connection lost.
    QTest::newRow("connection lost") << ServerSetup([](ScriptedFtpServer &server, std::atomic<bool> &) {
        ScriptedTransfer transfer;
        transfer.payload = unixListing;
        transfer.pauseAt = 20;
        transfer.then = ScriptedTransfer::Then::CloseEverything;
        server.on(QStringLiteral("LIST"), transferReply(transfer));
    }) << "Control connection closed by the server";
}

void TestFtpClient::listingFailures()
{
    QFETCH(ServerSetup, setup);
    QFETCH(QString, error);

    Session session;
    session.server.setListing(unixListing);
    setup(session.server, session.stop);
    session.client.timeoutMs =
        error.startsWith(QLatin1String("Timed out")) ? shortTimeoutMs : normalTimeoutMs;
    QVERIFY(session.login());
    // Filled with one entry beforehand so the test can see that the client empties the list when
    // it fails.
    QList<RemoteEntry> entries{RemoteEntry()};
    QVERIFY(!session.client.listDirectory(QStringLiteral("/pub/missing"), entries));
    QCOMPARE(session.client.lastError(), error);
    QVERIFY(entries.isEmpty());
    // The refused CWD stops the listing before its command; every other row sends one LIST or
    // MLSD.
    QCOMPARE(session.server.count(QStringLiteral("LIST")) + session.server.count(QStringLiteral("MLSD")),
             error.startsWith(QLatin1String("Cannot change")) ? 0 : 1);
}

void TestFtpClient::emptyListing()
{
    Session session;
    // An empty listing is a success with no entries, not an error.
    session.server.setListing(QByteArray());
    QVERIFY(session.login());
    QList<RemoteEntry> entries{RemoteEntry()};
    QVERIFY2(session.client.listDirectory(QStringLiteral("/"), entries),
             qPrintable(session.client.lastError()));
    QVERIFY(entries.isEmpty());
    QVERIFY(session.logHasLine(QStringLiteral("< 226 Transfer complete.")));
}

void TestFtpClient::listWithMdtm()
{
    Session session;
    session.server.setListing(unixListing);
    // On the day the listing shows.
    const QDateTime firstTime(QDate(2023, 1, 1), QTime(7, 8, 9), Qt::UTC);
    // The time falls on the day the listing shows, so nothing contradicts it.
    session.server.addFile(QStringLiteral("/pub/first.txt"), "0123456789", firstTime);
    // What the link leads to has a time of its own, never asked for.
    session.server.addFile(QStringLiteral("/pub/latest"), "0123456789", firstTime.addSecs(60));
    // second.txt has no time: the server answers 550.
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    QVERIFY2(session.client.listDirectory(QStringLiteral("/pub"), entries),
             qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries[0].name, QStringLiteral("folder"));
    QVERIFY(!entries[0].modified.isValid());
    QCOMPARE(entries[1].modified, firstTime);
    QVERIFY(!entries[2].modified.isValid());
    QVERIFY(entries[3].isLink);
    QVERIFY(!entries[3].modified.isValid());
    // Two MDTMs, for first.txt and second.txt. The folder and the link get none.
    QCOMPARE(session.server.count(QStringLiteral("MDTM")), 2);
    QVERIFY(!session.server.commands().contains(QStringLiteral("MDTM folder")));
    QVERIFY(!session.server.commands().contains(QStringLiteral("MDTM latest")));
    QVERIFY(session.client.lastError().isEmpty());

    // Without MDTM in FEAT nothing is asked.
    Session noMdtm;
    // The FEAT below lacks MDTM, so the client must not ask for times.
    noMdtm.server.setListing(unixListing);
    noMdtm.server.on(QStringLiteral("FEAT"), "211-Features:\r\n SIZE\r\n211 End\r\n");
    QVERIFY(noMdtm.login());
    QVERIFY(noMdtm.client.listDirectory(QStringLiteral("/pub"), entries));
    QCOMPARE(noMdtm.server.count(QStringLiteral("MDTM")), 0);
    QDateTime unknown;
    // With MDTM unavailable the call succeeds and leaves the time unknown, rather than failing.
    QVERIFY(noMdtm.client.modificationTime(entries[1], unknown));
    QVERIFY(!unknown.isValid());
}

void TestFtpClient::stopDuringTimeQueries()
{
    Session session;
    // More files than the client asks about at once.
    QByteArray listing;
    // A hundred files, more than one batch of questions.
    for (int i = 0; i < 100; ++i)
        listing += "-rw-r--r-- 1 0 0 10 Jan 1 2023 file" + QByteArray::number(i) + ".txt\r\n";
    session.server.setListing(listing);
    session.server.on(QStringLiteral("MDTM"), "213 20220506070809\r\n");
    QVERIFY(session.login());
    // Stop as soon as the first time has arrived.
    connect(&session.client, &FtpClient::logMessage, this, [&session](const QString &line) {
        if (line.startsWith(QLatin1String("< 213")))
            session.stop = true;
    });
    QList<RemoteEntry> entries;
    // A listing with times for some files only is no listing.
    QVERIFY(!session.client.listDirectory(QStringLiteral("/pub"), entries));
    QCOMPARE(session.client.lastError(), QStringLiteral("Cancelled"));
    QVERIFY(entries.isEmpty());
    // What went out together with the first question, and nothing after it.
    QVERIFY(session.server.count(QStringLiteral("MDTM")) >= 1);
    // Some MDTMs went out together in the first batch, but never all hundred.
    QVERIFY(session.server.count(QStringLiteral("MDTM")) < 100);
}

void TestFtpClient::timesOfABatchAreTheirFilesOwn_data()
{
    QTest::addColumn<TimeFault>("fault");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<int>("requests");  // MDTM requests the server sees
    QTest::addColumn<int>("discarded"); // times not used because they contradict their listing

    // A batch that goes wrong is asked again file by file (32 more requests
    // for the first batch, 8 for the second).
    QTest::newRow("sound") << TimeFault::None << true << 40 << 0;
    QTest::newRow("one reply too many inside") << TimeFault::ExtraInside << true << 72 << 0;
    QTest::newRow("one reply too many at the end") << TimeFault::ExtraAtEnd << true << 72 << 0;
    QTest::newRow("a reply after the batch") << TimeFault::ExtraAfterBatch << true << 72 << 0;
    QTest::newRow("a reply missing") << TimeFault::Missing << true << 72 << 0;
    QTest::newRow("a reply of another kind") << TimeFault::OtherKind << true << 72 << 0;
    // The listing shows the batch's times cannot be its files': asked again
    // one at a time, every file gets its own, and none is given up.
    QTest::newRow("reverse order") << TimeFault::Reversed << true << 80 << 0;
    // Out of step even when asked alone: the session is given up.
    QTest::newRow("always one too many") << TimeFault::AlwaysExtra << false << 33 << 0;
}

void TestFtpClient::timesOfABatchAreTheirFilesOwn()
{
    QFETCH(TimeFault, fault);
    QFETCH(bool, listed);
    QFETCH(int, requests);
    QFETCH(int, discarded);

    Session session;
    const TimedFiles files = fortyTimedFiles();
    session.server.setListing(files.listing);
    scriptTimeFault(session.server, fault, files.times);
    QStringList discards;
    // Collects the client's messages about times it rejected; every row expects none.
    session.client.timeDiscarded = [&discards](const QString &message) {
        discards << message;
    };
    QVERIFY(session.login());

    QList<RemoteEntry> entries;
    QCOMPARE(session.client.listDirectory(QStringLiteral("/pub"), entries), listed);
    QCOMPARE(session.server.count(QStringLiteral("MDTM")), requests);
    QCOMPARE(discards.size(), discarded);
    if (!listed) {
        QVERIFY(entries.isEmpty());
        QVERIFY(!session.client.isConnected());
        QVERIFY2(session.client.lastError().contains(QLatin1String("out of step")),
                 qPrintable(session.client.lastError()));
        return;
    }
    QCOMPARE(entries.size(), 40);
    for (const RemoteEntry &entry : qAsConst(entries)) {
        const QDateTime own = files.times.value(entry.name);
        // Checked separately first, so that a time taken from another file fails with a clear
        // message before the plain comparison.
        QVERIFY2(!entry.modified.isValid() || entry.modified == own,
                 qPrintable(entry.name + QStringLiteral(" took another file's time")));
        QCOMPARE(entry.modified, own);
    }
    // The next command gets its own reply.
    int code = 0;
    QString text;
    QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code, &text));
    // The exact text shows that this is NOOP's own reply and not a stray 213 left over from the
    // batch.
    QCOMPARE(text, QStringLiteral("200 NOOP ok."));
}

void TestFtpClient::timeContradictingTheListing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<bool>("kept");

    // The MDTM time, 2023-01-01 07:08:09, falls on the listed day, so it is kept.
    QTest::newRow("same day") << QByteArray("-rw-r--r-- 1 0 0 10 Jan 1 2023 only.txt\r\n") << true;
    // The listing says April 3 while MDTM says January 1, so the time is dropped.
    QTest::newRow("months before") << QByteArray("-rw-r--r-- 1 0 0 10 Apr 3 2023 only.txt\r\n") << false;
    // A listing in the other style, whose date is written differently; the time is kept.
    QTest::newRow("no date to compare") << QByteArray("01-01-23  07:08AM  10 only.txt\r\n") << true;
}

// Also a file asked alone, and with modificationTime.
void TestFtpClient::timeContradictingTheListing()
{
    QFETCH(QByteArray, listing);
    QFETCH(bool, kept);

    Session session;
    session.server.setListing(listing);
    const QDateTime time(QDate(2023, 1, 1), QTime(7, 8, 9), Qt::UTC);
    session.server.addFile(QStringLiteral("/pub/only.txt"), "0123456789", time);
    QStringList discards;
    session.client.timeDiscarded = [&discards](const QString &message) {
        discards << message;
    };
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    QVERIFY2(session.client.listDirectory(QStringLiteral("/pub"), entries),
             qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].modified, kept ? time : QDateTime());
    QDateTime asked;
    QVERIFY(session.client.modificationTime(entries[0], asked));
    QCOMPARE(asked, kept ? time : QDateTime());
    // Two discards when the time contradicts the listing: one from the listing's own query and one
    // from modificationTime.
    QCOMPARE(discards.size(), kept ? 0 : 2);
    // The message names the file and both dates.
    for (const QString &message : qAsConst(discards)) {
        // Each message shows the MDTM time as 2023-01-01 07:08:09 and the listed date in the form
        // listedStampText gives.
        QVERIFY2(message.contains(QLatin1String("only.txt")) && message.contains(QLatin1String("2023-01-01 07:08:09"))
                     && message.contains(listedStampText(entries[0].listedStamp)),
                 qPrintable(message));
    }
    // Asked alone, a contradicted time is not asked again.
    QCOMPARE(session.server.count(QStringLiteral("MDTM")), 2);
    // A contradicted time is not a broken session, so the connection stays open.
    QVERIFY(session.client.isConnected());
}

void TestFtpClient::mlsdNeedsNoTimeQueries()
{
    Session session;
    session.server.on(QStringLiteral("FEAT"),
                      "211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n211 End\r\n");
    // The cdir line describes the folder itself and is skipped, leaving two entries.
    session.server.setListing("type=cdir; /pub\r\ntype=file;size=10;modify=20220506070809; first.txt\r\n"
                              "type=dir;modify=20220506070809; folder\r\n");
    QVERIFY(session.login());
    QVERIFY(session.client.hasMlsd);
    QList<RemoteEntry> entries;
    QVERIFY(session.client.listDirectory(QStringLiteral("/pub"), entries));
    QCOMPARE(entries.size(), 2);
    // entries[0] is first.txt, and its modify fact is taken as UTC.
    QCOMPARE(entries[0].modified, QDateTime(QDate(2022, 5, 6), QTime(7, 8, 9), Qt::UTC));
    QCOMPARE(session.server.count(QStringLiteral("MLSD")), 1);
    QCOMPARE(session.server.count(QStringLiteral("LIST")), 0);
    QCOMPARE(session.server.count(QStringLiteral("MDTM")), 0);
}

void TestFtpClient::listingIsLogged()
{
    Session session;
    session.server.setListing(unixListing);
    QVERIFY(session.login());
    session.log.clear();
    QList<RemoteEntry> entries;
    QVERIFY(session.client.listDirectory(QStringLiteral("/pub"), entries));
    // More than ten lines: the listing, its replies, and the time queries with their replies.
    QVERIFY(session.log.size() > 10);
    // The data port differs from run to run.
    QVERIFY2(session.log[3].startsWith(QLatin1String("< 229 Entering Extended Passive Mode (|||")),
             qPrintable(session.log[3]));
    // Replaced with fixed text so that the whole prefix can be compared at once.
    session.log[3] = QStringLiteral("< 229 (port)");
    // TYPE I went with FEAT at the login.
    const QStringList expectedStart{
        QStringLiteral("> CWD /pub"), QStringLiteral("< 250 Directory changed."), QStringLiteral("> EPSV"),
        QStringLiteral("< 229 (port)"),
        QStringLiteral("> LIST -a"), QStringLiteral("< 150 Here comes the listing."),
        QStringLiteral("< 226 Transfer complete."),
        // The times are asked together, then read in order.
        QStringLiteral("> MDTM first.txt"), QStringLiteral("> MDTM second.txt"), QStringLiteral("> NOOP"),
        QStringLiteral("< 550 Could not get file modification time.")};
    // Both MDTMs and a NOOP go out before the first reply is read. The first answer is 550 because
    // no file was given a time.
    QCOMPARE(session.log.mid(0, expectedStart.size()), expectedStart);

    // Once the server has answered EPSV, a listing is one round trip: CWD,
    // EPSV and LIST go out before any reply is read.
    session.log.clear();
    QVERIFY(session.client.listDirectory(QStringLiteral("/pub/sub"), entries));
    // A prefix of four: three commands sent together, then the first reply.
    QCOMPARE(session.log.mid(0, 4), (QStringList{QStringLiteral("> CWD /pub/sub"), QStringLiteral("> EPSV"),
                                                 QStringLiteral("> LIST -a"),
                                                 QStringLiteral("< 250 Directory changed.")}));
}

// A folder that cannot be entered while CWD, EPSV and LIST went out together:
// the listing of the folder we were still in is never taken for it, and the
// session stays in step for what comes next.
void TestFtpClient::refusedFolderAmongPipelinedListings()
{
    Session session;
    session.server.setListing(unixListing);
    // Every folder ending in "gone" is refused; all others are entered.
    session.server.on(QStringLiteral("CWD"), [](const QString &folder) {
        return ScriptedReply(folder.endsWith(QLatin1String("gone")) ? "550 No such directory.\r\n"
                                                                    : "250 Directory changed.\r\n");
    });
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    QVERIFY(session.client.listDirectory(QStringLiteral("/pub"), entries));
    QCOMPARE(entries.size(), 4);

    QVERIFY(!session.client.listDirectory(QStringLiteral("/pub/gone"), entries));
    QVERIFY(entries.isEmpty());
    QCOMPARE(session.client.lastError(), QStringLiteral("Cannot change to remote directory '/pub/gone'"));
    // LIST went out behind the refused CWD, so the server sent the listing of /pub, where the
    // session still was, and the client had to read it and throw it away.
    QCOMPARE(session.server.count(QStringLiteral("LIST")), 2);
    // The session is still in step after throwing that listing away, so the connection stays open.
    QVERIFY(session.client.isConnected());

    QVERIFY2(session.client.listDirectory(QStringLiteral("/pub"), entries), qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 4);
    int code = 0;
    QVERIFY(session.client.sendCommand(QStringLiteral("NOOP"), &code));
    QCOMPARE(code, 200);
}

// Once a transfer's data has all arrived, the session's next request (a file
// or a folder's listing) goes out before the server confirms the transfer:
// ahead of the 226, and only that very request may follow.
void TestFtpClient::nextRequestIsSentAhead()
{
    Session session;
    const QByteArray first = patternBytes(3000);
    // Upper-casing makes the second file's bytes differ from the first file's wherever the pattern
    // holds a lower-case letter, so swapped content would show.
    const QByteArray second = patternBytes(5000).toUpper();
    session.server.addFile(QStringLiteral("/a.bin"), first);
    session.server.addFile(QStringLiteral("/b.bin"), second);
    session.server.setListing(unixListing);
    // The queue the client asks for its next request: a file, then a folder.
    QList<NextRequest> next{NextRequest{false, QStringLiteral("/b.bin")}, NextRequest{true, QStringLiteral("/pub")}};
    // Returns false when the queue is empty, which means nothing is sent ahead.
    session.client.nextRequest = [&next](NextRequest &request) {
        if (next.isEmpty())
            return false;
        request = next.takeFirst();
        return true;
    };
    QVERIFY(session.login());
    QTemporaryDir local;
    const QString firstTarget = local.filePath(QStringLiteral("a.bin"));
    const QString secondTarget = local.filePath(QStringLiteral("b.bin"));
    const auto sentBeforeConfirmation = [&session](const QString &command, int confirmation) {
        const int sent = int(session.log.indexOf(command));
        // The command's first log line has to come before the first "< 226 Transfer complete." at
        // or after index confirmation; with 0 that is the first 226 in the log.
        return sent >= 0 && sent < int(session.log.indexOf(QStringLiteral("< 226 Transfer complete."), confirmation));
    };

    QVERIFY2(session.client.download(QStringLiteral("/a.bin"), firstTarget, first.size(), QDateTime()),
             qPrintable(session.client.lastError()));
    QCOMPARE(readFile(firstTarget), first);
    // RETR /b.bin was sent before the server confirmed /a.bin.
    QVERIFY2(sentBeforeConfirmation(QStringLiteral("> RETR /b.bin"), 0), qPrintable(session.log.join(QLatin1Char('\n'))));

    session.log.clear();
    QVERIFY2(session.client.download(QStringLiteral("/b.bin"), secondTarget, second.size(), QDateTime()),
             qPrintable(session.client.lastError()));
    QCOMPARE(readFile(secondTarget), second);
    // After /b.bin the next request is the /pub listing, so CWD /pub went out ahead.
    QVERIFY2(sentBeforeConfirmation(QStringLiteral("> CWD /pub"), 0), qPrintable(session.log.join(QLatin1Char('\n'))));
    QList<RemoteEntry> entries;
    QVERIFY2(session.client.listDirectory(QStringLiteral("/pub"), entries), qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 4);
    // A single CWD: the listing used the one already sent ahead instead of sending it again.
    QCOMPARE(session.log.filter(QStringLiteral("> CWD ")).size(), 1);

    // /a.bin is asked for ahead: anything else now would take its replies.
    next = {NextRequest{false, QStringLiteral("/a.bin")}};
    QVERIFY(session.client.download(QStringLiteral("/b.bin"), secondTarget, second.size(), QDateTime()));
    QVERIFY(!session.client.listDirectory(QStringLiteral("/pub"), entries));
    QCOMPARE(session.client.lastError(),
             QStringLiteral("The commands sent to the server are out of step with the downloads"));
    QVERIFY(!session.client.isConnected());
    // The download that went ahead of the mismatch still finished intact.
    QCOMPARE(readFile(secondTarget), second);
}

void TestFtpClient::downloads_data()
{
    QTest::addColumn<ServerSetup>("setup");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<QByteArray>("expectedContent");
    QTest::addColumn<QString>("error");

    const QByteArray content = patternBytes(200000);
    // Each row gets its own copy of the bytes in a setup that only adds the file.
    const auto serve = [](const QByteArray &bytes) {
        return ServerSetup([bytes](ScriptedFtpServer &server, std::atomic<bool> &) {
            server.addFile(QStringLiteral("/pub/file.bin"), bytes);
        });
    };
    const ScriptedTransfer stall = cutOff(content, ScriptedTransfer::Then::KeepDataOpen);
    const ScriptedTransfer dropped = cutOff(content, ScriptedTransfer::Then::CloseData);
    const ScriptedTransfer lost = cutOff(content, ScriptedTransfer::Then::CloseEverything);
    ScriptedTransfer unclean;
    unclean.payload = content;
    unclean.completion = "451 Read error.\r\n";

    QTest::newRow("known size") << serve(content) << qint64(content.size()) << content << QString();
    QTest::newRow("unknown size") << serve(content) << qint64(-1) << content << QString();
    QTest::newRow("empty file") << serve(QByteArray()) << qint64(0) << QByteArray() << QString();
    QTest::newRow("empty file, size unknown")
        << serve(QByteArray()) << qint64(-1) << QByteArray() << QString();
    // Listed as empty, but 5 bytes arrive.
    QTest::newRow("bytes where none were listed")
        << serve("12345") << qint64(0) << QByteArray()
        << "Size mismatch for '/pub/file.bin': expected 0 bytes, got 5";
    QTest::newRow("shorter than listed")
        << serve(content.left(1000)) << qint64(content.size()) << QByteArray()
        << "Size mismatch for '/pub/file.bin': expected 200000 bytes, got 1000";
    QTest::newRow("longer than listed")
        << serve(content) << qint64(1000) << QByteArray()
        << "Size mismatch for '/pub/file.bin': expected 1000 bytes, got 200000";
    // An empty ServerSetup adds no file, so RETR is refused; downloads() checks that setup is set
    // before calling it.
    QTest::newRow("RETR refused") << ServerSetup() << qint64(10) << QByteArray()
                                  << "Server refused to send '/pub/file.bin'";
    QTest::newRow("data connection stalls") << retrAnswers(stall) << qint64(content.size()) << QByteArray()
                                            << "Timed out receiving '/pub/file.bin'";
    QTest::newRow("data connection dropped")
        << retrAnswers(dropped) << qint64(content.size()) << QByteArray()
        << "Transfer did not complete cleanly: 426 Connection closed; transfer aborted.";
    // The 426 shows the transfer was cut even when the expected size is unknown.
    QTest::newRow("data connection dropped, size unknown")
        << retrAnswers(dropped) << qint64(-1) << QByteArray()
        << "Transfer did not complete cleanly: 426 Connection closed; transfer aborted.";
    // The control connection closes too.
    QTest::newRow("everything dropped") << retrAnswers(lost) << qint64(content.size()) << QByteArray()
                                        << "Control connection closed by the server";
    QTest::newRow("completion not clean") << retrAnswers(unclean) << qint64(content.size()) << QByteArray()
                                          << "Transfer did not complete cleanly: 451 Read error.";
}

void TestFtpClient::downloads()
{
    QFETCH(ServerSetup, setup);
    QFETCH(qint64, expectedSize);
    QFETCH(QByteArray, expectedContent);
    QFETCH(QString, error);

    Session session;
    if (setup)
        setup(session.server, session.stop);
    session.client.timeoutMs =
        error.startsWith(QLatin1String("Timed out")) ? shortTimeoutMs : normalTimeoutMs;
    QVERIFY(session.login());

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("file.bin"));
    // A previous copy with a known old time, so the test can see whether a failure leaves it
    // untouched.
    const QByteArray previous = "the previous local copy";
    QVERIFY(writeFile(target, previous));
    const QDateTime previousTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // setFileTime works only on an open file; the file is closed when the block ends.
        QVERIFY(file.setFileTime(previousTime, QFileDevice::FileModificationTime));
    }
    const QDateTime remoteTime(QDate(2023, 7, 8), QTime(9, 10, 11), Qt::UTC);

    const bool ok =
        session.client.download(QStringLiteral("/pub/file.bin"), target, expectedSize, remoteTime);
    QCOMPARE(session.client.lastError(), error);
    QCOMPARE(ok, error.isEmpty());
    QStringList contents = folderContents(local.path());
    // A download cut off with the whole session is kept to be resumed on the
    // next one; any other failure leaves nothing behind.
    QStringList kept;
    for (const QString &name : contents) {
        if (PartName(name).isOurs())
            kept.append(name);
    }
    // A part file may stay only when the download failed and the session is gone, which is the row
    // whose connection was lost. It must not stay after a success or a clean failure.
    QVERIFY(kept.size() <= (ok || session.client.isConnected() ? 0 : 1));
    for (const QString &name : kept)
        contents.removeOne(name);
    // Apart from that one part file, only the target may remain.
    QCOMPARE(contents, QStringList{QStringLiteral("file.bin")});
    if (ok) {
        QCOMPARE(readFile(target), expectedContent);
        // A successful download takes the server's time as its own.
        QCOMPARE(QFileInfo(target).lastModified().toUTC(), remoteTime);
    } else {
        QCOMPARE(readFile(target), previous);
        QCOMPARE(QFileInfo(target).lastModified().toUTC(), previousTime);
        QVERIFY(session.logHasLine(QStringLiteral("ERROR: ") + error));
    }
}

void TestFtpClient::stopDuringDownload_data()
{
    QTest::addColumn<QDateTime>("remoteTime");
    QTest::addColumn<bool>("kept");
    // A later run goes on with what was received only when it can tell the
    // server's file is still the one it began with.
    QTest::newRow("listed with a size and a time") << QDateTime(QDate(2023, 7, 8), QTime(9, 10, 11), Qt::UTC) << true;
    QTest::newRow("listed without a time") << QDateTime() << false;
}

void TestFtpClient::stopDuringDownload()
{
    QFETCH(QDateTime, remoteTime);
    QFETCH(bool, kept);
    Session session;
    const QByteArray content = patternBytes(300000);
    // Written by the client's progress signal and read by onPause, which the scripted server
    // calls.
    std::atomic<qint64> lastReceived{0};
    ScriptedTransfer transfer;
    transfer.payload = content;
    transfer.pauseAt = 100000;
    // The stop comes once the client is busy receiving.
    transfer.onPause = [&session, &lastReceived] {
        const QDeadlineTimer deadline(5000);
        while (lastReceived == 0 && !deadline.hasExpired())
            QThread::msleep(5);
        session.stop = true;
    };
    // Ten more bytes after the stop, with the data connection left open.
    transfer.afterPause = content.mid(100000, 10);
    transfer.then = ScriptedTransfer::Then::KeepDataOpen;
    session.server.on(QStringLiteral("RETR"), transferReply(transfer));
    QVERIFY(session.login());
    connect(&session.client, &FtpClient::transferProgress, this,
            [&lastReceived](qint64 received, qint64) { lastReceived = received; });

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(target, "old"));
    QVERIFY(!session.client.download(QStringLiteral("/big.bin"), target, content.size(), remoteTime));
    QCOMPARE(session.client.lastError(), QStringLiteral("Cancelled"));
    QVERIFY(lastReceived > 0);
    // Stopped partway: some bytes but not all 300,000.
    QVERIFY(lastReceived < content.size());
    // The target is replaced only by a finished download.
    QCOMPARE(readFile(target), QByteArray("old"));
    // Left on disk with the session gone, under a name that says what it began from.
    session.client.close();
    QStringList contents = folderContents(local.path());
    QVERIFY(contents.removeOne(QStringLiteral("big.bin")));
    // Kept only when the listing gave both a size and a time; without a time a later run could not
    // tell whether the server's file had changed.
    QCOMPARE(contents.size(), kept ? 1 : 0);
    if (kept) {
        const PartName name(contents.first());
        QVERIFY(name.carriesListing());
        QCOMPARE(name.size(), qint64(content.size()));
        QCOMPARE(name.time(), remoteTime);
        QVERIFY(name.belongsTo(QStringLiteral("big.bin")));
        const QByteArray received = readFile(local.filePath(contents.first()));
        // The part file holds at least what progress had reported, and it holds the start of the
        // content.
        QVERIFY(received.size() >= lastReceived);
        QCOMPARE(received, content.left(received.size()));
    }
}

void TestFtpClient::connectionStaysUsableAfterAFailedTransfer()
{
    Session session;
    const QByteArray good = patternBytes(5000);
    session.server.addFile(QStringLiteral("/good.bin"), good);
    session.server.setListing(unixListing);
    ScriptedTransfer stall;
    stall.payload = patternBytes(5000);
    stall.pauseAt = 100;
    stall.then = ScriptedTransfer::Then::KeepDataOpen;
    stall.completion = "426 Connection closed; transfer aborted.\r\n";
    session.server.on(QStringLiteral("RETR"), [&](const QString &path) {
        if (path == QLatin1String("/stall.bin"))
            return transferReply(stall);
        // The lambda is called at once and builds a transfer that sends the good content in full.
        return transferReply([&] {
            ScriptedTransfer plain;
            plain.payload = good;
            return plain;
        }());
    });
    QVERIFY(session.login());

    QTemporaryDir local;
    // 1.5 s to give up on the stalled transfer, short enough for a test; the normal value is
    // restored afterwards.
    session.client.timeoutMs = 1500;
    QVERIFY(!session.client.download(QStringLiteral("/stall.bin"),
                                     local.filePath(QStringLiteral("stall.bin")), 5000, QDateTime()));
    QCOMPARE(session.client.lastError(), QStringLiteral("Timed out receiving '/stall.bin'"));
    session.client.timeoutMs = normalTimeoutMs;
    // The late abort reply is read there and then, not taken for the answer
    // to what comes next.
    QVERIFY(session.logHasLine(QStringLiteral("< 426 Connection closed; transfer aborted.")));
    QVERIFY(session.client.isConnected());
    QVERIFY2(session.client.download(QStringLiteral("/good.bin"), local.filePath(QStringLiteral("good.bin")),
                                     good.size(), QDateTime()),
             qPrintable(session.client.lastError()));
    QCOMPARE(readFile(local.filePath(QStringLiteral("good.bin"))), good);
    QList<RemoteEntry> entries;
    QVERIFY2(session.client.listDirectory(QStringLiteral("/"), entries),
             qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 4);
}

void TestFtpClient::progressIsReportedPerChunk()
{
    Session session;
    const QByteArray content = patternBytes(300000);
    session.server.addFile(QStringLiteral("/big.bin"), content);
    QVERIFY(session.login());
    QList<QPair<qint64, qint64>> reports;
    connect(&session.client, &FtpClient::transferProgress, this, [&reports](qint64 received, qint64 total) {
        reports.append({received, total});
    });

    QTemporaryDir local;
    QVERIFY(session.client.download(QStringLiteral("/big.bin"), local.filePath(QStringLiteral("big.bin")), -1,
                                    QDateTime()));
    // At least 300000 / 65536 = 4 reports, rounded down, since no report covers more than one 64
    // KiB read.
    QVERIFY(reports.size() >= content.size() / 65536);
    qint64 previous = 0;
    for (const auto &report : reports) {
        QVERIFY(report.first > previous);
        // Each report adds between 1 and 65536 bytes, and the total stays -1 when the size is
        // unknown.
        QVERIFY(report.first - previous <= 65536);
        QCOMPARE(report.second, qint64(-1));
        previous = report.first;
    }
    // The last report covers every byte.
    QCOMPARE(previous, qint64(content.size()));
}

void TestFtpClient::targetThatCannotBeReplaced()
{
    Session session;
    session.server.addFile(QStringLiteral("/name"), "new content");
    QVERIFY(session.login());
    QTemporaryDir local;
    // A folder with something in it stands where the file should go.
    const QString target = local.filePath(QStringLiteral("name"));
    // A directory with a file in it stands where the downloaded file should go.
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeFile(target + QStringLiteral("/inside.txt"), "keep me"));

    QVERIFY(!session.client.download(QStringLiteral("/name"), target, 11, QDateTime()));
    // The error carries the system's reason. Neither the folder nor its contents may change, and
    // no part file may be left behind.
    QCOMPARE(session.client.lastError(), QStringLiteral("Cannot replace '%1': Is a directory").arg(target));
    QCOMPARE(folderContents(local.path()), QStringList{QStringLiteral("name")});
    QCOMPARE(readFile(target + QStringLiteral("/inside.txt")), QByteArray("keep me"));
}

void TestFtpClient::partFileThatCannotBeWritten()
{
    Session session;
    session.server.addFile(QStringLiteral("/name"), "new content");
    QVERIFY(session.login());
    QTemporaryDir local;
    // The target's folder is a file, so nothing can be created in it.
    const QString blocker = local.filePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "a file"));
    const QString target = blocker + QStringLiteral("/name");

    QVERIFY(!session.client.download(QStringLiteral("/name"), target, 11, QDateTime()));
    const QString error = session.client.lastError();
    // The part file's name begins with the target path followed by the client's own marker, and
    // ends with ".part".
    QVERIFY2(error.startsWith(QStringLiteral("Cannot write to '%1.skerrypull-").arg(target)), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral(".part': Not a directory")), qPrintable(error));
    // No RETR: the part file is opened before the transfer is requested, so nothing is fetched
    // that could not be stored.
    QCOMPARE(session.server.count(QStringLiteral("RETR")), 0);
    QCOMPARE(readFile(blocker), QByteArray("a file"));
}

void TestFtpClient::downloadCreatesMissingFolders()
{
    Session session;
    session.server.addFile(QStringLiteral("/deep/name"), "content");
    QVERIFY(session.login());
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("a/b/c/name"));
    QVERIFY(session.client.download(QStringLiteral("/deep/name"), target, 7, QDateTime()));
    QCOMPARE(readFile(target), QByteArray("content"));
    // The folders a, b and c are created, and only the finished file is left in c.
    QCOMPARE(folderContents(local.filePath(QStringLiteral("a/b/c"))), QStringList{QStringLiteral("name")});
}

void TestFtpClient::limitedDownload()
{
    Session session;
    const QByteArray content = patternBytes(2000000);
    session.server.addFile(QStringLiteral("/big.bin"), content);
    // 2,000,000 bytes at 200,000 bytes per second take 10 s, so 8 to 14 s is accepted.
    constexpr qint64 bytesPerSecond = 200000;
    session.client.rateLimiter = std::make_shared<RateLimiter>(bytesPerSecond);
    QVERIFY(session.login());
    QElapsedTimer clock;
    // Every report: when, and how much had come by then.
    QList<QPair<qint64, qint64>> reports;
    connect(&session.client, &FtpClient::transferProgress, this,
            [&reports, &clock](qint64 received, qint64) { reports.append({clock.elapsed(), received}); });

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));
    clock.start();
    QVERIFY2(session.client.download(QStringLiteral("/big.bin"), target, content.size(), QDateTime()),
             qPrintable(session.client.lastError()));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(readFile(target), content);
    QVERIFY2(elapsed >= 8000 && elapsed <= 14000, qPrintable(QString::number(elapsed)));
    // Never ahead of the limit by more than the bucket (100 ms worth) and
    // one read.
    QVERIFY(!reports.isEmpty());
    for (const auto &report : qAsConst(reports))
        QVERIFY2(report.second <= bytesPerSecond * report.first / 1000 + bytesPerSecond / 10 + 65536,
                 qPrintable(QStringLiteral("%1 bytes after %2 ms").arg(report.second).arg(report.first)));
    QCOMPARE(reports.constLast().second, qint64(content.size()));
}

// A port whose listen queue is full: connection attempts get no answer at all.
class UnansweringPort
{
public:
    UnansweringPort()
    {
        // A backlog of zero, and paused accepting, so connections are never taken off the queue.
        m_server.setListenBacklogSize(0);
        m_server.listen(QHostAddress::LocalHost, 0);
        m_server.pauseAccepting();
        // The kernel queues one or two handshakes; later ones go unanswered.
        for (int i = 0; i < 4; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
            socket->waitForConnected(200);
            // The sockets are kept open so that the queue stays full while the port exists.
            m_fillers.push_back(std::move(socket));
        }
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

void TestFtpClient::stopIsSeenWithinASecond_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("connecting") << "connect";
    QTest::newRow("waiting for the greeting") << "greeting";
    QTest::newRow("in the TLS handshake") << "handshake";
    QTest::newRow("waiting for a reply") << "reply";
    QTest::newRow("in a stalled download") << "download";
    QTest::newRow("in a limited download") << "limited download";
    QTest::newRow("sending a command the server does not take in") << "send";
}

void TestFtpClient::stopIsSeenWithinASecond()
{
    QFETCH(QString, state);

    Session session;
    // Without a stop, every one of these waits would last a minute.
    session.client.timeoutMs = 60000;
    session.server.on(QStringLiteral("NOOP"), ScriptedReply());
    ScriptedTransfer stall;
    stall.payload = patternBytes(100000);
    stall.pauseAt = 1000;
    stall.then = ScriptedTransfer::Then::KeepDataOpen;
    if (state == QLatin1String("limited download")) {
        // All of it is sent at once; only the limit holds the client back.
        session.server.addFile(QStringLiteral("/big.bin"), patternBytes(100000));
        // 100,000 bytes at 1000 bytes per second would take about 100 s.
        session.client.rateLimiter = std::make_shared<RateLimiter>(1000);
    } else {
        // Every other row gets the stalling RETR, but only the download row uses it.
        session.server.on(QStringLiteral("RETR"), transferReply(stall));
    }
    if (state == QLatin1String("send"))
        session.server.on(QStringLiteral("SITE"), silentAndDeaf());
    if (state == QLatin1String("greeting"))
        session.server.setGreeting(ScriptedReply());
    if (state == QLatin1String("handshake")) {
        // 234, and then the server never answers the client's hello.
        ScriptedReply proceed("234 Proceed.\r\n");
        proceed.hangAfter = true;
        session.server.on(QStringLiteral("AUTH"), proceed);
        session.client.useTls = true;
    }
    // Built for every row but used only by "connect"; building it happens before the clock starts.
    UnansweringPort unanswering;
    const quint16 port = state == QLatin1String("connect") ? unanswering.port() : session.server.port();
    // Rows that first need a logged-in session; the others stop during the login.
    const bool loggedInFirst = state == QLatin1String("reply") || state.endsWith(QLatin1String("download"))
                               || state == QLatin1String("send");
    if (loggedInFirst)
        QVERIFY(session.login());
    if (state == QLatin1String("send"))
        QVERIFY(session.client.sendCommand(QStringLiteral("SITE STOP READING")));

    QTemporaryDir local;
    QElapsedTimer clock;
    // The stop comes 200 ms after the call begins, from another thread, while the client is
    // blocked in its wait.
    std::thread stopper([&session] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session.stop = true;
    });
    clock.start();
    bool succeeded = true;
    if (state == QLatin1String("reply"))
        succeeded = session.client.sendCommand(QStringLiteral("NOOP"));
    else if (state == QLatin1String("send"))
        succeeded = session.client.sendCommand(QStringLiteral("NOOP ") + QString(bigCommandBytes, QLatin1Char('x')));
    else if (state.endsWith(QLatin1String("download")))
        succeeded = session.client.download(QStringLiteral("/big.bin"), local.filePath(QStringLiteral("big.bin")),
                                            100000, QDateTime());
    else
        succeeded = session.client.connectAndLogin(session.server.host(), port, userName, password);
    const qint64 elapsed = clock.elapsed();
    stopper.join();

    QVERIFY(!succeeded);
    // A stop during connecting or the handshake may come wrapped inside another message, ending in
    // "(Cancelled)".
    QVERIFY2(session.client.lastError() == QLatin1String("Cancelled")
                 || session.client.lastError().endsWith(QLatin1String("(Cancelled)")),
             qPrintable(session.client.lastError()));
    // The 200 ms before the stop count too, so the client has under 800 ms to notice it.
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    // Rows that stop during login leave no connection. After a login the session may stay
    // connected.
    QVERIFY(!session.client.isConnected() || loggedInFirst);
    // An interrupted download leaves no file, not even a part file, since no time was given.
    QVERIFY(folderContents(local.path()).isEmpty());
}

void TestFtpClient::timeQueryAnswers_data()
{
    QTest::addColumn<ScriptedReply>("mdtmReply");
    QTest::addColumn<QString>("error"); // empty: the listing succeeds, the time unknown

    QTest::newRow("no such file") << ScriptedReply("550 No such file.\r\n") << QString();
    QTest::newRow("not now") << ScriptedReply("450 Try later.\r\n") << QString();
    // Answers that give no usable time leave the time unknown but do not fail the listing.
    QTest::newRow("nonsense time") << ScriptedReply("213 yesterday\r\n") << QString();
    // Silence or a dropped connection does end the session: replies after that point could no
    // longer be matched to the questions.
    QTest::newRow("silence") << ScriptedReply() << "Timed out waiting for a server reply";
    QTest::newRow("connection lost") << closing("") << "Control connection closed by the server";
}

void TestFtpClient::timeQueryAnswers()
{
    QFETCH(ScriptedReply, mdtmReply);
    QFETCH(QString, error);

    Session session;
    session.server.setListing(unixListing);
    const QDateTime secondTime(QDate(2023, 1, 1), QTime(7, 8, 9), Qt::UTC);
    // second.txt always gets a proper time; first.txt gets the row's reply.
    session.server.on(QStringLiteral("MDTM"), [mdtmReply, secondTime](const QString &name) {
        if (name == QLatin1String("second.txt"))
            return ScriptedReply("213 " + secondTime.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "\r\n");
        return mdtmReply;
    });
    session.client.timeoutMs = shortTimeoutMs;
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    const bool listed = session.client.listDirectory(QStringLiteral("/pub"), entries);
    if (error.isEmpty()) {
        QVERIFY2(listed, qPrintable(session.client.lastError()));
        // entries[1] is first.txt with no time, and entries[2] is second.txt with its time.
        QVERIFY(!entries[1].modified.isValid());
        QCOMPARE(entries[2].modified, secondTime);
        return;
    }
    // Never a listing in which a later file got an earlier file's answer:
    // the session ends with the first unanswered question (the others went
    // out together with it).
    QVERIFY(!listed);
    QCOMPARE(session.client.lastError(), error);
    QVERIFY(entries.isEmpty());
    QVERIFY(!session.client.isConnected());
    QVERIFY(session.server.count(QStringLiteral("MDTM")) >= 1);
}

void TestFtpClient::dataProtectionIsRequired_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("error");

    // A refusal of PBSZ or PROT ends the login, with the server's reply in the error.
    QTest::newRow("PROT P refused") << "PROT" << ScriptedReply("534 Protection level not supported.\r\n")
                                    << "The server refused to protect the data connection: "
                                       "534 Protection level not supported.";
    QTest::newRow("PBSZ refused") << "PBSZ" << ScriptedReply("500 Unknown command.\r\n")
                                  << "The server refused to protect the data connection: 500 Unknown command.";
    // A connection dropped at either step is reported as the lost control connection.
    QTest::newRow("dropped at PROT P") << "PROT" << closing("") << "Control connection closed by the server";
    QTest::newRow("dropped at PBSZ") << "PBSZ" << closing("") << "Control connection closed by the server";
}

void TestFtpClient::dataProtectionIsRequired()
{
    QFETCH(QString, verb);
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, error);

    Session session;
    session.server.enableTls();
    // Only the named command gets the row's reply; everything else is answered normally.
    session.server.on(verb, reply);
    session.client.useTls = true;
    session.client.certificateTrust.unknown = UnknownCertificate::TrustOnFirstUse;
    QVERIFY(!session.login());
    QCOMPARE(session.client.lastError(), error);
    // A session without protected data is not a logged-in session.
    QVERIFY(!session.client.isConnected());
    QVERIFY(!session.client.dataProtected);
    // No FEAT: the login ends before features are asked.
    QCOMPARE(session.server.count(QStringLiteral("FEAT")), 0);
}

void TestFtpClient::listingsAreCapped_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("error"); // empty: accepted

    // Builds count one-byte file entries named f0, f1 and so on.
    const auto lines = [](int count) {
        QByteArray listing;
        for (int i = 0; i < count; ++i)
            listing += "-rw-r--r-- 1 0 0 1 Jan 1 2023 f" + QByteArray::number(i) + "\r\n";
        return listing;
    };
    // Exactly 200,000 entries pass; one more is refused.
    QTest::newRow("as many entries as allowed") << lines(200000) << QString();
    QTest::newRow("one entry too many")
        << lines(200001) << "The listing of '/pub' has more than 200000 entries; folders this large are not mirrored";
    // 64 * 1024 * 1024 + 1 = 67,108,865 bytes, one over 64 MiB.
    QTest::newRow("too many bytes")
        << QByteArray(64 * 1024 * 1024 + 1, ' ')
        << "The listing of '/pub' is larger than 64 MiB; folders this large are not mirrored";
}

void TestFtpClient::listingsAreCapped()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, error);

    Session session;
    // FEAT lacks MDTM, so the 200,000 entries do not lead to 200,000 time queries.
    session.server.on(QStringLiteral("FEAT"), "211-Features:\r\n SIZE\r\n211 End\r\n");
    session.server.setListing(listing);
    // Releases the test's copy of the buffer, which may be 64 MiB, while the listing runs.
    listing.clear();
    QVERIFY(session.login());
    QList<RemoteEntry> entries;
    const bool listed = session.client.listDirectory(QStringLiteral("/pub"), entries);
    QCOMPARE(session.client.lastError(), error);
    QCOMPARE(listed, error.isEmpty());
    QCOMPARE(entries.size(), error.isEmpty() ? 200000 : 0);
}

// The pauses and endings of a transfer over a protected data connection.
void TestFtpClient::protectedDownloads_data()
{
    QTest::addColumn<ServerSetup>("setup");
    QTest::addColumn<QByteArray>("expectedContent");
    QTest::addColumn<QString>("error");

    const QByteArray content = patternBytes(200000);
    ScriptedTransfer paused;
    paused.payload = content;
    // The pause is only a pause: the rest follows, and the download must succeed.
    paused.pauseAt = 70000;
    paused.afterPause = content.mid(70000);
    const ScriptedTransfer stall = cutOff(content, ScriptedTransfer::Then::KeepDataOpen);
    const ScriptedTransfer dropped = cutOff(content, ScriptedTransfer::Then::CloseData);
    const ScriptedTransfer lost = cutOff(content, ScriptedTransfer::Then::CloseEverything);

    QTest::newRow("whole file") << ServerSetup([content](ScriptedFtpServer &server, std::atomic<bool> &) {
        server.addFile(QStringLiteral("/pub/file.bin"), content);
    }) << content << QString();
    QTest::newRow("paused, then the rest") << retrAnswers(paused) << content << QString();
    QTest::newRow("data connection stalls")
        << retrAnswers(stall) << QByteArray() << "Timed out receiving '/pub/file.bin'";
    QTest::newRow("data connection dropped")
        << retrAnswers(dropped) << QByteArray()
        << "Transfer did not complete cleanly: 426 Connection closed; transfer aborted.";
    QTest::newRow("everything dropped")
        << retrAnswers(lost) << QByteArray() << "Control connection closed by the server";
    QTest::newRow("stop during the pause")
        << ServerSetup([stall](ScriptedFtpServer &server, std::atomic<bool> &stop) {
               ScriptedTransfer stopping = stall;
               stopping.onPause = [&stop] {
                   stop = true;
               };
               stopping.afterPause = "more";
               server.on(QStringLiteral("RETR"), transferReply(stopping));
           })
        << QByteArray() << "Cancelled";
}

void TestFtpClient::protectedDownloads()
{
    QFETCH(ServerSetup, setup);
    QFETCH(QByteArray, expectedContent);
    QFETCH(QString, error);

    Session session;
    useTls(session);
    setup(session.server, session.stop);
    session.client.timeoutMs =
        error.startsWith(QLatin1String("Timed out")) ? shortTimeoutMs : normalTimeoutMs;
    QVERIFY2(session.login(), qPrintable(session.client.lastError()));
    QVERIFY(session.client.dataProtected);

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("file.bin"));
    const bool ok = session.client.download(QStringLiteral("/pub/file.bin"), target, 200000, QDateTime());
    QCOMPARE(session.client.lastError(), error);
    QCOMPARE(ok, error.isEmpty());
    // Each row opens exactly one protected data connection.
    QCOMPARE(session.server.protectedDataConnections(), 1);
    if (ok)
        QCOMPARE(readFile(target), expectedContent);
    else
        QVERIFY(folderContents(local.path()).isEmpty());
}

void TestFtpClient::unansweredAbortEndsTheSession()
{
    Session session;
    ScriptedTransfer stall = cutOff(patternBytes(100000), ScriptedTransfer::Then::KeepDataOpen);
    // No 426 or 226 ever comes, so the client's wait for it ends in a timeout.
    stall.completion = QByteArray(); // the server never answers for the transfer
    session.server.on(QStringLiteral("RETR"), transferReply(stall));
    session.client.timeoutMs = shortTimeoutMs;
    QVERIFY(session.login());
    QTemporaryDir local;
    QVERIFY(!session.client.download(QStringLiteral("/pub/file.bin"), local.filePath(QStringLiteral("file.bin")),
                                     100000, QDateTime()));
    QCOMPARE(session.client.lastError(), QStringLiteral("Timed out receiving '/pub/file.bin'"));
    // The reply it still owes could answer a later command: no later command.
    QVERIFY(!session.client.isConnected());
}

// Runs the tests under a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
