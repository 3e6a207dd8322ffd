// Setting up and keeping jobs from the command line alone, as on a server
// without a desktop: jobs made, changed and removed by commands, passwords
// given without a keyring, settings files that commands which only read
// never write, set-ups that cannot work, and output fit for scripts and cron.

#include "clifixture.h"
#include "ftptestserver.h"
#include "scopedenvironmentvariable.h"
#include "testcertificate.h"
#include "treefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace CliFixture;

namespace {

// Joins the temporary folder and a relative name with one slash, without creating anything. For
// example, path(m_home, "data") gives the folder path followed by "/data", which is then used as
// an environment value.
QString path(const QTemporaryDir &dir, const QString &relative)
{
    return dir.path() + QLatin1Char('/') + relative;
}

// Creates or truncates the file and writes every byte. It returns false if the open fails or the
// write comes up short, so the caller's QVERIFY stops the test before any command reads a partial
// file.
bool writeBytes(const QString &file, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return false;
    out.close();
    // A default-constructed Permissions means none were asked for, so the file keeps the mode it
    // was created with and the result is true. Otherwise setPermissions decides the result.
    // Because of this rule, a mode with no bits at all cannot be requested here, and
    // badSetUpsAreRefused calls QFile::setPermissions itself.
    return permissions == QFile::Permissions() || out.setPermissions(permissions);
}

// Each line of the output as a JSON object; an empty list when a line is not one.
QList<QJsonObject> jsonLines(const QString &out)
{
    // Lines are parsed one by one. Empty lines are skipped, so a trailing newline does not count
    // as a failed line.
    QList<QJsonObject> objects;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        // A single line that is not a JSON object, such as a log line or a JSON array, drops every
        // object parsed so far. Size checks then see 0 rather than a partial list, which is why
        // merged output must be filtered before it comes here.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        objects.append(document.object());
    }
    return objects;
}

// Builds the message QVERIFY2 prints on failure: exit code, standard output and standard error.
// The two-argument arg fills %2 and %3 in one pass, so a "%3" printed by the program is never
// replaced. No newline is added before the dashes, so each stream's own last newline separates
// them.
QString said(const Outcome &outcome)
{
    return QStringLiteral("exit %1\n--- out\n%2--- errors\n%3").arg(outcome.exitCode).arg(outcome.out, outcome.errors);
}

// Every server in this file is of the same kind and serves the same folder. They differ only in
// TLS and login. Empty user and password strings are handed on as they are, and FtpTestServer
// decides what they mean.
bool startServer(FtpTestServer &server, const QString &root, bool tls, const QString &user = QString(),
                 const QString &password = QString())
{
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = root;
    options.tls = tls;
    options.user = user;
    options.password = password;
    return CliFixture::startServer(server, options);
}

} // namespace

// Each slot drives the command-line program as separate processes against its own settings file,
// while three FTP servers, started once, serve one shared tree. initTestCase moves HOME and the
// XDG folders into a temporary folder and makes the session bus unreachable before any command
// runs. init then gives every test function and every data row a fresh settings path, so no test
// sees jobs left by another.
class TestCliSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void setsUpJobsFromNothing();
    void jobOptionsAreChecked_data();
    void jobOptionsAreChecked();
    void passwordsWithoutADesktop();
    void readOnlyCommandsLeaveTheFileAlone_data();
    void readOnlyCommandsLeaveTheFileAlone();
    void badSetUpsAreRefused_data();
    void badSetUpsAreRefused();
    void outputForScriptsAndCron();
    void hookAfterRuns();
    void mirrorOnceWithoutAJob();
    void aBusyFolderNamesTheRunHoldingIt();
    void stoppedRunCountsTheFileLeftUndone_data();
    void stoppedRunCountsTheFileLeftUndone();

private:
    // Writes the four files every server serves, each with a set modification time.
    void makeServedTree();
    // Adds a job by command and fails the test when it is refused.
    void addJob(const QStringList &arguments);
    // The result holds no id, so readOnlyCommandsLeaveTheFileAlone can check that the ids given to
    // such a job stay stable without being written back.
    QString handWrittenJob(const QString &local) const;

    // Holds HOME, the XDG folders, the numbered settings files, the password files and every local
    // target folder.
    QTemporaryDir m_home;
    // The one tree behind all three servers, so a job on any server can be compared with the same
    // folder.
    QTemporaryDir m_served;
    // Plain FTP without a login.
    FtpTestServer m_anonymous;
    // Plain FTP with the login tester and the password checked by every password test.
    FtpTestServer m_withUser;
    // TLS with anonymous login; jobs pin it with TestCertificate's SHA-256 fingerprint.
    FtpTestServer m_secure;
    // The overrides are kept as members so they stay in force for every slot, not just for
    // initTestCase.
    std::unique_ptr<ScopedEnvironmentVariable> m_homeVariable;
    std::unique_ptr<ScopedEnvironmentVariable> m_dataHome;
    std::unique_ptr<ScopedEnvironmentVariable> m_configHome;
    std::unique_ptr<ScopedEnvironmentVariable> m_bus;
    // Set by init before each test function and each data row. It names a file that is not created
    // there, so a test can check that a refused command left no file behind.
    QString m_settings;
    // Incremented before use, so the first settings file is settings-1.conf.
    int m_testNumber = 0;
};

void TestCliSetup::initTestCase()
{
    // A failure here stops the whole run, since every later path is built from these folders.
    QVERIFY(m_home.isValid());
    QVERIFY(m_served.isValid());
    // Everything the program keeps stays in the test's folder; no keyring
    // answers, as on a server without a desktop.
    m_homeVariable = std::make_unique<ScopedEnvironmentVariable>("HOME", QFile::encodeName(m_home.path()));
    // The data and config folders are named but not created; the program under test has to cope
    // with them being absent.
    m_dataHome = std::make_unique<ScopedEnvironmentVariable>("XDG_DATA_HOME", QFile::encodeName(path(m_home, "data")));
    m_configHome =
        std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME", QFile::encodeName(path(m_home, "config")));
    // With no bus to reach, no keyring can answer, so every password must come from the command
    // line, a file or a command.
    m_bus = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS",
                                                        ScopedEnvironmentVariable::unreachableBusAddress());
    makeServedTree();
    QVERIFY(startServer(m_anonymous, m_served.path(), false));
    // The password holds ';', the separator of the hand-written excludes list, and '#'. Each way
    // of giving it must therefore pass it through unchanged for the login to succeed.
    QVERIFY(startServer(m_withUser, m_served.path(), false, QStringLiteral("tester"), QStringLiteral("s3cret;#x")));
    QVERIFY(startServer(m_secure, m_served.path(), true));
}

void TestCliSetup::init()
{
    // For example, the third test function or data row to run gets settings-3.conf, and names are
    // never reused within one run.
    m_settings = path(m_home, QStringLiteral("settings-%1.conf").arg(++m_testNumber));
}

void TestCliSetup::makeServedTree()
{
    using TreeFixture::fixedTime;
    using TreeFixture::writeFile;
    QVERIFY(writeFile(path(m_served, "one/a.txt"), "alpha\n", fixedTime(1)));
    // 20 KiB under a subfolder, the file that "--exclude *.bin" later keeps out.
    QVERIFY(writeFile(path(m_served, "one/sub/b.bin"), QByteArray(20 * 1024, 'b'), fixedTime(2)));
    QVERIFY(writeFile(path(m_served, "two/c.txt"), "charlie\n", fixedTime(3)));
    // 2 MiB, large enough that a run started with "--limit-rate 256" is still inside this file
    // when the busy-folder and stop tests act on it.
    QVERIFY(writeFile(path(m_served, "slow/big.bin"), QByteArray(2 * 1024 * 1024, 's'), fixedTime(4)));
    FtpTestServer::makeWorldReadable(m_served.path());
}

void TestCliSetup::addJob(const QStringList &arguments)
{
    // The settings path comes from init, so jobs added by one test land only in that test's file.
    const Outcome outcome = run(QStringList{"--config", m_settings, "job", "add"} + arguments);
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
}

// A job as a person writes it: no id, comments, readable values, an
// unquoted list of excludes.
QString TestCliSetup::handWrittenJob(const QString &local) const
{
    // Uses the array form of the settings, with size followed by indexed keys; each "\\" in the
    // literal is one backslash in the file. %1 takes the port and %2 the local folder, which for
    // the Latin-1 rows ends in a non-ASCII character.
    return QStringLiteral("; mirrors of the public folder\n"
                          "[jobs]\n"
                          "size=1\n"
                          "1\\name=Public\n"
                          "1\\host=127.0.0.1\n"
                          "1\\port=%1\n"
                          "1\\user=anonymous\n"
                          "1\\remoteDir=/one\n"
                          "1\\localDir=%2\n"
                          "1\\enabled=yes\n"
                          "1\\syncMode=new-and-changed\n"
                          "1\\excludes=*.tmp;.hidden\n")
        .arg(m_anonymous.port())
        .arg(local);
}

// From an empty folder to two scheduled jobs, their runs and history, an
// edit and a removal, with no line of the settings written by hand.
void TestCliSetup::setsUpJobsFromNothing()
{
    // Mode 600, with a trailing newline that must not become part of the password.
    const QString passwordFile = path(m_home, "ftp-password");
    QVERIFY(writeBytes(passwordFile, "s3cret;#x\n", QFile::ReadOwner | QFile::WriteOwner));
    const QString plainLocal = path(m_home, "setup-plain");
    const QString secureLocal = path(m_home, "setup-secure");
    // The user is given inside the URL; the list below shows the URL without "tester@", so the
    // user is kept apart from it.
    addJob({"Plain", "--url", QStringLiteral("ftp://tester@127.0.0.1:%1/one").arg(m_withUser.port()), "--local",
            plainLocal, "--password-file", passwordFile, "--schedule", "every 15m"});
    // Disabled from the start, yet naming it in "run" below still mirrors it with exit status 0.
    addJob({"Secure", "--url", QStringLiteral("ftps://127.0.0.1:%1/two").arg(m_secure.port()), "--user", "anonymous",
            "--local", secureLocal, "--fingerprint", TestCertificate::instance().sha256(), "--schedule",
            "mon-fri 08:00,12:30", "--disable"});
    // The file holds passwords' sources: its owner's alone.
    QCOMPARE(QFileInfo(m_settings).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // With --json, list prints one object per line, in the order the jobs were added.
    Outcome outcome = run({"--config", m_settings, "--json", "list"});
    QCOMPARE(outcome.exitCode, 0);
    QList<QJsonObject> jobs = jsonLines(outcome.out);
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(0).value("name").toString(), QStringLiteral("Plain"));
    QCOMPARE(jobs.at(0).value("password").toString(), QStringLiteral("file"));
    QCOMPARE(jobs.at(0).value("schedule").toString(), QStringLiteral("every 15m"));
    QCOMPARE(jobs.at(0).value("url").toString(), QStringLiteral("ftp://127.0.0.1:%1/one").arg(m_withUser.port()));
    QCOMPARE(jobs.at(1).value("enabled").toBool(), false);
    QCOMPARE(jobs.at(1).value("protocol").toString(), QStringLiteral("ftps"));
    QCOMPARE(jobs.at(1).value("schedule").toString(), QStringLiteral("mon-fri 08:00,12:30"));
    QCOMPARE(jobs.at(1).value("fingerprint").toString(), TestCertificate::instance().sha256());

    // Both jobs are named in one command; the exit status is 0 only when each run succeeded.
    outcome = run({"--config", m_settings, "run", "Plain", "Secure"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    QVERIFY(TreeFixture::differences(path(m_served, "one"), plainLocal).isEmpty());
    QVERIFY(TreeFixture::differences(path(m_served, "two"), secureLocal).isEmpty());

    // "plain" in lower case finds "Plain": job names match without regard to case, which is also
    // why adding "PLAIN" below is refused.
    outcome = run({"--config", m_settings, "job", "edit", "plain", "--exclude", "*.bin", "--parallel", "2"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    outcome = run({"--config", m_settings, "--json", "job", "show", "Plain"});
    QCOMPARE(outcome.exitCode, 0);
    const QList<QJsonObject> shown = jsonLines(outcome.out);
    QCOMPARE(shown.size(), 1);
    // The given exclude replaces the list rather than adding to it.
    QCOMPARE(shown.first().value("excludes").toArray(), QJsonArray{"*.bin"});
    QCOMPARE(shown.first().value("parallel").toInt(), 2);
    // Only what was given changed.
    QCOMPARE(shown.first().value("schedule").toString(), QStringLiteral("every 15m"));
    QCOMPARE(shown.first().value("passwordFile").toString(), passwordFile);

    outcome = run({"--config", m_settings, "--json", "history"});
    QCOMPARE(outcome.exitCode, 0);
    const QList<QJsonObject> runs = jsonLines(outcome.out);
    // One history entry for each of the two runs above.
    QCOMPARE(runs.size(), 2);
    for (const QJsonObject &past : runs) {
        QCOMPARE(past.value("outcome").toString(), QStringLiteral("ok"));
        QVERIFY(past.value("downloaded").toInt() > 0);
        QVERIFY(!past.value("finished").toString().isEmpty());
    }

    outcome = run({"--config", m_settings, "job", "remove", "Secure"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    jobs = jsonLines(run({"--config", m_settings, "--json", "list"}).out);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.first().value("name").toString(), QStringLiteral("Plain"));
    // Unknown jobs and names taken are usage errors.
    QCOMPARE(run({"--config", m_settings, "job", "remove", "Secure"}).exitCode, 2);
    QCOMPARE(run({"--config", m_settings, "job", "add", "PLAIN", "--url", "ftp://h/", "--local", plainLocal}).exitCode, 2);
}

void TestCliSetup::jobOptionsAreChecked_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected"); // the option named in the error

    // Never created; every row must be refused before anything touches it.
    const QString local = QDir::tempPath() + QStringLiteral("/skerrypull-never-made");
    QTest::newRow("no server") << QStringList{"--local", local} << "--url";
    QTest::newRow("no local folder") << QStringList{"--url", "ftp://h/"} << "--local";
    QTest::newRow("other scheme") << QStringList{"--url", "http://h/", "--local", local} << "--url";
    // 70000 lies beyond the largest TCP port, 65535.
    QTest::newRow("port out of range") << QStringList{"--url", "ftp://h/", "--port", "70000", "--local", local} << "--port";
    QTest::newRow("unknown mode") << QStringList{"--url", "ftp://h/", "--local", local, "--mode", "sideways"} << "--mode";
    QTest::newRow("too many connections") << QStringList{"--url", "ftp://h/", "--local", local, "--parallel", "9"}
                                          << "--parallel";
    QTest::newRow("schedule in other words") << QStringList{"--url", "ftp://h/", "--local", local, "--schedule", "whenever"}
                                             << "--schedule";
    QTest::newRow("pattern with separator") << QStringList{"--url", "ftp://h/", "--local", local, "--exclude", "a;b"}
                                            << "--exclude";
    // A folder under /proc is refused as a local target.
    QTest::newRow("system area") << QStringList{"--url", "ftp://h/", "--local", "/proc/mirror"} << "--local";
    QTest::newRow("not a fingerprint") << QStringList{"--url", "ftps://h/", "--local", local, "--fingerprint", "abc"}
                                       << "--fingerprint";
    QTest::newRow("missing password file")
        << QStringList{"--url", "ftp://h/", "--local", local, "--password-file", "/nonexistent/pw"} << "--password-file";
    // An option the job add command does not take must be named, not silently ignored.
    QTest::newRow("option of another command") << QStringList{"--url", "ftp://h/", "--local", local, "--verify"}
                                               << "--verify";
}

// The window's rules, each refusal naming the option; nothing is stored.
void TestCliSetup::jobOptionsAreChecked()
{
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    // Every row adds a job named "Checked" to an empty settings path, so any write at all would
    // create the file.
    const Outcome outcome = run(QStringList{"--config", m_settings, "job", "add", "Checked"} + options);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.errors.contains(expected), qPrintable(said(outcome)));
    QVERIFY(outcome.out.isEmpty());
    // No file means a refused add writes nothing, not even a partial job.
    QVERIFY(!QFileInfo::exists(m_settings));
}

// A password typed at a prompt, read from a private file, or a command's
// output; a file others can read is refused.
void TestCliSetup::passwordsWithoutADesktop()
{
    const QString url = QStringLiteral("ftp://tester@127.0.0.1:%1/two").arg(m_withUser.port());
    const QString local = path(m_home, "passwords");
    // The input is fed to the program's standard input, standing in for the prompt's answer.
    Setup typed;
    typed.input = "s3cret;#x\n";
    Outcome outcome = run({"--config", m_settings, "job", "add", "Typed", "--url", url, "--local", local, "--ask-password"},
                          typed);
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    outcome = run({"--config", m_settings, "run", "Typed"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));

    const QString open = path(m_home, "open-password");
    // The ReadOther bit alone makes the file readable by others. The error has to name both the
    // option and the mode 600 that it expects.
    QVERIFY(writeBytes(open, "s3cret;#x\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    outcome = run({"--config", m_settings, "job", "edit", "Typed", "--password-file", open});
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.errors.contains("--password-file") && outcome.errors.contains("600"), qPrintable(said(outcome)));

    // The command prints the password, a newline and "rest". The run succeeding shows that only
    // the first line is taken as the password.
    outcome = run({"--config", m_settings, "job", "edit", "Typed", "--password-command", "printf 's3cret;#x\\nrest'"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    // Emptying the target makes the next run log in and download again, so success proves the
    // command's password worked.
    QVERIFY(QDir(local).removeRecursively());
    outcome = run({"--config", m_settings, "run", "Typed"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    QVERIFY(TreeFixture::differences(path(m_served, "two"), local).isEmpty());

    // A command that fails: the run fails and says why.
    outcome = run({"--config", m_settings, "job", "edit", "Typed", "--password-command", "echo vault sealed >&2; exit 3"});
    QCOMPARE(outcome.exitCode, 0);
    outcome = run({"--config", m_settings, "run", "Typed"});
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.errors.contains("vault sealed"), qPrintable(said(outcome)));

    // A job brought from a desktop, its password in a keyring that is not
    // here: the run says how to give it one, and then it runs.
    const QString copied = path(m_home, "copied.conf");
    const QString copiedLocal = path(m_home, "copied");
    // passwordInKeyring is true while no keyring can answer, so the run cannot get a password on
    // its own.
    QVERIFY(writeBytes(copied, QStringLiteral("[jobs]\nsize=1\n1\\name=Copied\n1\\host=127.0.0.1\n1\\port=%1\n"
                                              "1\\user=tester\n1\\remoteDir=/two\n1\\localDir=%2\n"
                                              "1\\passwordInKeyring=true\n1\\password=\n")
                                   .arg(m_withUser.port())
                                   .arg(copiedLocal)
                                   .toUtf8()));
    outcome = run({"--config", copied, "run", "Copied"});
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.errors.contains("--password-file"), qPrintable(said(outcome)));
    const QString passwordFile = path(m_home, "copied-password");
    // No trailing newline here, unlike the other files; both forms must work.
    QVERIFY(writeBytes(passwordFile, "s3cret;#x", QFile::ReadOwner | QFile::WriteOwner));
    outcome = run({"--config", copied, "job", "edit", "Copied", "--password-file", passwordFile});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    outcome = run({"--config", copied, "run", "Copied"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    QVERIFY(TreeFixture::differences(path(m_served, "two"), copiedLocal).isEmpty());
}

void TestCliSetup::readOnlyCommandsLeaveTheFileAlone_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");

    // Each command here only reads: listing, history, show, a connection test and a dry run.
    const QList<QPair<const char *, QStringList>> commands = {
        {"list", {"list"}},
        {"list as JSON", {"--json", "list"}},
        {"history", {"history"}},
        {"job show", {"job", "show", "Public"}},
        {"test", {"test", "Public"}},
        {"dry run", {"run", "--dry-run", "Public"}},
    };
    for (const auto &command : commands) {
        // Each command appears twice. The UTF-8 file must succeed with exit status 0, and the
        // Latin-1 one must be refused with 3.
        QTest::newRow(qPrintable(QStringLiteral("by hand, %1").arg(command.first))) << "utf-8" << command.second << 0;
        // Not UTF-8: refused, as any command refuses it.
        QTest::newRow(qPrintable(QStringLiteral("Latin-1, %1").arg(command.first))) << "latin-1" << command.second << 3;
    }
}

// A file written by hand, without ids, with comments and values in words,
// is read as it is and left byte for byte as it was.
void TestCliSetup::readOnlyCommandsLeaveTheFileAlone()
{
    QFETCH(QString, encoding);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    const QString local = path(m_home, QStringLiteral("read-only-%1").arg(m_testNumber));
    // Only the Latin-1 rows get the extra character. As one Latin-1 byte it is not valid UTF-8,
    // while the UTF-8 rows stay plain ASCII.
    const QString text = handWrittenJob(local + (encoding == QLatin1String("latin-1") ? QStringLiteral("\u00ff") : QString()));
    QVERIFY(writeBytes(m_settings, encoding == QLatin1String("latin-1") ? text.toLatin1() : text.toUtf8()));
    // Taken after writing, so any later change in bytes, even a reordering or a dropped comment,
    // changes the hash.
    const QByteArray before = hashOf(m_settings);

    // Two separate runs: the second reads whatever the first may have written, and must still end
    // with the same exit status.
    const Outcome first = run(QStringList{"--config", m_settings} + command);
    QVERIFY2(first.exitCode == exitCode, qPrintable(said(first)));
    const Outcome second = run(QStringList{"--config", m_settings} + command);
    QCOMPARE(second.exitCode, exitCode);
    QCOMPARE(hashOf(m_settings), before);
    // A lock file left behind would mean a read-only command had prepared to write.
    QVERIFY(!QFileInfo::exists(m_settings + QStringLiteral(".writer-lock")));
    if (exitCode == 3) {
        QVERIFY2(first.errors.contains("UTF-8"), qPrintable(said(first)));
        return;
    }
    // The ids a job without one gets stay the same from one command to the next.
    if (command.contains(QLatin1String("list")) && command.contains(QLatin1String("--json")))
        QCOMPARE(jsonLines(first.out).value(0).value("id"), jsonLines(second.out).value(0).value("id"));
    if (command.contains(QLatin1String("show")))
        QVERIFY2(first.out.contains(QLatin1String("*.tmp  .hidden")), qPrintable(said(first)));
    // Nothing was downloaded, not even by the test or the dry run.
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/a.txt")));
}

void TestCliSetup::badSetUpsAreRefused_data()
{
    QTest::addColumn<QByteArray>("content"); // of the settings file; "<dir>" makes it a folder
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("expected");

    const QByteArray good = "[General]\nverbose=false\n";
    // The length is given explicitly because the bytes contain NULs, where construction from a
    // plain C string would stop.
    QTest::newRow("garbage") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0binary", 17) << QStringList() << false
                             << "not a settings file";
    // The settings path becomes a folder, made by mkpath in the test.
    QTest::newRow("a folder") << QByteArray("<dir>") << QStringList() << false << "folder";
    QTest::newRow("unreadable") << good << QStringList() << true << "read";
    // Holds a single high byte that is not valid UTF-8 inside a job name.
    QTest::newRow("not UTF-8") << QByteArray("[jobs]\nsize=1\n1\\name=M\xfc" "nchen\n") << QStringList() << false << "UTF-8";
    // Bare variable names, unlike the NAME=value entries used for the password in
    // mirrorOnceWithoutAJob; the error must name HOME.
    QTest::newRow("no home") << good << QStringList{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"} << false << "HOME";
    QTest::newRow("a job list without its form")
        << QByteArray("[jobs]\nname=Public\nhost=ftp.example.com\n") << QStringList() << false << "skerrypull-settings";
    QTest::newRow("a switch that is neither")
        << QByteArray("[jobs]\nsize=1\n1\\name=Public\n1\\host=h\n1\\localDir=/tmp/x\n1\\enabled=maybe\n")
        << QStringList() << false << "maybe";
    QTest::newRow("a mode without a name")
        << QByteArray("[jobs]\nsize=1\n1\\name=Public\n1\\host=h\n1\\localDir=/tmp/x\n1\\syncMode=sideways\n")
        << QStringList() << false << "sideways";
    QTest::newRow("a port that is no number")
        << QByteArray("[jobs]\nsize=1\n1\\name=Public\n1\\host=h\n1\\localDir=/tmp/x\n1\\port=abc\n")
        << QStringList() << false << "abc";
}

// Exit status 3 with the problem named, for every command, and the file
// left as it was.
void TestCliSetup::badSetUpsAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, environment);
    QFETCH(bool, unreadable);
    QFETCH(QString, expected);
    if (content == "<dir>")
        QVERIFY(QDir().mkpath(m_settings));
    else
        QVERIFY(writeBytes(m_settings, content));
    Setup setup;
    setup.environment = environment;
    if (unreadable) {
        // All permission bits cleared, which writeBytes cannot do.
        QVERIFY(QFile::setPermissions(m_settings, QFile::Permissions()));
        // Root reads every file: the program runs as nobody, in a folder
        // nobody may enter.
        if (::geteuid() == 0) {
            // Others may enter and list the home folder, so the other user reaches the settings
            // file but is still denied reading it.
            QVERIFY(QFile::setPermissions(m_home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                             | QFile::ExeOther | QFile::ReadOther));
            setup.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
    }
    // A folder has no content to hash, so that row skips both hash steps.
    const QByteArray before = content == "<dir>" ? QByteArray() : hashOf(m_settings);

    // A listing, a run and a job add, the last of which would write. Each must stop with status 3,
    // name the problem and print nothing on standard output.
    for (const QStringList &command : {QStringList{"list"}, QStringList{"run"}, QStringList{"job", "add", "New", "--url",
                                                                                            "ftp://h/", "--local", "/tmp/n"}}) {
        const Outcome outcome = run(QStringList{"--config", m_settings} + command, setup);
        QVERIFY2(outcome.exitCode == 3, qPrintable(said(outcome)));
        QVERIFY2(outcome.errors.contains(expected, Qt::CaseInsensitive), qPrintable(said(outcome)));
        QVERIFY(outcome.out.isEmpty());
    }
    if (unreadable)
        QVERIFY(QFile::setPermissions(m_settings, QFile::ReadOwner | QFile::WriteOwner));
    if (content != "<dir>")
        QCOMPARE(hashOf(m_settings), before);
    QVERIFY(!QFileInfo::exists(m_settings + QStringLiteral(".writer-lock")));
}

// Errors on standard error, so that a cron line that drops the output
// still mails them; nothing at all from a good quiet run; -v is verbose.
void TestCliSetup::outputForScriptsAndCron()
{
    const QString local = path(m_home, "cron");
    addJob({"Good", "--url", QStringLiteral("ftp://anonymous@127.0.0.1:%1/one").arg(m_anonymous.port()), "--local", local});
    // A job whose server cannot be reached, so each of its runs fails with exit status 1.
    addJob({"Refused", "--url", "ftp://127.0.0.1:1/", "--local", path(m_home, "cron-refused")});

    Outcome outcome = run({"--config", m_settings, "--quiet", "run", "Good"});
    // A quiet run that succeeds prints nothing on either stream.
    QVERIFY2(outcome.exitCode == 0 && outcome.out.isEmpty() && outcome.errors.isEmpty(), qPrintable(said(outcome)));
    QVERIFY(TreeFixture::differences(path(m_served, "one"), local).isEmpty());

    // Once without and once with --quiet: the connection error and the summary reach standard
    // error either way.
    for (const QStringList &detail : {QStringList(), QStringList{"--quiet"}}) {
        outcome = run(QStringList{"--config", m_settings} + detail + QStringList{"run", "Refused"});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.errors.contains("Cannot connect to 127.0.0.1:1"), qPrintable(said(outcome)));
        QVERIFY2(outcome.errors.contains("1 of 1 runs did not succeed"), qPrintable(said(outcome)));
        QVERIFY2(!outcome.out.contains("Cannot connect"), qPrintable(said(outcome)));
    }

    // -v is --verbose, not the version: the run happens and shows the conversation.
    outcome = run({"--config", m_settings, "run", "-v", "Good"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    QVERIFY2(outcome.out.contains(QLatin1String("USER anonymous")), qPrintable(said(outcome)));
    // Capital -V prints the version, starting with the program's name and a space.
    outcome = run({"-V"});
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY(outcome.out.startsWith(QLatin1String("skerrypull-cli ")));

    // Results as JSON, one object per run, on standard output alone.
    outcome = run({"--config", m_settings, "--json", "run", "Good", "Refused"});
    QCOMPARE(outcome.exitCode, 1);
    const QList<QJsonObject> results = jsonLines(outcome.out);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(0).value("job").toString(), QStringLiteral("Good"));
    QCOMPARE(results.at(0).value("outcome").toString(), QStringLiteral("ok"));
    QCOMPARE(results.at(1).value("outcome").toString(), QStringLiteral("failed"));
    QVERIFY(results.at(1).value("reason").toString().contains(QLatin1String("Cannot connect")));
}

// A command after each failed run, with what happened in its environment.
void TestCliSetup::hookAfterRuns()
{
    const QString report = path(m_home, "hook-report");
    addJob({"Good", "--url", QStringLiteral("ftp://anonymous@127.0.0.1:%1/two").arg(m_anonymous.port()), "--local",
            path(m_home, "hook-good")});
    addJob({"Refused", "--url", "ftp://127.0.0.1:1/pub", "--local", path(m_home, "hook-refused")});
    // The hook writes to a temporary name and then moves it into place, so the file appears only
    // when complete and the polling below never reads half of it.
    QCOMPARE(run({"--config", m_settings, "settings", "set", "hook-command",
                  QStringLiteral("env | grep ^SKERRYPULL_ | sort > '%1.tmp'; mv '%1.tmp' '%1'").arg(report)})
                 .exitCode,
             0);
    QCOMPARE(run({"--config", m_settings, "settings", "set", "hook-when", "failure"}).exitCode, 0);
    QVERIFY(run({"--config", m_settings, "settings"}).out.contains(QLatin1String("failure")));

    // If the successful run also called the hook, its report would be replaced by the failed
    // run's, so the checks below rest on the variables of the last call.
    QCOMPARE(run({"--config", m_settings, "run", "Good"}).exitCode, 0);
    QCOMPARE(run({"--config", m_settings, "run", "Refused"}).exitCode, 1);
    // Polled, with a limit of ten seconds, rather than checked once.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
    QFile in(report);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(in.readAll());
    // Only the failed run called it.
    QVERIFY2(lines.contains(QLatin1String("SKERRYPULL_JOB=Refused\n")), qPrintable(lines));
    QVERIFY2(lines.contains(QLatin1String("SKERRYPULL_OUTCOME=failed\n")), qPrintable(lines));
    QVERIFY2(lines.contains(QLatin1String("SKERRYPULL_REASON=Cannot connect")), qPrintable(lines));
    // The server variable carries the URL as configured, folder included.
    QVERIFY2(lines.contains(QLatin1String("SKERRYPULL_SERVER=ftp://127.0.0.1:1/pub\n")), qPrintable(lines));
    QVERIFY2(lines.contains(QLatin1String("SKERRYPULL_DOWNLOADED=0\n")), qPrintable(lines));
}

// lftp's and rclone's way: a server folder into a local folder, once,
// nothing stored.
void TestCliSetup::mirrorOnceWithoutAJob()
{
    const QString local = path(m_home, "once");
    const QString url = QStringLiteral("ftp://tester@127.0.0.1:%1/one").arg(m_withUser.port());
    Setup password;
    // The password is given only through this environment variable; the last command below runs
    // without it.
    password.environment = {QStringLiteral("SKERRYPULL_PASSWORD=s3cret;#x")};

    // A dry run lists the planned downloads, a.txt among them, and writes nothing to the target.
    Outcome outcome = run({"mirror", url, local, "--dry-run"}, password);
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    QVERIFY2(outcome.out.contains(QLatin1String("download")) && outcome.out.contains(QLatin1String("a.txt")),
             qPrintable(said(outcome)));
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/a.txt")));

    // Two connections at once, with *.bin excluded, so sub/b.bin is never fetched.
    outcome = run({"mirror", url, local, "--parallel", "2", "--exclude", "*.bin"}, password);
    QVERIFY2(outcome.exitCode == 0, qPrintable(said(outcome)));
    QVERIFY(QFileInfo::exists(local + QStringLiteral("/a.txt")));
    QVERIFY(!QFileInfo::exists(local + QStringLiteral("/sub/b.bin")));
    // Neither the user's settings nor a history came of it.
    QVERIFY(!QFileInfo::exists(path(m_home, "config/Tolvane/Skerrypull.ini")));

    // Without the password the login fails, and the command says so.
    outcome = run({"mirror", url, path(m_home, "once-refused")});
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(!outcome.errors.isEmpty(), qPrintable(said(outcome)));
}

// Two runs never write into one folder; the one refused is told which run
// holds it.
void TestCliSetup::aBusyFolderNamesTheRunHoldingIt()
{
    const QString local = path(m_home, "busy");
    // Both jobs share one local folder. The rate limit keeps Slow's run inside big.bin long enough
    // for the second run to be tried.
    addJob({"Slow", "--url", QStringLiteral("ftp://anonymous@127.0.0.1:%1/slow").arg(m_anonymous.port()), "--local", local,
            "--limit-rate", "256"});
    addJob({"Same folder", "--url", QStringLiteral("ftp://anonymous@127.0.0.1:%1/two").arg(m_anonymous.port()), "--local",
            local});
    QProcess slow;
    // Started in the background so that the second command runs while this one holds the folder.
    slow.start(program(), {"--config", m_settings, "run", "Slow"});
    QVERIFY(slow.waitForStarted());
    QString seen;
    // Waits up to 30 seconds for the line, gathering what was printed into seen for the failure
    // message.
    QVERIFY2(waitForLine(slow, QStringLiteral("Downloading /slow/big.bin"), seen, 30000), qPrintable(seen));

    const Outcome refused = run({"--config", m_settings, "run", "Same folder"});
    QCOMPARE(refused.exitCode, 1);
    // The refusal must name the holder's process id and job. The text after "since" is not
    // compared.
    const QString holder = QStringLiteral("That run is skerrypull-cli, process %1, job 'Slow', since ").arg(slow.processId());
    QVERIFY2(refused.errors.contains(holder), qPrintable(said(refused)));
    ::kill(pid_t(slow.processId()), SIGTERM);
    QVERIFY(slow.waitForFinished(10000));
}

void TestCliSetup::stoppedRunCountsTheFileLeftUndone_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A run stopped in the middle of its one file says so, in words or in JSON,
// and counts the file as not done rather than as nothing at all.
void TestCliSetup::stoppedRunCountsTheFileLeftUndone()
{
    QFETCH(bool, json);
    addJob({"Slow", "--url", QStringLiteral("ftp://anonymous@127.0.0.1:%1/slow").arg(m_anonymous.port()), "--local",
            path(m_home, json ? "stopped-json" : "stopped-text"), "--limit-rate", "256"});
    QProcess slow;
    // Log lines and results together, in the order they came.
    slow.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"--config", m_settings, "run", "Slow"};
    // --json comes before the command, like the other global options.
    if (json)
        arguments.prepend(QStringLiteral("--json"));
    slow.start(program(), arguments);
    QVERIFY(slow.waitForStarted());
    QString seen;
    QVERIFY2(waitForLine(slow, QStringLiteral("Downloading /slow/big.bin"), seen, 30000), qPrintable(seen));
    ::kill(pid_t(slow.processId()), SIGTERM);
    QVERIFY(slow.waitForFinished(10000));
    // Adds whatever the process printed after the awaited line, up to its end.
    seen += QString::fromUtf8(slow.readAll());
    // A run stopped by SIGTERM ends with exit status 1.
    QCOMPARE(slow.exitCode(), 1);

    // The stop summary counts big.bin as not done, in text mode and in JSON mode alike.
    QVERIFY2(seen.contains(QLatin1String("[Slow] Stopped - 0 downloaded, 0 up to date, 1 not done.")),
             qPrintable(seen));
    if (!json) {
        QVERIFY2(seen.contains(QLatin1String("Slow: stopped, 1 not done")), qPrintable(seen));
        return;
    }
    // Only lines starting with "{" are kept, because the merged log lines would make jsonLines
    // drop every object.
    const QStringList objectLines = seen.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\{")));
    const QList<QJsonObject> results = jsonLines(objectLines.join(QLatin1Char('\n')));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("outcome").toString(), QStringLiteral("stopped"));
    // The default of -1 makes a missing key fail the comparison instead of passing as 0.
    QCOMPARE(results.first().value("notDone").toInt(-1), 1);
    QCOMPARE(results.first().value("failed").toInt(-1), 0);
}

// Runs the tests under a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestCliSetup)
#include "tst_clisetup.moc"
