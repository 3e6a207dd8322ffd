// SFTP from the command line alone, against a real OpenSSH server: a job
// made from an sftp:// address with a key, its test, its runs and its host
// key kept and checked; the one-off mirror with and without verification;
// and the background service running an SFTP job.

#include "clifixture.h"
#include "sshtestserver.h"
#include "treefixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace CliFixture;

namespace {

// Puts the exit code, standard output and error output into one text for failure messages. The
// two-argument arg fills %2 and %3 in a single pass, so a percent sign that the program printed is
// not taken for a placeholder.
QString said(const Outcome &outcome)
{
    return QStringLiteral("exit %1\n--- out\n%2--- errors\n%3").arg(outcome.exitCode).arg(outcome.out, outcome.errors);
}

} // namespace

// Drives the program's command line against one OpenSSH test server. Each test and each data row
// gets a fresh local folder and settings file from init, while the temporary home and the served
// tree last for the whole case.
class TestSftpCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the case, so the served files are written only here. Their fixed times let the
    // copies be compared time and all. The 300 KiB file sits in a folder whose name has a space,
    // and it is the bulk that the rate limit test times; the accented name checks non-ASCII paths.
    void initTestCase();
    // Runs before every test and every data row. The numbered settings file, such as
    // settings-3.conf for the third, makes each one start without jobs. Removing .ssh keeps a
    // known_hosts written by one mirrorOnce row from vouching for the server in the next row.
    void init();
    // Stops the server, so the next init starts it again with the key named first, even after a
    // test switched to the second key.
    void cleanup();
    void jobOverSftpKeepsItsHostKey();
    void mirrorOnce_data();
    void mirrorOnce();
    void serviceRunsSftpJobs();
    void rateLimitCoversEverySession();
    void keyWithPassphrase_data();
    void keyWithPassphrase();

private:
    // Gives paths inside the temporary folder that the program is handed as HOME.
    QString path(const QString &relative) const { return m_home.filePath(relative); }
    // Builds an address with the server's user, the loopback host and the port, followed directly
    // by the served root as its path.
    QString address() const;
    // Runs the program with the test's settings file and no SSH agent.
    Outcome cli(const QStringList &arguments);
    // A failed QVERIFY here returns only from this helper. The calling test carries on with the
    // failure recorded.
    void writeKnownHosts(const QByteArray &lines);

    // Shared by all tests: prepared once, started in init and stopped in cleanup.
    SshTestServer m_server;
    QTemporaryDir m_home;
    // Replaced in each init, which deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_local;
    QString m_settings;
    // Incremented by init, so tests and data rows are numbered from 1.
    int m_testNumber = 0;
};

void TestSftpCommandLine::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY2(m_server.prepare(), qPrintable(m_server.errorString()));
    const QString served = m_server.servedRoot();
    QVERIFY(TreeFixture::writeFile(served + "/a.txt", "alpha\n", TreeFixture::fixedTime(1)));
    QVERIFY(TreeFixture::writeFile(served + "/sub dir/b.bin", QByteArray(300 * 1024, 'b'), TreeFixture::fixedTime(2)));
    QVERIFY(TreeFixture::writeFile(served + "/sub dir/\u00e9t\u00e9.txt", "summer\n", TreeFixture::fixedTime(3)));
}

void TestSftpCommandLine::init()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    m_settings = path(QStringLiteral("settings-%1.conf").arg(++m_testNumber));
    QDir(path(".ssh")).removeRecursively();
}

void TestSftpCommandLine::cleanup()
{
    m_server.stop();
}

QString TestSftpCommandLine::address() const
{
    return QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(m_server.user()).arg(m_server.port()).arg(m_server.servedRoot());
}

Outcome TestSftpCommandLine::cli(const QStringList &arguments)
{
    Setup setup;
    // The user's own known_hosts and agent are not the test's.
    setup.environment = {QStringLiteral("HOME=") + m_home.path(),
                         QStringLiteral("XDG_CONFIG_HOME=") + path("config"),
                         QStringLiteral("XDG_DATA_HOME=") + path("data"),
                         QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"),
                         QStringLiteral("SSH_AUTH_SOCK")};
    // Settings always come from this test's own file, given ahead of the subcommand's arguments.
    return run(QStringList{"--config", m_settings} + arguments, setup);
}

void TestSftpCommandLine::writeKnownHosts(const QByteArray &lines)
{
    QVERIFY(QDir().mkpath(path(".ssh")));
    QFile file(path(".ssh/known_hosts"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(lines) == lines.size());
}

void TestSftpCommandLine::jobOverSftpKeepsItsHostKey()
{
    const QString local = m_local->path();
    // Adds a job with key login and a schedule. The protocol, port and key file must be worked out
    // from the address and options, as the JSON below checks.
    const Outcome added = cli({"job", "add", "Keys", "--url", address(), "--key", m_server.clientKeyFile(), "--local",
                               local, "--schedule", "every 15m"});
    QVERIFY2(added.exitCode == 0, qPrintable(said(added)));
    const Outcome shown = cli({"--json", "job", "show", "Keys"});
    QVERIFY2(shown.exitCode == 0, qPrintable(said(shown)));
    // Standard output must be a JSON object. If it is not, fromJson gives an empty object and the
    // comparisons fail on missing fields.
    const QJsonObject job = QJsonDocument::fromJson(shown.out.toUtf8()).object();
    QCOMPARE(job.value("protocol").toString(), QStringLiteral("sftp"));
    QCOMPARE(job.value("port").toInt(), int(m_server.port()));
    QCOMPARE(job.value("keyFile").toString(), m_server.clientKeyFile());

    // A test logs in with the key and says so; it keeps nothing.
    const QByteArray settingsBefore = hashOf(m_settings);
    const Outcome tested = cli({"test", "Keys"});
    QVERIFY2(tested.exitCode == 0, qPrintable(said(tested)));
    QVERIFY2(tested.out.contains("Connected over SFTP. Logged in with the key file"), qPrintable(said(tested)));
    // The hash is the same before and after, so the test wrote no host key or anything else to the
    // settings.
    QCOMPARE(hashOf(m_settings), settingsBefore);
    QVERIFY(QDir(local).isEmpty());

    // The first run trusts the key presented and keeps its fingerprint.
    const Outcome first = cli({"run", "Keys"});
    QVERIFY2(first.exitCode == 0, qPrintable(said(first)));
    // An empty list of differences means the local folder matches the served tree.
    QCOMPARE(TreeFixture::differences(m_server.servedRoot(), local), QStringList());
    const QString firstKey = m_server.hostKeyOpenSsh(QStringLiteral("first"));
    // The spaces after the label are part of the expected text in job show's aligned output.
    QVERIFY2(cli({"job", "show", "Keys"}).out.contains("Host key:        " + firstKey), qPrintable(firstKey));

    // Another key on the same address fails before any login, naming both
    // fingerprints and the way to forget the old one.
    QVERIFY2(m_server.start(QStringLiteral("second")), qPrintable(m_server.errorString()));
    const QString secondKey = m_server.hostKeyOpenSsh(QStringLiteral("second"));
    const Outcome changed = cli({"run", "Keys"});
    // Exit code 1 is the failure code throughout these tests.
    QCOMPARE(changed.exitCode, 1);
    for (const QString &part : {firstKey, secondKey, QStringLiteral("--forget-fingerprint")})
        QVERIFY2(changed.errors.contains(part), qPrintable(said(changed)));
    // The server log has no authentication request, so the client stopped after the key exchange.
    QVERIFY2(!m_server.log().contains("userauth-request"), m_server.log().constData());

    // Pinned by hand, in OpenSSH's form: the wrong one fails, the right one runs.
    QCOMPARE(cli({"job", "edit", "Keys", "--fingerprint", firstKey}).exitCode, 0);
    // The pin names the first key while the server shows the second, so this run fails.
    QCOMPARE(cli({"run", "Keys"}).exitCode, 1);
    QCOMPARE(cli({"job", "edit", "Keys", "--fingerprint", secondKey}).exitCode, 0);
    const Outcome pinned = cli({"run", "Keys"});
    QVERIFY2(pinned.exitCode == 0, qPrintable(said(pinned)));

    // Forgotten, the next run trusts the key it meets.
    QCOMPARE(cli({"job", "edit", "Keys", "--forget-fingerprint"}).exitCode, 0);
    // Once the fingerprint is forgotten, no SHA256: value is left in the job's output.
    QVERIFY2(!cli({"job", "show", "Keys"}).out.contains("SHA256:"), "forgotten");
    QCOMPARE(cli({"run", "Keys"}).exitCode, 0);
    QVERIFY(cli({"job", "show", "Keys"}).out.contains("Host key:        " + secondKey));
}

void TestSftpCommandLine::mirrorOnce_data()
{
    // trust holds extra command-line options. said is a text expected in the output or errors, and
    // it is left unchecked when empty.
    QTest::addColumn<QStringList>("trust");
    QTest::addColumn<bool>("listedInKnownHosts");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("said");

    // A placeholder that mirrorOnce replaces with the server's real fingerprint.
    const QString fingerprint = QStringLiteral("{fingerprint}");
    QTest::newRow("first use") << QStringList() << false << true << "Trusting the server's";
    QTest::newRow("--verify, not in known_hosts") << QStringList{"--verify"} << false << false
                                                  << "not in known_hosts";
    QTest::newRow("--verify, in known_hosts") << QStringList{"--verify"} << true << true << "";
    QTest::newRow("--fingerprint right") << QStringList{"--fingerprint", fingerprint} << false << true << "";
    // The 43 base64 characters after SHA256: match the length of an OpenSSH SHA-256 fingerprint,
    // so this one is well formed but wrong.
    QTest::newRow("--fingerprint wrong")
        << QStringList{"--fingerprint", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"} << false << false
        << "does not match the stored one";
}

void TestSftpCommandLine::mirrorOnce()
{
    QFETCH(QStringList, trust);
    QFETCH(bool, listedInKnownHosts);
    QFETCH(bool, succeeds);
    QFETCH(QString, said);
    trust.replaceInStrings(QStringLiteral("{fingerprint}"), m_server.hostKeyOpenSsh());
    // Writes the line for the server's key into the temporary home's known_hosts.
    if (listedInKnownHosts)
        writeKnownHosts(m_server.knownHostsLine());

    // The target folder does not exist yet. On failure, its a.txt must not appear.
    const QString local = m_local->path() + "/copy";
    const Outcome outcome = cli(QStringList{"mirror", address(), local, "--key", m_server.clientKeyFile()} + trust);
    // ::said reaches the namespace helper, which the local QString said hides.
    QVERIFY2(outcome.exitCode == (succeeds ? 0 : 1), qPrintable(::said(outcome)));
    // Searches the output and the errors together.
    QVERIFY2(said.isEmpty() || QString(outcome.out + outcome.errors).contains(said), qPrintable(::said(outcome)));
    if (succeeds)
        QCOMPARE(TreeFixture::differences(m_server.servedRoot(), local), QStringList());
    else
        QVERIFY(!QFileInfo::exists(local + "/a.txt"));
    // Nothing is stored by a one-off mirror.
    QVERIFY(!QFileInfo::exists(m_settings));
}

void TestSftpCommandLine::serviceRunsSftpJobs()
{
    const QString local = m_local->path();
    const Outcome added = cli({"job", "add", "Served", "--url", address(), "--key", m_server.clientKeyFile(),
                               "--local", local, "--schedule", "every 15m"});
    QVERIFY2(added.exitCode == 0, qPrintable(said(added)));

    // A job that has never run is due as soon as the schedules run.
    QProcess service;
    // Builds the same environment that cli builds, but set on a QProcess, because the service
    // keeps running until it is signalled.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", m_home.path());
    environment.insert("XDG_CONFIG_HOME", path("config"));
    environment.insert("XDG_DATA_HOME", path("data"));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    environment.remove("SSH_AUTH_SOCK");
    service.setProcessEnvironment(environment);
    service.start(program(), {"--config", m_settings, "daemon"});
    QVERIFY(service.waitForStarted());
    QString seen;
    // Waits up to 60 s for the job's completion line. seen collects the output for the failure
    // message.
    const bool completed = waitForLine(service, QStringLiteral("INFO: [Served] Complete"), seen, 60000);
    ::kill(pid_t(service.processId()), SIGTERM);
    QVERIFY(service.waitForFinished(10000));
    QVERIFY2(completed, qPrintable(seen));
    QCOMPARE(TreeFixture::differences(m_server.servedRoot(), local), QStringList());
    // The host key here was stored by the service, not by a cli run.
    QVERIFY2(cli({"job", "show", "Served"}).out.contains("Host key:        " + m_server.hostKeyOpenSsh()),
             "the service keeps the host key it trusted");
}

// About 300 KB at 100 KB/s over four sessions take about three seconds: the
// limit holds over all of them together (a short burst allowed at the start).
void TestSftpCommandLine::rateLimitCoversEverySession()
{
    const QString local = m_local->path() + "/limited";
    QElapsedTimer timer;
    timer.start();
    // Runs four parallel sessions under a limit of 100 given to the program's rate option.
    const Outcome outcome = cli({"mirror", address(), local, "--key", m_server.clientKeyFile(), "--parallel", "4",
                                 "--limit-rate", "100"});
    const qint64 elapsedMs = timer.elapsed();
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    // 2200 ms is below the roughly three seconds that the limit gives for about 300 KB, which
    // leaves room for the burst at the start.
    QVERIFY2(elapsedMs >= 2200, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(TreeFixture::differences(m_server.servedRoot(), local), QStringList());
}

void TestSftpCommandLine::keyWithPassphrase_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("its passphrase") << QByteArray("open sesame") << true;
    QTest::newRow("another passphrase") << QByteArray("open barley") << false;
}

// A key kept under a passphrase: the job's password is the passphrase, read
// here from a password file as on a server without a keyring.
void TestSftpCommandLine::keyWithPassphrase()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, succeeds);
    // Each row numbers its own copy of the key. The remove deletes a copy that an earlier run left
    // behind.
    const QString key = path(QStringLiteral("locked-key-%1").arg(m_testNumber));
    QFile::remove(key);
    QVERIFY(QFile::copy(m_server.clientKeyFile(), key));
    // OpenSSH tools refuse a private key that others can read.
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    QProcess keygen;
    // -P gives the current passphrase, which is empty, and -N the new one. -f names the key file,
    // which is rewritten in place.
    keygen.start(QStringLiteral("ssh-keygen"), {"-q", "-p", "-P", "", "-N", "open sesame", "-f", key});
    QVERIFY(keygen.waitForFinished(20000));
    QCOMPARE(keygen.exitCode(), 0);
    const QString passwordFile = path(QStringLiteral("passphrase-%1").arg(m_testNumber));
    QFile secret(passwordFile);
    QVERIFY(secret.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first row shows that the trailing newline is not taken as part of the passphrase.
    QVERIFY(secret.write(password + '\n') > 0);
    secret.close();
    QVERIFY(QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner));

    const QString local = m_local->path();
    const Outcome added = cli({"job", "add", "Locked", "--url", address(), "--key", key, "--password-file",
                               passwordFile, "--local", local});
    QVERIFY2(added.exitCode == 0, qPrintable(said(added)));
    const Outcome ran = cli({"run", "Locked"});
    QVERIFY2(ran.exitCode == (succeeds ? 0 : 1), qPrintable(said(ran)));
    if (succeeds) {
        QCOMPARE(TreeFixture::differences(m_server.servedRoot(), local), QStringList());
    } else {
        // The wrong passphrase gives this exact message, which names the key file.
        QVERIFY2(ran.errors.contains(QStringLiteral("the key file %1: cannot be read, or the password is not its "
                                                    "passphrase").arg(key)),
                 qPrintable(said(ran)));
        // Nothing is downloaded when the key cannot be opened.
        QVERIFY(QDir(local).isEmpty());
    }
}

// Builds main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestSftpCommandLine)
#include "tst_sftpcommandline.moc"
