/*
 * Starts the command-line runner as a child process and checks what it prints and leaves on disk.
 * Its counterparts are a scripted FTP server, whose replies each test sets, or real FTP servers.
 * runRunner drives most cases: it waits for the run to end, then returns the exit code, the
 * standard output split into lines and the standard error as a whole. Each output line begins with
 * a level number, and the last line holds the summary ("result ..." or "test ..."). Tests that
 * must signal or race a run still in progress use QProcess directly. They wait until the runner's
 * temporary file appears, and stallEveryDownload keeps such a run in the middle of its download.
 * initTestCase must run before any test, since every child inherits the environment it sets.
 */
#include "ftptestserver.h"
#include "scriptedftpserver.h"
#include "testcertificate.h"
#include "model/certificatetrust.h"
#include "remote/partname.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// The program every test starts; its path comes from the SKERRYPULL_RUNNER macro.
const QString kRunner = QStringLiteral(SKERRYPULL_RUNNER);

// What a finished run left behind. exitCode stays -1 when the process crashed or had to be killed,
// so a comparison with 0, 1 or 2 then fails.
struct Outcome
{
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

// With an empty shellPrefix the runner is started directly. Otherwise bash runs the prefix (a
// ulimit or an export) and then execs the runner, so the prefix applies to the runner's own
// process. Each argument is wrapped in single quotes so that paths with spaces stay one argument.
Outcome runRunner(const QStringList &arguments, const QString &shellPrefix = QString())
{
    QProcess process;
    if (shellPrefix.isEmpty()) {
        process.start(kRunner, arguments);
    } else {
        QStringList quoted;
        for (const QString &argument : arguments)
            quoted.append(QLatin1Char('\'') + argument + QLatin1Char('\''));
        process.start(QStringLiteral("/bin/bash"),
                      {QStringLiteral("-c"), shellPrefix + QStringLiteral("; exec '") + kRunner + QStringLiteral("' ")
                                                 + quoted.join(QLatin1Char(' '))});
    }
    Outcome outcome;
    // A run that is still going after 60 s is killed and reaped, so the test can read its output.
    // Its exit status is then CrashExit, and exitCode below becomes -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    // QProcess::exitCode() means nothing after a crash, so -1 stands in its place.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // SkipEmptyParts drops the empty piece after the final newline, so lines.last() is the
    // runner's last printed line.
    outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// The scripted server holds one session at a time: one connection.
QStringList serverArguments(const ScriptedFtpServer &server, const QString &local)
{
    // Callers append further options with <<, for example --tls, --exclude or --prune, after
    // these.
    return {QStringLiteral("--host"), server.host(), QStringLiteral("--port"), QString::number(server.port()),
            QStringLiteral("--user"), QStringLiteral("anonymous"), QStringLiteral("--timeout"), QStringLiteral("5"),
            QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--remote"), QStringLiteral("/"),
            QStringLiteral("--local"), local};
}

// Our temporary files in a folder.
QStringList temporaryFiles(const QString &folder)
{
    // The pattern matches the runner's temporary names, such as "big.bin.skerrypull-....part".
    // QDir::Hidden lists a name that starts with a dot as well.
    return QDir(folder).entryList({QStringLiteral("*.skerrypull-*.part")}, QDir::Files | QDir::Hidden);
}

// A server whose RETR sends the first bytes of a file and then stalls with
// the data connection open, so a run stays in the middle of its download.
void stallEveryDownload(ScriptedFtpServer &server)
{
    // The command's argument is ignored, so every file gets the same stalled reply.
    server.on(QStringLiteral("RETR"), [](const QString &) {
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        // The payload is as long as the 1000000 bytes the tests' listings announce, and only the
        // first 1000 bytes are sent. The download can therefore never look complete, and the
        // runner keeps waiting on the open data connection.
        transfer.payload = QByteArray(1000000, 's');
        transfer.pauseAt = 1000;
        transfer.then = ScriptedTransfer::Then::KeepDataOpen;
        reply.transfer = transfer;
        return reply;
    });
}

// Streams the file through the hash instead of loading it whole, which matters for the 64 MiB
// file. It returns an empty array when the file cannot be opened or read.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Writes size random bytes to path, modified at time.
bool writeRandomFile(const QString &path, qint64 size, const QDateTime &time)
{
    // The fixed seed 11 gives the same bytes on every call. size / 4 words of 32 bits fill the
    // whole array when size is a multiple of four, as 64 MiB is.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    QFile file(path);
    // Written out first: a later write would give the file the time of now.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == size && file.flush()
           && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Joins numbers for a failure message: {1048576, 67108864} gives "1048576, 67108864".
QString listed(const QList<qint64> &numbers)
{
    QStringList texts;
    for (qint64 number : numbers)
        texts.append(QString::number(number));
    return texts.join(QStringLiteral(", "));
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void runPrintsLogAndResult();
    void connectionTest();
    void stopSignalEndsTheRunCleanly();
    void writeFailureKeepsTheOldCopy();
    void oneRunPerFolderAcrossProcesses();
    void exitAfterFtpsRunsIsClean();
    void certificateOptions_data();
    void certificateOptions();
    void implicitTls_data();
    void implicitTls();
    void implicitTlsDefaultPort();
    void limitedRate();
    void movedLocalFolderIsRefusedUntilAccepted();
    void interruptedRunIsResumed_data();
    void interruptedRunIsResumed();

private:
    // The runner keeps file times between runs in the user's data folder:
    // here, a folder of the test's own.
    QTemporaryDir m_dataHome;
};

void TestRunner::initTestCase()
{
    QVERIFY(m_dataHome.isValid());
    // QProcess children inherit this variable, so no run started here touches the user's real data
    // folder. movedLocalFolderIsRefusedUntilAccepted overrides it for its own runs through a shell
    // export.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
}

void TestRunner::usageErrors_data()
{
    // Each row is a command line the runner must refuse before it connects: a required option is
    // missing, a value is out of range or unknown, or two options conflict.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("no remote") << QStringList{"--host", "h", "--local", "/tmp/x"};
    QTest::newRow("bad mode") << QStringList{"--host", "h", "--remote", "/", "--local", "/tmp/x", "--mode", "all"};
    // 70000 is above the highest TCP port, 65535.
    QTest::newRow("bad port") << QStringList{"--host", "h", "--port", "70000", "--remote", "/", "--local", "/x"};
    QTest::newRow("unknown option") << QStringList{"--host", "h", "--remote", "/", "--local", "/x", "--fast"};
    // A count of 0 and a count of 9 are both refused.
    QTest::newRow("no connection") << QStringList{"--host", "h", "--parallel", "0", "--remote", "/", "--local", "/x"};
    QTest::newRow("nine connections") << QStringList{"--host", "h", "--parallel", "9", "--remote", "/", "--local", "/x"};
    QTest::newRow("negative limit") << QStringList{"--host", "h", "--limit-rate", "-1", "--remote", "/", "--local", "/x"};
    // "12:34" is far too short for a SHA-256 fingerprint. The next row passes 64 hex characters, a
    // full SHA-256, so only the clash with --verify can make it fail.
    QTest::newRow("fingerprint not one")
        << QStringList{"--host", "h", "--tls", "--fingerprint", "12:34", "--remote", "/", "--local", "/x"};
    QTest::newRow("fingerprint and verify") << QStringList{"--host", "h", "--tls", "--fingerprint", QString(64, 'a'),
                                                           "--verify", "--remote", "/", "--local", "/x"};
    QTest::newRow("both kinds of TLS")
        << QStringList{"--host", "h", "--tls", "--implicit-tls", "--remote", "/", "--local", "/x"};
    QTest::newRow("tls and sftp") << QStringList{"--host", "h", "--tls", "--sftp", "--remote", "/", "--local", "/x"};
    QTest::newRow("key without sftp") << QStringList{"--host", "h", "--key", "/k", "--remote", "/", "--local", "/x"};
    // An OpenSSH-style "SHA256:" fingerprint is accepted only with --sftp, and this one is cut
    // short.
    QTest::newRow("OpenSSH fingerprint cut short")
        << QStringList{"--host", "h", "--sftp", "--fingerprint", "SHA256:abcd", "--remote", "/", "--local", "/x"};
}

// Exit code 2, the usage text on standard error and no output line at all show that the runner
// stopped before printing its first "Mirroring" line.
void TestRunner::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Outcome outcome = runRunner(arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY(outcome.errors.contains(QStringLiteral("usage: skerrypull-run")));
    QVERIFY(outcome.lines.isEmpty());
}

void TestRunner::certificateOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("messageStart");

    // presented is the certificate the scripted server shows; another is a different self-signed
    // certificate, whose fingerprint must not match.
    const QString presented = TestCertificate::instance().sha256();
    const QString another = TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256();
    // With no option, the certificate is trusted on first use, and the run succeeds.
    QTest::newRow("neither: trusted for this run") << QStringList{} << true << "";
    // The fingerprint is passed in its displayed form here. implicitTls_data passes the raw form,
    // so the runner must accept both.
    QTest::newRow("its fingerprint") << QStringList{"--fingerprint", displayedFingerprint(presented)} << true << "";
    QTest::newRow("another fingerprint") << QStringList{"--fingerprint", another} << false
                                         << "The server's certificate does not match the stored one";
    QTest::newRow("system trust required") << QStringList{"--verify"} << false
                                           << "The server's certificate is not trusted (";
}

// The result line keeps its form; the certificate decides before the login.
void TestRunner::certificateOptions()
{
    QFETCH(QStringList, options);
    QFETCH(bool, ok);
    QFETCH(QString, messageStart);
    ScriptedFtpServer server;
    server.enableTls();
    // An empty listing leaves nothing to download, so the run's outcome turns on the certificate
    // alone.
    server.setListing(QByteArray());
    QTemporaryDir local;
    const Outcome outcome = runRunner(serverArguments(server, local.path()) << QStringLiteral("--tls") << options);

    // A refused certificate ends the run with exit code 1, not the usage code 2.
    QCOMPARE(outcome.exitCode, ok ? 0 : 1);
    QCOMPARE(outcome.lines.first(),
             QStringLiteral("0 Mirroring ftps://127.0.0.1:%1/ -> %2").arg(server.port()).arg(local.path()));
    const QString result = outcome.lines.last();
    QVERIFY2(result.startsWith(QStringLiteral("result ok=%1 stopped=0 ").arg(ok ? 1 : 0)), qPrintable(result));
    QVERIFY2(result.contains(QStringLiteral(" message=") + messageStart), qPrintable(result));
    const QString firstUse = QStringLiteral("1 Trusting the server's certificate on first use: SHA-256 %1")
                                 .arg(displayedFingerprint(TestCertificate::instance().sha256()));
    // The first-use line, at level 1, is printed only when no certificate option was given.
    QCOMPARE(outcome.lines.contains(firstUse), options.isEmpty());
    // The scripted server counts USER commands, so a refused run shows 0 logins.
    QCOMPARE(server.count(QStringLiteral("USER")), ok ? 1 : 0);
}

void TestRunner::implicitTls_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("messageStart");
    // vsftpd presents the same test certificate as the scripted server, so the same fingerprints
    // decide.
    const QString presented = TestCertificate::instance().sha256();
    const QString another = TestCertificate::of(TestCertificate::Kind::OtherSelfSigned).sha256();
    QTest::newRow("trusted for this run") << QStringList{} << true << "";
    QTest::newRow("its fingerprint") << QStringList{"--fingerprint", presented} << true << "";
    QTest::newRow("another fingerprint") << QStringList{"--fingerprint", another} << false
                                         << "The server's certificate does not match the stored one";
    QTest::newRow("system trust required") << QStringList{"--verify"} << false
                                           << "The server's certificate is not trusted (";
}

// A real implicit-FTPS server (vsftpd): the same certificate options as
// --tls, the same lines.
void TestRunner::implicitTls()
{
    QFETCH(QStringList, options);
    QFETCH(bool, ok);
    QFETCH(QString, messageStart);
    QTemporaryDir served;
    QFile file(served.filePath(QStringLiteral("one.txt")));
    // One 5-byte file is served, so a successful run reports downloaded=1.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    file.close();
    FtpTestServer server;
    FtpTestServer::Options serverOptions;
    serverOptions.kind = FtpTestServer::Kind::Vsftpd;
    serverOptions.rootPath = served.path();
    serverOptions.tls = true;
    serverOptions.implicitTls = true;
    // Unlike the scripted server, a real server that fails to start fails this test instead of
    // skipping it.
    QVERIFY2(server.start(serverOptions), qPrintable(server.errorString()));

    QTemporaryDir local;
    // The host is given as "localhost", and the first line repeats it in that form. The timeout is
    // 20 s rather than 5 because a real TLS server answers slower.
    const Outcome outcome = runRunner(QStringList{"--host", "localhost", "--port", QString::number(server.port()),
                                                  "--user", "anonymous", "--implicit-tls", "--timeout", "20",
                                                  "--remote", "/", "--local", local.path()}
                                      + options);
    QCOMPARE(outcome.exitCode, ok ? 0 : 1);
    QCOMPARE(outcome.lines.first(),
             QStringLiteral("0 Mirroring ftps://localhost:%1/ -> %2").arg(server.port()).arg(local.path()));
    const QString result = outcome.lines.last();
    // downloaded is 1 only when the certificate was accepted, since a refused run never lists the
    // folder.
    QVERIFY2(result.startsWith(QStringLiteral("result ok=%1 stopped=0 downloaded=%2 ").arg(ok ? 1 : 0).arg(ok ? 1 : 0)),
             qPrintable(result));
    QVERIFY2(result.contains(QStringLiteral(" message=") + messageStart), qPrintable(result));
    // The local copy exists only after a successful run.
    QCOMPARE(QFile::exists(local.filePath(QStringLiteral("one.txt"))), ok);
}

// Without --port, implicit FTPS goes to port 990, where nothing listens here;
// the address names the port, as ftps:// alone reads as explicit FTPS.
void TestRunner::implicitTlsDefaultPort()
{
    QTemporaryDir local;
    // The timeout of 5 s bounds the wait in case the connection attempt hangs instead of being
    // refused.
    const Outcome outcome = runRunner({"--host", "127.0.0.1", "--implicit-tls", "--timeout", "5", "--remote", "/",
                                       "--local", local.path()});
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.lines.first(), QStringLiteral("0 Mirroring ftps://127.0.0.1:990/ -> %1").arg(local.path()));
    // The reason the system gives follows the opening parenthesis, and it varies, so only the
    // start is compared.
    QVERIFY2(outcome.lines.last().contains(QLatin1String("message=Cannot connect to 127.0.0.1:990 (")),
             qPrintable(outcome.lines.last()));
}

// The job's limit holds over the whole run: 600 KB at 200 KB/s take about
// three seconds (a short burst allowed at the start), and the copy is whole.
void TestRunner::limitedRate()
{
    ScriptedFtpServer server;
    const QByteArray content(600 * 1024, 'r');
    // 614400 = 600 × 1024, the content's size, so the listed size matches what is served.
    server.setListing("-rw-r--r-- 1 ftp ftp 614400 Jan 01 2024 big.bin\r\n");
    server.addFile(QStringLiteral("/big.bin"), content);
    QTemporaryDir local;
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome =
        runRunner(serverArguments(server, local.path()) << QStringLiteral("--limit-rate") << QStringLiteral("200"));
    // The time includes the process's start and end, so only a lower bound is checked.
    const qint64 elapsedMs = timer.elapsed();
    QCOMPARE(outcome.exitCode, 0);
    // 614400 bytes at 200 × 1024 bytes/s take 3000 ms. The bound of 2600 ms allows 400 ms for the
    // burst, about 80 KB at that rate.
    QVERIFY2(elapsedMs >= 2600, qPrintable(QString::number(elapsedMs)));
    QFile copy(local.filePath(QStringLiteral("big.bin")));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), content);
}

void TestRunner::runPrintsLogAndResult()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n"
                      "-rw-r--r-- 1 ftp ftp 4 Jan 01 2024 skip.tmp\r\n");
    server.addFile(QStringLiteral("/one.txt"), "hello");
    QTemporaryDir local;
    QStringList arguments = serverArguments(server, local.path());
    arguments << QStringLiteral("--exclude") << QStringLiteral("*.tmp") << QStringLiteral("--verbose");

    const Outcome outcome = runRunner(arguments);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.lines.first(),
             QStringLiteral("0 Mirroring ftp://127.0.0.1:%1/ -> %2").arg(server.port()).arg(local.path()));
    QVERIFY(outcome.lines.contains(QStringLiteral("0 Downloading /one.txt (new)")));
    // Level 3 marks protocol lines, which only --verbose prints, as the quiet run below shows.
    QVERIFY(outcome.lines.contains(QStringLiteral("3 Excluded: skip.tmp")));
    // The password is masked even though no --password option was given.
    QVERIFY(outcome.lines.contains(QStringLiteral("3 > PASS ********")));
    // The summary keeps this field order, and bytes=5 is the size of one.txt.
    QCOMPARE(outcome.lines.last(),
             QStringLiteral("result ok=1 stopped=0 downloaded=1 upToDate=0 deleted=0 failed=0 bytes=5 message="));

    // Without --verbose no protocol line is printed.
    const Outcome quiet = runRunner(serverArguments(server, local.path())
                                    << QStringLiteral("--exclude") << QStringLiteral("*.tmp"));
    // The second run uses the same local folder, so the one.txt from the first run counts as up to
    // date.
    QCOMPARE(quiet.exitCode, 0);
    for (const QString &line : quiet.lines)
        QVERIFY2(!line.startsWith(QLatin1String("3 ")), qPrintable(line));
    QVERIFY(quiet.lines.last().startsWith(QStringLiteral("result ok=1 stopped=0 downloaded=0 upToDate=1 ")));
}

void TestRunner::connectionTest()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n");
    QTemporaryDir local;
    // The local folder does not exist yet, and a connection test must not create it.
    QStringList arguments = serverArguments(server, local.path() + QStringLiteral("/never"));
    arguments << QStringLiteral("--test");
    const Outcome outcome = runRunner(arguments);
    QCOMPARE(outcome.exitCode, 0);
    // A test run prints a "test" line instead of a "result" line. It reports how many items the
    // remote folder lists and the listing command that was used.
    QCOMPARE(outcome.lines.last(), QStringLiteral("test ok=1 message=Connected. '/' contains 1 item (listed with LIST)."));
    QVERIFY(!QFileInfo::exists(local.path() + QStringLiteral("/never")));
}

void TestRunner::stopSignalEndsTheRunCleanly()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 1000000 Jan 01 2024 slow.bin\r\n");
    // The listing announces 1000000 bytes while RETR sends 1000 and stalls, so the run stays busy.
    stallEveryDownload(server);
    QTemporaryDir local;
    QProcess process;
    process.start(kRunner, serverArguments(server, local.path()));
    QVERIFY(process.waitForStarted());
    // One temporary file shows that the download has begun. The check polls for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(local.path()).size(), 1, 10000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(15000));
    // A normal exit with code 1, and not a crash, shows that the runner handled SIGTERM itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.last().startsWith(QStringLiteral("result ok=0 stopped=1 ")), qPrintable(lines.last()));
    QVERIFY(lines.last().endsWith(QStringLiteral(" message=Stopped at your request.")));
    // The stopped run leaves no temporary file behind.
    QCOMPARE(temporaryFiles(local.path()), QStringList());
}

void TestRunner::writeFailureKeepsTheOldCopy()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 300000 Jan 01 2024 large.bin\r\n");
    server.addFile(QStringLiteral("/large.bin"), QByteArray(300000, 'n'));
    QTemporaryDir local;
    {
        QFile old(local.path() + QStringLiteral("/large.bin"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old copy");
    }
    // 100 blocks of 512 bytes: the download cannot be written whole.
    const Outcome outcome = runRunner(serverArguments(server, local.path()), QStringLiteral("ulimit -f 100"));
    QCOMPARE(outcome.exitCode, 1);
    // value(0) gives an empty string when no line matches, so the check below fails and prints the
    // whole output instead of indexing past the end.
    const QString failed = outcome.lines.filter(QStringLiteral("2 Failed: /large.bin (")).value(0);
    // The failure names the temporary file, so the download never wrote to large.bin itself.
    QVERIFY2(failed.startsWith(QStringLiteral("2 Failed: /large.bin (Cannot write to '%1/large.bin.skerrypull-")
                                   .arg(local.path())),
             qPrintable(outcome.lines.join(QLatin1Char('\n'))));
    QVERIFY2(failed.endsWith(QStringLiteral(".part': File too large)")), qPrintable(failed));
    QFile old(local.path() + QStringLiteral("/large.bin"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The old copy is still intact, because a failed download never replaces the existing file.
    QCOMPARE(old.readAll(), QByteArray("old copy"));
    QCOMPARE(temporaryFiles(local.path()), QStringList());
}

void TestRunner::oneRunPerFolderAcrossProcesses()
{
    ScriptedFtpServer stalling;
    stalling.setListing("-rw-r--r-- 1 ftp ftp 1000000 Jan 01 2024 slow.bin\r\n");
    stallEveryDownload(stalling);
    QTemporaryDir scratch;
    const QString local = scratch.path() + QStringLiteral("/mirror");
    // Truncated to whole seconds, because the refusal prints its time in yyyy-MM-dd HH:mm:ss.
    // Otherwise a time from the same second could compare as earlier than the start.
    const QDateTime firstStarting = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QProcess first;
    first.start(kRunner, serverArguments(stalling, local));
    QVERIFY(first.waitForStarted());
    // From here on the first run holds the folder and stays stalled in its download.
    QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(local).size(), 1, 10000);

    // While the first run writes, no second run may write into its folder,
    // below it or above it.
    ScriptedFtpServer other;
    other.setListing("-rw-r--r-- 1 ftp ftp 1000000 Jan 01 2024 slow.bin\r\n");
    // This server serves the whole file, so a run against it can finish once the folder is free.
    other.addFile(QStringLiteral("/slow.bin"), QByteArray(1000000, 'o'));
    const QList<QPair<QString, QString>> refused = {
        {local, QStringLiteral("Another run is already mirroring into '%1'.").arg(local)},
        {local + QStringLiteral("/sub"),
         QStringLiteral("Another run is mirroring into '%1', which contains '%1/sub'.").arg(local)},
        {scratch.path(),
         QStringLiteral("Another run is mirroring into '%1', which is inside '%2'.").arg(local, scratch.path())},
    };
    // The refusal names the run holding the folder, and since when it does.
    const QString holder = QStringLiteral(" That run is %1, process %2, since ")
                               .arg(QFileInfo(kRunner).fileName())
                               .arg(first.processId());
    // Each refused folder is the first run's own folder, a folder inside it, or the folder that
    // contains it.
    for (const auto &[folder, message] : refused) {
        const Outcome second = runRunner(serverArguments(other, folder));
        QCOMPARE(second.exitCode, 1);
        const QString line = second.lines.last();
        const QString expectedStart =
            QStringLiteral("result ok=0 stopped=0 downloaded=0 upToDate=0 deleted=0 failed=0 bytes=0 message=%1")
                .arg(message + holder);
        QVERIFY2(line.startsWith(expectedStart) && line.endsWith(QLatin1Char('.')), qPrintable(line));
        // chopped(1) drops the closing '.', and the rest is parsed as local time, matching
        // currentDateTime().
        const QDateTime since = QDateTime::fromString(line.mid(expectedStart.size()).chopped(1),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(since >= firstStarting && since <= QDateTime::currentDateTime(), qPrintable(line));
    }
    // No second run logged in, so each refusal came before connecting.
    QCOMPARE(other.count(QStringLiteral("USER")), 0);

    // A killed run leaves its lock and its temporary file; the next run takes
    // the lock over and clears the leftover.
    const QString leftover = temporaryFiles(local).value(0);
    // SIGKILL gives the run no chance to clean up, so its temporary file and its lock stay behind.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(temporaryFiles(local), QStringList{leftover});
    // The next run uses the complete server and not the stalling one, so it can finish the file.
    const Outcome next = runRunner(serverArguments(other, local));
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(next.lines.contains(
                 QStringLiteral("0 Removed the leftover temporary file %1/%2").arg(local, leftover)),
             qPrintable(next.lines.join(QLatin1Char('\n'))));
    // No other file is left in the folder, hidden ones included: neither the leftover nor a
    // partial copy.
    QCOMPARE(QDir(local).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("slow.bin")});
    QCOMPARE(QFileInfo(local + QStringLiteral("/slow.bin")).size(), qint64(1000000));
}

void TestRunner::exitAfterFtpsRunsIsClean()
{
    // The worker thread is the one that sets up OpenSSL. Its thread-local
    // cleanup is slowed down here and reports its end: a program that does
    // not wait for the thread's very end exits before the report, and its
    // exit-time cleanup races with the thread's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each child gets this variable through its environment; 250 is the delay in milliseconds.
    environment.insert(QStringLiteral("SKERRYPULL_TEST_THREAD_EXIT_DELAY_MS"), QStringLiteral("250"));

    // Rounds are repeated because an exit race shows up only some of the time. 8 rounds of 3
    // processes make 24 runs.
    constexpr int kRounds = 8;
    constexpr int kAtOnce = 3; // more processes than cores: the exits happen under load
    // The scripted server serves one session at a time: one server per process.
    std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
    for (int i = 0; i < kAtOnce; ++i) {
        auto server = std::make_unique<ScriptedFtpServer>();
        server->enableTls();
        server->setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n");
        server->addFile(QStringLiteral("/one.txt"), "hello");
        servers.push_back(std::move(server));
    }
    // The folders outlive their rounds until the test ends. shared_ptr is used because QList needs
    // copyable elements.
    QList<std::shared_ptr<QTemporaryDir>> folders;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < kAtOnce; ++i) {
            folders.append(std::make_shared<QTemporaryDir>());
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environment);
            // Process i always uses server i, so no server ever has two sessions at once.
            process->start(kRunner, serverArguments(*servers[size_t(i)], folders.last()->path()) << QStringLiteral("--tls"));
            processes.push_back(std::move(process));
        }
        for (const auto &process : processes) {
            QVERIFY(process->waitForFinished(60000));
            const QString errors = QString::fromUtf8(process->readAllStandardError());
            const QString output = QString::fromUtf8(process->readAllStandardOutput());
            QVERIFY2(process->exitStatus() == QProcess::NormalExit, qPrintable(errors));
            QVERIFY2(process->exitCode() == 0, qPrintable(output + errors));
            QVERIFY2(output.contains(QStringLiteral("result ok=1 ")), qPrintable(output));
            // A sanitizer or allocator complaint shows up on standard error even when the exit
            // code is 0.
            QVERIFY2(!errors.contains(QStringLiteral("Sanitizer")) && !errors.contains(QStringLiteral("malloc")),
                     qPrintable(errors));
            // The report must be the very last output, so the process waited for the thread's end
            // before exiting.
            QVERIFY2(errors.endsWith(QStringLiteral("worker thread ended\n")), qPrintable(errors));
        }
    }
}

void TestRunner::movedLocalFolderIsRefusedUntilAccepted()
{
    // The listing and the served file match, so a successful run downloads one.txt.
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n");
    server.addFile(QStringLiteral("/one.txt"), "hello");
    QTemporaryDir base;
    const QString mirror = base.path() + QStringLiteral("/mirror");
    const QString other = base.path() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    // kept.txt is not on the server, so a --prune run into other would delete it.
    QFile kept(other + QStringLiteral("/kept.txt"));
    QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
    kept.close();
    // Its memory of the folder lives with its file times, in the data folder.
    const QString data = QStringLiteral("export XDG_DATA_HOME='%1/data'").arg(base.path());
    const QStringList arguments = serverArguments(server, mirror) << QStringLiteral("--prune");

    // The first run creates mirror and records it in the data folder given by the export.
    QCOMPARE(runRunner(arguments, data).exitCode, 0);
    QVERIFY(QDir(mirror).removeRecursively());
    // mirror now is a symbolic link to other, so the same path leads to a different folder.
    QVERIFY(QFile::link(other, mirror));

    const Outcome refused = runRunner(arguments, data);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.lines.last().startsWith(QStringLiteral("result ok=0 stopped=0 downloaded=0 ")),
             qPrintable(refused.lines.last()));
    // The refusal names the folder the link leads to, by its canonical path.
    QVERIFY(refused.lines.last().contains(QFileInfo(other).canonicalFilePath()));
    // The refused run pruned nothing: kept.txt is the only file.
    QCOMPARE(QDir(other).entryList(QDir::Files), QStringList{QStringLiteral("kept.txt")});

    // Once accepted, the run prunes kept.txt and downloads one.txt.
    const Outcome accepted = runRunner(QStringList(arguments) << QStringLiteral("--accept-moved-folder"), data);
    QCOMPARE(accepted.exitCode, 0);
    QCOMPARE(QDir(other).entryList(QDir::Files), QStringList{QStringLiteral("one.txt")});
    // A later run without the flag succeeds, so the acceptance was kept in the data folder.
    QCOMPARE(runRunner(arguments, data).exitCode, 0);
}

void TestRunner::interruptedRunIsResumed_data()
{
    QTest::addColumn<FtpTestServer::Kind>("kind");
    QTest::addColumn<int>("signal");
    // SIGKILL cannot be handled, so the runner cleans nothing up. SIGTERM lets it end its run
    // first, and both must keep the partial download.
    QTest::newRow("killed, vsftpd") << FtpTestServer::Kind::Vsftpd << int(SIGKILL);
    QTest::newRow("killed, proftpd") << FtpTestServer::Kind::Proftpd << int(SIGKILL);
    QTest::newRow("stopped, pyftpdlib") << FtpTestServer::Kind::Pyftpdlib << int(SIGTERM);
}

// A run killed or stopped in the middle of a large file leaves what it
// received; the next run asks the server only for the rest and ends with the
// very file the server has.
void TestRunner::interruptedRunIsResumed()
{
    QFETCH(FtpTestServer::Kind, kind);
    QFETCH(int, signal);
    // 64 MiB is large enough that the run is still downloading when the signal arrives.
    constexpr qint64 kSize = 64 * 1024 * 1024;
    // A fixed UTC time. The leftover's name and the final copy's time must both carry it.
    const QDateTime served(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QTemporaryDir root;
    QVERIFY(writeRandomFile(root.filePath(QStringLiteral("big.bin")), kSize, served));
    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = kind;
    options.rootPath = root.path();
    options.transferLog = true;
    // A server that is not installed or fails to start skips its row instead of failing it.
    if (!server.start(options))
        QSKIP(qPrintable(FtpTestServer::kindName(kind) + QStringLiteral(" did not start: ") + server.errorString()));
    QTemporaryDir local;
    const QStringList arguments{"--host", "127.0.0.1", "--port", QString::number(server.port()), "--user",
                                "anonymous", "--timeout", "20", "--remote", "/", "--local", local.path()};

    // Slow enough to be caught a few MiB in.
    QProcess first;
    // Read as KB/s, the unit of the 200 in limitedRate, 8192 is 8 MiB/s. At that rate 4 MiB arrive
    // after about half a second, and the whole file would take about 8 s.
    first.start(kRunner, QStringList(arguments) << QStringLiteral("--limit-rate") << QStringLiteral("8192"));
    QVERIFY(first.waitForStarted());
    // Reads 0 unless exactly one temporary file exists.
    const auto received = [&local] {
        const QStringList found = temporaryFiles(local.path());
        return found.size() == 1 ? QFileInfo(local.filePath(found.first())).size() : qint64(0);
    };
    // Polls for up to 30 s until at least 4 MiB have been received.
    QTRY_VERIFY_WITH_TIMEOUT(received() >= 4 * 1024 * 1024, 30000);
    ::kill(pid_t(first.processId()), signal);
    QVERIFY(first.waitForFinished(15000));
    // A run stopped by SIGTERM still prints its summary with stopped=1. A killed run prints none,
    // and QProcess reports a crash.
    if (signal == SIGTERM) {
        const QString result = QString::fromUtf8(first.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
        QVERIFY2(result.startsWith(QStringLiteral("result ok=0 stopped=1 ")), qPrintable(result));
    } else {
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    }

    // Kept under a name that says what it began from.
    const QStringList leftovers = temporaryFiles(local.path());
    QCOMPARE(leftovers.size(), 1);
    // PartName reads the name of the file the leftover belongs to, together with the size and time
    // carried in the leftover's name.
    const PartName name(leftovers.first());
    QVERIFY(name.belongsTo(QStringLiteral("big.bin")));
    QCOMPARE(name.size(), kSize);
    QCOMPARE(name.time(), served);
    const qint64 kept = QFileInfo(local.filePath(leftovers.first())).size();
    // The leftover must hold part of the file: more than nothing, less than all of it.
    QVERIFY2(kept > 0 && kept < kSize, qPrintable(QString::number(kept)));
    // Nothing has been written under the real name yet.
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("big.bin"))));

    // The same arguments without --limit-rate, so the rest arrives at full speed.
    const Outcome next = runRunner(arguments);
    QVERIFY2(next.exitCode == 0, qPrintable(next.lines.join(QLatin1Char('\n')) + next.errors));
    QVERIFY2(next.lines.last().startsWith(QStringLiteral("result ok=1 stopped=0 downloaded=1 ")),
             qPrintable(next.lines.last()));
    // The resume line is at level 1 and gives the leftover's size as the offset.
    QVERIFY2(next.lines.contains(QStringLiteral("1 Resuming '/big.bin' at %1 of %2 bytes.").arg(kept).arg(kSize)),
             qPrintable(next.lines.join(QLatin1Char('\n'))));
    // Equal hashes show that the kept part and the rest fit together into the server's file.
    QCOMPARE(sha256Of(local.filePath(QStringLiteral("big.bin"))), sha256Of(root.filePath(QStringLiteral("big.bin"))));
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("big.bin"))).lastModified().toUTC(), served);
    // The leftover was used up, so no temporary file remains. The check after this one polls,
    // since the server may write its transfer log after the run has ended.
    QCOMPARE(temporaryFiles(local.path()), QStringList());
    // The server's own count of the last transfer: only the missing part.
    QTRY_VERIFY2(server.bytesSent(QStringLiteral("big.bin")).endsWith(kSize - kept),
                 qPrintable(QStringLiteral("sent: %1; missing: %2")
                                .arg(listed(server.bytesSent(QStringLiteral("big.bin"))))
                                .arg(kSize - kept)));
}

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
