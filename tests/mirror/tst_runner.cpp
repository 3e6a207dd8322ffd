#include "scriptedftpserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString kRunner = QStringLiteral(SKERRYPULL_RUNNER);

struct Outcome
{
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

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
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QStringList serverArguments(const ScriptedFtpServer &server, const QString &local)
{
    return {QStringLiteral("--host"), server.host(), QStringLiteral("--port"), QString::number(server.port()),
            QStringLiteral("--user"), QStringLiteral("anonymous"), QStringLiteral("--timeout"), QStringLiteral("5"),
            QStringLiteral("--remote"), QStringLiteral("/"), QStringLiteral("--local"), local};
}

} // namespace

class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void usageErrors_data();
    void usageErrors();
    void runPrintsLogAndResult();
    void connectionTest();
    void stopSignalEndsTheRunCleanly();
    void writeFailureKeepsTheOldCopy();
};

void TestRunner::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("no remote") << QStringList{"--host", "h", "--local", "/tmp/x"};
    QTest::newRow("bad mode") << QStringList{"--host", "h", "--remote", "/", "--local", "/tmp/x", "--mode", "all"};
    QTest::newRow("bad port") << QStringList{"--host", "h", "--port", "70000", "--remote", "/", "--local", "/x"};
    QTest::newRow("unknown option") << QStringList{"--host", "h", "--remote", "/", "--local", "/x", "--fast"};
}

void TestRunner::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Outcome outcome = runRunner(arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY(outcome.errors.contains(QStringLiteral("usage: skerrypull-run")));
    QVERIFY(outcome.lines.isEmpty());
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
    QCOMPARE(outcome.lines.first(), QStringLiteral("0 Mirroring ftp://127.0.0.1/ -> %1").arg(local.path()));
    QVERIFY(outcome.lines.contains(QStringLiteral("0 Downloading /one.txt (new)")));
    QVERIFY(outcome.lines.contains(QStringLiteral("3 Excluded: skip.tmp")));
    QVERIFY(outcome.lines.contains(QStringLiteral("3 > PASS ********")));
    QCOMPARE(outcome.lines.last(),
             QStringLiteral("result ok=1 stopped=0 downloaded=1 upToDate=0 deleted=0 failed=0 bytes=5 message="));

    // Without --verbose no protocol line is printed.
    const Outcome quiet = runRunner(serverArguments(server, local.path())
                                    << QStringLiteral("--exclude") << QStringLiteral("*.tmp"));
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
    QStringList arguments = serverArguments(server, local.path() + QStringLiteral("/never"));
    arguments << QStringLiteral("--test");
    const Outcome outcome = runRunner(arguments);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.lines.last(), QStringLiteral("test ok=1 message=Connected. '/' contains 1 item(s). Listing mode: LIST."));
    QVERIFY(!QFileInfo::exists(local.path() + QStringLiteral("/never")));
}

void TestRunner::stopSignalEndsTheRunCleanly()
{
    ScriptedFtpServer server;
    server.setListing("-rw-r--r-- 1 ftp ftp 1000000 Jan 01 2024 slow.bin\r\n");
    server.on(QStringLiteral("RETR"), [](const QString &) {
        ScriptedReply reply("150 Opening data connection.\r\n");
        ScriptedTransfer transfer;
        transfer.payload = QByteArray(1000000, 's');
        transfer.pauseAt = 1000;
        transfer.then = ScriptedTransfer::Then::KeepDataOpen;
        reply.transfer = transfer;
        return reply;
    });
    QTemporaryDir local;
    QProcess process;
    process.start(kRunner, serverArguments(server, local.path()));
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(local.path() + QStringLiteral("/slow.bin.part")), 10000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.last().startsWith(QStringLiteral("result ok=0 stopped=1 ")), qPrintable(lines.last()));
    QVERIFY(lines.last().endsWith(QStringLiteral(" message=Stopped at your request.")));
    QVERIFY(!QFileInfo::exists(local.path() + QStringLiteral("/slow.bin.part")));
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
    const QString part = local.path() + QStringLiteral("/large.bin.part");
    const QString failed = outcome.lines.filter(QStringLiteral("2 Failed: /large.bin (")).value(0);
    QVERIFY2(failed.startsWith(QStringLiteral("2 Failed: /large.bin (Cannot write to '%1': ").arg(part)),
             qPrintable(outcome.lines.join(QLatin1Char('\n'))));
    QFile old(local.path() + QStringLiteral("/large.bin"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old copy"));
    QVERIFY(!QFileInfo::exists(part));
}

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
