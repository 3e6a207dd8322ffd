/*
 * End-to-end tests of the command-line program. Each test writes a settings file of its own, runs
 * the program as a child process against a local FTP test server serving a fixed tree, and checks
 * exit codes, printed lines and the folders written. initTestCase redirects the program's data and
 * config folders into a temporary home, points the session bus at an unreachable address, and
 * starts one shared server; init picks a fresh settings file before every test. planOf and doneBy
 * turn a dry run's lines and a real run's lines into comparable sets.
 */
#include "clifixture.h"
#include "ftptestserver.h"
#include "scopedenvironmentvariable.h"
#include "treefixture.h"

#include "remote/partname.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace CliFixture;

namespace {

// Joins with a single slash and no cleaning, so relative may include subfolders such as
// "one/sub/b.txt".
QString path(const QTemporaryDir &dir, const QString &relative)
{
    return dir.path() + QLatin1Char('/') + relative;
}

// The lines of a dry run's plan: "download  <reason>  <size>  <path>" and
// "delete  file|folder  <path>"; paths are absolute, nothing before them
// holds a slash.
struct Plan
{
    QSet<QString> downloads; // "<local path> (<reason>)"
    QSet<QString> deletions; // "<local path>", folders ending in "/"
};

Plan planOf(const QStringList &lines)
{
    Plan plan;
    for (const QString &line : lines) {
        // The first slash is where the path begins, since nothing before it holds one. Lines
        // without a slash, such as the dry run's summary, are skipped.
        const int slash = line.indexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;
        const QString localPath = line.mid(slash);
        if (line.startsWith(QLatin1String("download "))) {
            // The text between "download " (9 characters) and the path is trimmed, then cut at its
            // first double space. In "download  size changed  4.9 KB  /x/a.txt" this leaves "size
            // changed", and a reason of several words survives because only single spaces separate
            // them.
            const QString reason = line.mid(9, slash - 9).trimmed().section(QStringLiteral("  "), 0, 0);
            plan.downloads.insert(QStringLiteral("%1 (%2)").arg(localPath, reason));
        } else if (line.startsWith(QLatin1String("delete "))) {
            // Everything from the first slash is kept, so a folder keeps the trailing slash it is
            // printed with.
            plan.deletions.insert(localPath);
        }
    }
    return plan;
}

// What a real run did, from its lines "Downloading <remote path> (<reason>)",
// "Deleted <path>" and "Deleted folder <path>", in the plan's terms.
Plan doneBy(const QStringList &lines, const QString &remoteRoot, const QString &localRoot)
{
    // Capture 1 is the remote path from its leading slash; capture 2 is the reason, which must
    // hold no parentheses.
    static const QRegularExpression downloading(QStringLiteral("^Downloading (/.*) \\(([^()]*)\\)$"));
    Plan done;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = downloading.match(line);
        if (match.hasMatch()) {
            // The remote root is cut off and the rest is placed under localRoot. With root "/",
            // "/a/new.txt" becomes "a/new.txt", the slash is put back, and the result is localRoot
            // + "/a/new.txt".
            QString relative = match.captured(1).mid(remoteRoot.size());
            if (!relative.startsWith(QLatin1Char('/')))
                relative.prepend(QLatin1Char('/'));
            done.downloads.insert(QStringLiteral("%1 (%2)").arg(localRoot + relative, match.captured(2)));
        } else if (line.startsWith(QLatin1String("Deleted folder "))) {
            // Tested before plain "Deleted " because these lines also start with it; the 15
            // characters are cut and a slash is added to match the plan's folder form.
            done.deletions.insert(line.mid(15) + QLatin1Char('/'));
        } else if (line.startsWith(QLatin1String("Deleted "))) {
            // Cuts the 8 characters of "Deleted ".
            done.deletions.insert(line.mid(8));
        }
    }
    return done;
}

QStringList sorted(const QSet<QString> &set)
{
    // A QSet has no order, so sets are sorted before being compared as lists, and a failing
    // QCOMPARE then shows the first differing item.
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// Takes only a kind and a root; the qualified call reaches CliFixture's version, which warns with
// the server's reason when it fails.
bool startServer(FtpTestServer &server, FtpTestServer::Kind kind, const QString &root)
{
    FtpTestServer::Options options;
    options.kind = kind;
    options.rootPath = root;
    return CliFixture::startServer(server, options);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandLine_data();
    void commandLine();
    void needsNoDisplay();
    void listShowsEveryJob();
    void runExitStatusAndLines();
    void runShowsProgressOnATerminal();
    void runAcceptsAMovedFolder();
    void listShowsTheResultAnEarlierVersionKept();
    void testCommand_data();
    void testCommand();
    void historyShowsRunsNewestFirst();
    void dryRunPlansExactlyWhatARunDoes_data();
    void dryRunPlansExactlyWhatARunDoes();
    void daemonRunsSchedulesTakesEditsAndStops();
    void daemonLinesForTheJournal();

private:
    // The served tree: /one and /two (a few small files), /big (one file
    // that takes a while at a limited rate).
    void makeServedTree();

    QTemporaryDir m_home; // settings, data, mirrors
    // Each variable is held for the whole test case, until the test object is destroyed.
    std::unique_ptr<ScopedEnvironmentVariable> m_dataHome;
    std::unique_ptr<ScopedEnvironmentVariable> m_configHome;
    std::unique_ptr<ScopedEnvironmentVariable> m_bus;
    // The tree the shared server serves; makeServedTree fills it once.
    QTemporaryDir m_served;
    // Started once and used by every test except the dry-run test, which starts a server of each
    // kind itself.
    FtpTestServer m_server;
    QString m_settings;
    // Incremented before use, so the first test gets settings-1.ini.
    int m_testNumber = 0;
};

void TestCli::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_served.isValid());
    // The program's data (run history, file times) and its default settings
    // stay in the test's folder; no keyring answers.
    m_dataHome = std::make_unique<ScopedEnvironmentVariable>("XDG_DATA_HOME", QFile::encodeName(path(m_home, "data")));
    m_configHome =
        std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME", QFile::encodeName(path(m_home, "config")));
    m_bus = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS",
                                                        ScopedEnvironmentVariable::unreachableBusAddress());
    // The tree is written before the server starts. A failed QVERIFY in initTestCase skips every
    // test, and all of them need the server.
    makeServedTree();
    QVERIFY(startServer(m_server, FtpTestServer::Kind::Pyftpdlib, m_served.path()));
}

void TestCli::init()
{
    // A settings file of each test's own: jobs, ids and schedule owners
    // never meet across tests.
    m_settings = path(m_home, QStringLiteral("settings-%1.ini").arg(++m_testNumber));
}

void TestCli::makeServedTree()
{
    using TreeFixture::fixedTime;
    using TreeFixture::writeFile;
    QVERIFY(writeFile(path(m_served, "one/a.txt"), "alpha\n", fixedTime(1)));
    QVERIFY(writeFile(path(m_served, "one/sub/b.txt"), QByteArray(300 * 1024, 'b'), fixedTime(2)));
    QVERIFY(writeFile(path(m_served, "two/c.txt"), "charlie\n", fixedTime(3)));
    // 48 MiB, printed as "48.0 MB" by the progress line; at the limited rates used below this
    // takes seconds, which the terminal and SIGTERM tests rely on.
    QVERIFY(writeFile(path(m_served, "big/big.bin"), QByteArray(48 * 1024 * 1024, 'N'), fixedTime(4)));
    // After writing, so the server process can read every file and folder.
    FtpTestServer::makeWorldReadable(m_served.path());
}

void TestCli::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // in the output or the errors

    QTest::newRow("help") << QStringList{"--help"} << 0 << "usage: skerrypull-cli [OPTIONS] COMMAND";
    // Only the start of the version line is checked.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "skerrypull-cli 1.";
    // Every command's help must work both after the command and with -h before it, and both must
    // exit 0.
    for (const char *command : {"list", "run", "test", "history", "daemon"}) {
        const QString name = QString::fromLatin1(command);
        QTest::newRow(qPrintable(name + " --help"))
            << QStringList{name, "--help"} << 0 << QStringLiteral("usage: skerrypull-cli ") + name;
        QTest::newRow(qPrintable("-h before " + name))
            << QStringList{"-h", name} << 0 << QStringLiteral("usage: skerrypull-cli ") + name;
    }
    // Usage errors exit 2; a settings file that does not exist exits 3.
    QTest::newRow("no command") << QStringList{} << 2 << "No command given.";
    QTest::newRow("unknown command") << QStringList{"sync"} << 2 << "Unknown command 'sync'.";
    QTest::newRow("unknown option") << QStringList{"run", "--fast"} << 2 << "Unknown option --fast.";
    QTest::newRow("test without job") << QStringList{"test"} << 2 << "test takes one job.";
    QTest::newRow("dry-run on list") << QStringList{"list", "--dry-run"} << 2 << "list does not take --dry-run";
    QTest::newRow("accepting on test") << QStringList{"test", "Alpha", "--accept-moved-folder"} << 2
                                       << "test does not take --accept-moved-folder";
    QTest::newRow("run --help tells of accepting")
        << QStringList{"run", "--help"} << 0 << "--accept-moved-folder";
    QTest::newRow("bad limit") << QStringList{"history", "--limit", "0"} << 2 << "--limit needs a number";
    QTest::newRow("config without file") << QStringList{"list", "--config"} << 2 << "--config needs a value.";
    QTest::newRow("missing config") << QStringList{"--config", "/nonexistent/s.ini", "list"} << 3
                                    << "The settings file /nonexistent/s.ini does not exist.";
    // An unknown job name is a usage error too, exit 2.
    QTest::newRow("unknown job") << QStringList{"run", "Nobody"} << 2 << "No job is named 'Nobody'";
}

void TestCli::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    // Any run of this job would create cmdline, so its absence afterwards shows that no row
    // started a transfer.
    saveJobs(m_settings, {job("Alpha", m_server, "/one", path(m_home, "cmdline"))});
    // Rows that hold --config keep their own, so "list --config" stays without a value.
    if (!arguments.contains(QLatin1String("--config")))
        arguments << QStringLiteral("--config") << m_settings;

    const Outcome outcome = run(arguments);
    QCOMPARE(outcome.exitCode, exitCode);
    // The expected text may be in either stream, so both are searched together.
    const QString said = outcome.out + outcome.errors;
    QVERIFY2(said.contains(expected), qPrintable(said));
    // Nothing ran.
    QVERIFY(!QFileInfo::exists(path(m_home, "cmdline")));
}

void TestCli::needsNoDisplay()
{
    // Linked without Qt's GUI modules ...
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program()});
    QVERIFY(ldd.waitForFinished(30000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    // Requiring the core library means an empty or failed ldd output cannot pass the absence
    // checks below.
    QVERIFY2(libraries.contains("libQt6Core"), libraries.constData());
    QVERIFY2(!libraries.contains("libQt6Gui") && !libraries.contains("libQt6Widgets"), libraries.constData());

    // ... so it runs where there is no display at all.
    saveJobs(m_settings, {job("Alpha", m_server, "/one", path(m_home, "no-display"))});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these removed there is neither a display server to reach nor a platform plugin chosen.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    // Without a job name, run runs every enabled job, here the only one.
    process.start(program(), {"--config", m_settings, "run"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(TreeFixture::differences(path(m_served, "one"), path(m_home, "no-display")).isEmpty());
}

void TestCli::listShowsEveryJob()
{
    MirrorJob on = job("Photos", m_server, "/one", path(m_home, "list-photos"));
    MirrorJob off = job("Papers", m_server, "/two", path(m_home, "list-papers"));
    // A disabled job on a 15-minute interval, listed as "no", "disabled", "never run" and "Every
    // 15 min".
    off.enabled = false;
    off.intervalMins = 15;
    saveJobs(m_settings, {on, off});
    // A run, so the list has a result to show.
    QCOMPARE(run({"--config", m_settings, "run", "Photos"}).exitCode, 0);

    // job() sets no id, so the ids are read back from the stored settings to match the list's
    // first column.
    const QList<MirrorJob> stored = loadJobs(m_settings);
    QCOMPARE(stored.size(), 2);
    const Outcome outcome = run({"--config", m_settings, "list"});
    QCOMPARE(outcome.exitCode, 0);
    const QStringList lines = outcome.lines();
    QVERIFY2(lines.size() >= 3, qPrintable(outcome.out));
    QVERIFY(lines.at(0).startsWith(QLatin1String("ID")));
    const QString photos = lines.at(1);
    const QString papers = lines.at(2);
    QVERIFY2(photos.startsWith(stored.at(0).id) && photos.contains(QLatin1String(" yes ")), qPrintable(photos));
    QVERIFY2(photos.contains(QLatin1String("Photos")) && photos.contains(QLatin1String("Every hour")),
             qPrintable(photos));
    // "2 NEW": the run fetched /one's two files, a.txt and sub/b.txt.
    QVERIFY2(photos.contains(QLatin1String("2 NEW")), qPrintable(photos));
    QVERIFY2(papers.startsWith(stored.at(1).id) && papers.contains(QLatin1String(" no ")), qPrintable(papers));
    QVERIFY2(papers.contains(QLatin1String("disabled")) && papers.contains(QLatin1String("never run")),
             qPrintable(papers));
    QVERIFY2(papers.contains(QLatin1String("Every 15 min")), qPrintable(papers));
    // No daemon is running, so list says the schedules are not running.
    QVERIFY2(outcome.out.contains(QLatin1String("The schedules are not running")), qPrintable(outcome.out));
    // The ids shown are the ones a command takes.
    QCOMPARE(run({"--config", m_settings, "history", stored.at(1).id}).exitCode, 0);
}

void TestCli::runExitStatusAndLines()
{
    const QString good = path(m_home, "run-good");
    const QString other = path(m_home, "run-other");
    MirrorJob refused = job("Refused", m_server, "/two", path(m_home, "run-refused"));
    refused.config.port = 1; // nothing listens there
    MirrorJob disabled = job("Disabled", m_server, "/two", path(m_home, "run-disabled"));
    disabled.enabled = false;
    saveJobs(m_settings, {job("Good", m_server, "/one", good), job("Other", m_server, "/two", other), refused, disabled});

    // Named jobs only, by name and by id.
    const QString otherId = loadJobs(m_settings).at(1).id;
    // "good" in lower case still selects Good, and Other is chosen by its id.
    Outcome outcome = run({"--config", m_settings, "run", "good", otherId});
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY(TreeFixture::differences(path(m_served, "one"), good).isEmpty());
    QVERIFY(TreeFixture::differences(path(m_served, "two"), other).isEmpty());
    // Refused was not named, so nothing was created for it.
    QVERIFY(!QFileInfo::exists(path(m_home, "run-refused")));
    // Not a terminal: plain lines, no progress drawn in place.
    QVERIFY2(!outcome.out.contains(QLatin1Char('\r')) && !outcome.out.contains(QLatin1Char('\x1b')),
             qPrintable(outcome.out));
    QVERIFY2(outcome.lines().contains(QStringLiteral("Downloading /one/sub/b.txt (new)")), qPrintable(outcome.out));
    // Two jobs were named, so two runs are counted.
    QVERIFY2(outcome.lines().contains(QStringLiteral("All 2 runs succeeded.")), qPrintable(outcome.out));

    // Every enabled job: one fails, so the exit status says so and the
    // reason comes at the end, with the errors.
    outcome = run({"--config", m_settings, "run"});
    // Good and Other succeed again and Refused fails: 1 of 3. The disabled job is not run and not
    // counted.
    QCOMPARE(outcome.exitCode, 1);
    // The summary goes to standard error and ends with the count followed by an indented line for
    // the failed job.
    const QStringList lines = outcome.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(outcome.out));
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("1 of 3 runs did not succeed:"));
    QVERIFY2(lines.last().startsWith(QLatin1String("  Refused: Cannot connect to 127.0.0.1:1")), qPrintable(lines.last()));
    // A disabled job logs nothing; no line carries its tag.
    QVERIFY2(!outcome.out.contains(QLatin1String("[Disabled]")), qPrintable(outcome.out));
}

// A local folder that became a link to another folder is written into only
// once the new place is accepted.
void TestCli::runAcceptsAMovedFolder()
{
    const QString folder = path(m_home, "moved");
    const QString elsewhere = path(m_home, "moved-elsewhere");
    saveJobs(m_settings, {job("Moved", m_server, "/two", folder)});
    QCOMPARE(run({"--config", m_settings, "run", "Moved"}).exitCode, 0);
    // The mirrored folder is replaced by a link to an empty folder elsewhere.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, folder));

    Outcome outcome = run({"--config", m_settings, "run", "Moved"});
    // Without acceptance the run fails, says where the folder now leads, and writes nothing there.
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.errors.contains(QLatin1String("now leads to")), qPrintable(outcome.errors));
    QVERIFY(QDir(elsewhere).isEmpty());

    // The option comes before the job name.
    outcome = run({"--config", m_settings, "run", "--accept-moved-folder", "Moved"});
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY(TreeFixture::differences(path(m_served, "two"), elsewhere).isEmpty());
    // Accepted once: the next run goes there without being told.
    QCOMPARE(run({"--config", m_settings, "run", "Moved"}).exitCode, 0);
}

void TestCli::listShowsTheResultAnEarlierVersionKept()
{
    MirrorJob kept = job("Kept", m_server, "/two", path(m_home, "list-kept"));
    // A result kept with the job in the settings file, for a job that never ran here. The list
    // shows its finish time to the minute, without seconds, followed by its line.
    kept.storedResult.finished = QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6));
    kept.storedResult.ok = false;
    kept.storedResult.line = QStringLiteral("FAILED \u00B7 Login rejected");
    kept.storedResult.message = QStringLiteral("Login rejected by the server");
    saveJobs(m_settings, {kept});
    const Outcome outcome = run({"--config", m_settings, "list"});
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("2025-02-03 04:05  FAILED \u00B7 Login rejected")),
             qPrintable(outcome.out));
}

void TestCli::runShowsProgressOnATerminal()
{
    const QString local = path(m_home, "run-terminal");
    MirrorJob slow = job("Slow", m_server, "/big", local);
    slow.config.limitKBps = 16 * 1024; // three seconds: several redraws
    saveJobs(m_settings, {slow});

    // script(1) gives the program a pseudo-terminal for its output.
    QProcess process;
    // Paths are single-quoted for the shell that script's -c runs.
    const QString command = QStringLiteral("'%1' --config '%2' run").arg(program(), m_settings);
    // -q drops script's own messages, -e passes on the child's exit code, -c gives the command,
    // and /dev/null takes the typescript, so the output arrives on script's standard output.
    process.start(QStringLiteral("script"), {"-q", "-e", "-c", command, "/dev/null"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The progress line: erased and drawn again in place, with the file,
    // bytes of the whole, percentage, time left and rate, then the run's
    // files and bytes.
    static const QRegularExpression progress(
        QStringLiteral("\r\x1b\\[Kbig\\.bin  [0-9.]+ [KM]?B of 48\\.0 MB \u00B7 [0-9]+%"));
    // Each redraw starts with a carriage return and the erase-to-end-of-line sequence ESC [K; two
    // or more matches show the line was redrawn, not printed once.
    QVERIFY2(out.count(progress) >= 2, qPrintable(out.left(2000)));
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("[0-9]+% \u00B7 [0-9]+ s left  [0-9.]+ [KM]?B/s"))),
             qPrintable(out.left(2000)));
    // After "  |  " come the run's totals: files done of all files, then bytes.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("B/s  \\|  0 of 1 file \u00B7 [0-9]"))),
             qPrintable(out.left(2000)));
    // Log lines still come whole, and the line is taken away at the end.
    QVERIFY2(out.contains(QLatin1String("The run succeeded.")), qPrintable(out.right(500)));
    QVERIFY(TreeFixture::differences(path(m_served, "big"), local).isEmpty());
}

void TestCli::testCommand_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("remoteDir");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // /one holds a.txt and the folder sub: two items.
    QTest::newRow("works") << true << "/one" << 0 << "Connected. '/one' contains 2 items";
    // Only the missing folder's name is required in the error.
    QTest::newRow("missing folder") << true << "/none" << 1 << "/none";
    // An unreachable job is sent to port 1, where nothing listens.
    QTest::newRow("refused") << false << "/one" << 1 << "Cannot connect to 127.0.0.1:1";
}

void TestCli::testCommand()
{
    QFETCH(bool, reachable);
    QFETCH(QString, remoteDir);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    const QString local = path(m_home, "test-local");
    MirrorJob tested = job("Tested", m_server, remoteDir, local);
    if (!reachable)
        tested.config.port = 1;
    saveJobs(m_settings, {tested});

    const Outcome outcome = run({"--config", m_settings, "test", "Tested"});
    QCOMPARE(outcome.exitCode, exitCode);
    // A good answer is the command's result; a failure an error.
    QVERIFY2((exitCode == 0 ? outcome.out : outcome.errors).contains(expected), qPrintable(outcome.out + outcome.errors));
    // A test lists; it writes nothing.
    QVERIFY(!QFileInfo::exists(local));
}

void TestCli::historyShowsRunsNewestFirst()
{
    const QString local = path(m_home, "history-local");
    MirrorJob mirrored = job("Kept", m_server, "/two", local);
    saveJobs(m_settings, {mirrored, job("Never", m_server, "/one", path(m_home, "history-never"))});
    QCOMPARE(run({"--config", m_settings, "run", "Kept"}).exitCode, 0);
    // The same job, now failing.
    QList<MirrorJob> jobs = loadJobs(m_settings);
    jobs[0].config.port = 1;
    saveJobs(m_settings, jobs);
    QCOMPARE(run({"--config", m_settings, "run", "Kept"}).exitCode, 1);

    Outcome outcome = run({"--config", m_settings, "history", "Kept"});
    QCOMPARE(outcome.exitCode, 0);
    QStringList lines = outcome.lines();
    // The job's name, then its runs newest first: the failure, then the first run with "1 NEW" for
    // two/c.txt.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("Kept"));
    QVERIFY2(lines.at(1).contains(QLatin1String("FAILED")) && lines.at(1).contains(QLatin1String("Cannot connect")),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).contains(QLatin1String(" OK ")) && lines.at(2).contains(QLatin1String("1 NEW")),
             qPrintable(lines.at(2)));

    // Without a job name every job is listed, each with at most one run; a job never run gets a
    // placeholder line.
    outcome = run({"--config", m_settings, "history", "--limit", "1"});
    QCOMPARE(outcome.exitCode, 0);
    lines = outcome.lines();
    // lines.value(1) takes whatever the second line is, so this compare checks only the other
    // three, and the next check covers that one.
    QCOMPARE(lines, (QStringList{"Kept", lines.value(1), "Never", "  no runs yet"}));
    QVERIFY(lines.at(1).contains(QLatin1String("FAILED")));
}

void TestCli::dryRunPlansExactlyWhatARunDoes_data()
{
    QTest::addColumn<FtpTestServer::Kind>("kind");
    QTest::newRow("MLSD (pyftpdlib)") << FtpTestServer::Kind::Pyftpdlib;
    QTest::newRow("LIST and MDTM (vsftpd)") << FtpTestServer::Kind::Vsftpd;
}

void TestCli::dryRunPlansExactlyWhatARunDoes()
{
    QFETCH(FtpTestServer::Kind, kind);
    using TreeFixture::fixedTime;
    using TreeFixture::writeFile;
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(served.isValid() && local.isValid());

    // The server: new, changed, unchanged and excluded files and folders.
    QVERIFY(writeFile(path(served, "a/new.txt"), "new\n", fixedTime(1)));
    QVERIFY(writeFile(path(served, "a/same.txt"), "same\n", fixedTime(2)));
    // Same time and a larger size on the server: "size changed".
    QVERIFY(writeFile(path(served, "a/grown.txt"), "grown longer\n", fixedTime(3)));
    // The same size on both sides ("touched" against "TOUCHED") but 30 days newer on the server,
    // so only the time tells them apart.
    QVERIFY(writeFile(path(served, "a/touched.txt"), "touched\n", fixedTime(4).addDays(30)));
    QVERIFY(writeFile(path(served, "b/deep/new2.bin"), QByteArray(5000, 'x'), fixedTime(5)));
    QVERIFY(writeFile(path(served, "top.txt"), "top\n", fixedTime(6)));
    // These match the excludes set below and never appear in the plan.
    QVERIFY(writeFile(path(served, "skip.tmp"), "excluded\n", fixedTime(7)));
    QVERIFY(writeFile(path(served, "cache/x.txt"), "in an excluded folder\n", fixedTime(8)));
    FtpTestServer::makeWorldReadable(served.path());

    // The local folder: copies up to date and not, and what left the server.
    QVERIFY(writeFile(path(local, "a/same.txt"), "same\n", fixedTime(2)));
    QVERIFY(writeFile(path(local, "a/grown.txt"), "grown\n", fixedTime(3)));
    QVERIFY(writeFile(path(local, "a/touched.txt"), "TOUCHED\n", fixedTime(4)));
    QVERIFY(writeFile(path(local, "top.txt"), "top\n", fixedTime(6)));
    QVERIFY(writeFile(path(local, "a/extra.txt"), "left the server\n", fixedTime(9)));
    // A whole folder gone from the server is planned as one deletion of gone/, not of each file
    // inside it.
    QVERIFY(writeFile(path(local, "gone/inside.txt"), "a folder that left\n", fixedTime(10)));
    QVERIFY(writeFile(path(local, "gone/deeper/more.txt"), "more\n", fixedTime(11)));
    // Matches "*.tmp", so deleteExtraneous leaves it although the server lacks it.
    QVERIFY(writeFile(path(local, "keep.tmp"), "excluded, local only\n", fixedTime(12)));
    // A relative link to a/same.txt that exists only locally; it is planned for deletion as a
    // link.
    QVERIFY(QFile::link(QStringLiteral("a/same.txt"), path(local, "extra-link")));

    FtpTestServer server;
    QVERIFY(startServer(server, kind, served.path()));
    MirrorJob pruning = job("Pruning", server, "/", local.path());
    pruning.config.deleteExtraneous = true;
    pruning.config.excludes = {QStringLiteral("*.tmp"), QStringLiteral("cache")};
    saveJobs(m_settings, {pruning});

    // The dry run must leave every byte, time and link of the local folder as it was.
    const QMap<QString, QString> before = snapshot(local.path());
    const Outcome dry = run({"--config", m_settings, "run", "--dry-run", "Pruning"});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(snapshot(local.path()), before);

    const Plan plan = planOf(dry.lines());
    const QString root = local.path();
    // In the order sorted() gives.
    const QStringList expectedDownloads = {
        root + "/a/grown.txt (size changed)", root + "/a/new.txt (new)", root + "/a/touched.txt (newer on server)",
        root + "/b/deep/new2.bin (new)",
    };
    const QStringList expectedDeletions = {root + "/a/extra.txt", root + "/extra-link", root + "/gone/"};
    QCOMPARE(sorted(plan.downloads), expectedDownloads);
    QCOMPARE(sorted(plan.deletions), expectedDeletions);
    // The downloads total 13 + 4 + 8 + 5000 = 5025 bytes, and 5025 / 1024 is about 4.9 KB. The two
    // up to date are same.txt and top.txt.
    QVERIFY2(dry.lines().contains(QStringLiteral("[Pruning] Dry run: 4 to download (4.9 KB), 3 to delete, 2 up to date.")),
             qPrintable(dry.out));

    // A real run straight after does exactly that.
    const Outcome real = run({"--config", m_settings, "run", "Pruning"});
    QCOMPARE(real.exitCode, 0);
    // The remote root is "/", so remote paths map directly under the local root.
    const Plan done = doneBy(real.lines(), QStringLiteral("/"), root);
    QCOMPARE(sorted(done.downloads), sorted(plan.downloads));
    QCOMPARE(sorted(done.deletions), sorted(plan.deletions));
    QVERIFY(QFileInfo::exists(path(local, "keep.tmp")));
    QVERIFY(!QFileInfo::exists(path(local, "skip.tmp")));

    // And after it, there is nothing left to do.
    const Outcome again = run({"--config", m_settings, "run", "--dry-run", "Pruning"});
    QCOMPARE(again.exitCode, 0);
    const Plan nothing = planOf(again.lines());
    QVERIFY2(nothing.downloads.isEmpty() && nothing.deletions.isEmpty(), qPrintable(again.out));
}

void TestCli::daemonRunsSchedulesTakesEditsAndStops()
{
    // Two jobs that have never run: due as soon as the schedules run.
    const QString first = path(m_home, "daemon-one");
    const QString second = path(m_home, "daemon-two");
    saveJobs(m_settings, {job("First", m_server, "/one", first), job("Second", m_server, "/two", second)});

    QProcess daemon;
    // Started directly so its output can be followed while it runs; seen collects everything read
    // from it.
    daemon.start(program(), {"--config", m_settings, "daemon"});
    QVERIFY(daemon.waitForStarted());
    QString seen;
    QVERIFY2(waitForLine(daemon, QStringLiteral("INFO: [First] Complete"), seen, 60000), qPrintable(seen));
    QVERIFY2(waitForLine(daemon, QStringLiteral("INFO: [Second] Complete"), seen, 60000), qPrintable(seen));
    QVERIFY(TreeFixture::differences(path(m_served, "one"), first).isEmpty());
    QVERIFY(TreeFixture::differences(path(m_served, "two"), second).isEmpty());

    // Only one process runs these schedules.
    const Outcome refused = run({"--config", m_settings, "daemon"}, 30000);
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.errors.contains(QLatin1String("are already run by the background service (process ")),
             qPrintable(refused.errors));
    // The list sees the running service.
    const Outcome list = run({"--config", m_settings, "list"});
    QVERIFY2(list.out.contains(QLatin1String("The schedules are run by the background service")), qPrintable(list.out));

    // An edit of the settings file is taken: a new job with a big file, over
    // an older copy of it, runs at once.
    const QString big = path(m_home, "daemon-big");
    // An older 1 MiB copy of a different size, so the new job sees "size changed" and must leave
    // this copy intact.
    const QByteArray previous(1024 * 1024, 'P');
    QVERIFY(TreeFixture::writeFile(big + "/big.bin", previous, TreeFixture::fixedTime(1)));
    MirrorJob slow = job("Big", m_server, "/big", big);
    slow.config.limitKBps = 4 * 1024; // twelve seconds
    QList<MirrorJob> jobs = loadJobs(m_settings);
    jobs.append(slow);
    saveJobs(m_settings, jobs);
    // Three jobs: First, Second and the appended Big.
    QVERIFY2(waitForLine(daemon, QStringLiteral("INFO: Settings file changed: 3 jobs."), seen, 30000), qPrintable(seen));
    QVERIFY2(waitForLine(daemon, QStringLiteral("INFO: Downloading /big/big.bin (size changed)"), seen, 30000),
             qPrintable(seen));
    // Half a second of transfer before stopping, so part of the file has arrived.
    QTest::qWait(500);

    // SIGTERM in the middle of the transfer: out within a second, the
    // previous copy as it was, what arrived left for the next run under a
    // name that says how the server listed the file.
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(daemon.processId()), SIGTERM);
    QVERIFY(daemon.waitForFinished(10000));
    const qint64 stopMs = stopping.elapsed();
    // Well under the roughly eleven seconds the 4 MiB/s transfer still had to go.
    QVERIFY2(stopMs < 1000, qPrintable(QStringLiteral("took %1 ms").arg(stopMs)));
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    // A stop by SIGTERM is a normal exit with code 0.
    QCOMPARE(daemon.exitCode(), 0);
    // Output printed after the last wait is read now so the stop lines can be checked.
    seen += QString::fromUtf8(daemon.readAllStandardOutput());
    QVERIFY2(seen.contains(QLatin1String("INFO: SIGTERM received: stopping.")), qPrintable(seen));
    QVERIFY2(seen.contains(QLatin1String("Skerrypull background service stopped.")), qPrintable(seen));
    QFile copy(big + "/big.bin");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), previous);
    // Hidden entries count, and besides big.bin exactly one entry must remain: the partial
    // download.
    QStringList entries = QDir(big).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY(entries.removeOne(QStringLiteral("big.bin")));
    QCOMPARE(entries.size(), 1);
    const PartName leftover(entries.first());
    QVERIFY2(leftover.belongsTo(QStringLiteral("big.bin")), qPrintable(entries.first()));
    // The leftover's name records the server's size and time for the file: 48 MiB and
    // fixedTime(4).
    QCOMPARE(leftover.size(), qint64(48 * 1024 * 1024));
    QCOMPARE(leftover.time(), TreeFixture::fixedTime(4));
    // The schedules are free again.
    QVERIFY(run({"--config", m_settings, "list"}).out.contains(QLatin1String("The schedules are not running")));
}

void TestCli::daemonLinesForTheJournal()
{
    MirrorJob failing = job("Failing", m_server, "/one", path(m_home, "journal"));
    failing.config.port = 1;
    saveJobs(m_settings, {failing});
    // systemd tells a service which stream the journal reads by its device
    // and inode; lines written there carry their priority as "<N>".
    const QString output = path(m_home, "journal.out");
    // Creates the file so stat can give its device and inode.
    QFile(output).open(QIODevice::WriteOnly);
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(output).constData(), &info), 0);
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The value is "device:inode"; matching the output file's makes the program treat that file as
    // the journal's stream.
    environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
    daemon.setProcessEnvironment(environment);
    // As under systemd, both streams go to the journal.
    daemon.setStandardOutputFile(output, QIODevice::Append);
    daemon.setStandardErrorFile(output, QIODevice::Append);
    daemon.start(program(), {"--config", m_settings, "daemon"});
    QVERIFY(daemon.waitForStarted());
    const auto written = [&output] {
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // QTRY polls for up to 30 s; the job is due at once and fails on port 1.
    QTRY_VERIFY_WITH_TIMEOUT(written().contains(QLatin1String("[Failing] Finished with problems")), 30000);
    ::kill(pid_t(daemon.processId()), SIGTERM);
    QVERIFY(daemon.waitForFinished(10000));

    const QStringList lines = written().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Syslog priorities: 6 is info, 3 is error.
    QVERIFY(lines.contains(QStringLiteral("<6>AUTO on: 1 job scheduled.")));
    QVERIFY2(lines.contains(QStringLiteral("<3>[Failing] Finished with problems: Cannot connect to 127.0.0.1:1 "
                                           "(Connection refused)")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    // Every line from either stream must start with exactly one prefix of 3, 4, 6 or 7, followed
    // by text that does not open another.
    for (const QString &line : lines)
        QVERIFY2(QRegularExpression(QStringLiteral("^<[3467]>[^<]")).match(line).hasMatch(), qPrintable(line));
}

// A GUI-less main: the tests need no display either.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
