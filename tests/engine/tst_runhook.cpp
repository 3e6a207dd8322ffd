/*
 * Tests RunHook, which decides from a HookWhen setting and a run's MirrorResult whether to launch
 * a user's shell command after a mirror run, builds the SKERRYPULL_ environment it sees, and
 * starts it detached. Most tests pass RunHook::start a command that writes what it observes to a
 * file in a scratch folder, wait for that file in hookOutput, then compare it with expected
 * values. init rebuilds the job before every test, so changes to localDir or HOME made by one test
 * do not reach the next. The last test checks that whenFromText and whenText agree on the words
 * for each HookWhen.
 */
#include "engine/runhook.h"
#include "model/mirrorjob.h"
#include "model/mirrorresult.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestRunHook : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void hookSeesTheRun_data();
    void hookSeesTheRun();
    void noCommandComesFirst_data();
    void noCommandComesFirst();
    void programsOwnVariablesStayOut();
    void runsWithoutTerminalInTheLocalFolder();
    void runsInTheHomeFolderWithoutLocalFolder();
    void failureToStartIsReported();
    void whenWords_data();
    void whenWords();

private:
    // Holds only the hook's output file, away from the job's folders.
    QTemporaryDir scratch;
    // Serves as the job's local folder, so the hook's working directory can be checked against it.
    QTemporaryDir local;
    MirrorJob job;
    QString outputPath() const { return scratch.filePath(QStringLiteral("hook.out")); }
    // A command that writes what `body` prints to the output file, whole once
    // it is there.
    QString commandWriting(const QString &body) const
    {
        // The subshell's output goes to a .part file and is renamed only after it succeeds, so
        // output.exists() in hookOutput turns true only once everything has been written.
        return QStringLiteral("(%1) > '%2.part' && mv '%2.part' '%2'").arg(body, outputPath());
    }
    QByteArray hookOutput();
    QMap<QString, QString> hookVariables();
};

namespace {

// Fixed counts let the tests predict every variable; failed is 2 only for Failed, and a message
// with a newline and quotes is set only for outcomes other than Succeeded, so an ok run expects an
// empty SKERRYPULL_REASON.
MirrorResult resultOf(RunOutcome outcome)
{
    MirrorResult result;
    result.outcome = outcome;
    result.downloaded = 3;
    result.upToDate = 10;
    result.deleted = 1;
    result.failed = outcome == RunOutcome::Failed ? 2 : 0;
    result.bytes = 1536;
    if (outcome != RunOutcome::Succeeded)
        result.message = QStringLiteral("Connection lost\nwhile listing '/pub'");
    return result;
}

// Both times carry a +01:00 offset, which the expected strings keep, e.g. kStarted becomes
// 2025-03-04T05:06:07+01:00.
const QDateTime kStarted(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::OffsetFromUTC, 3600);
const QDateTime kFinished(QDate(2025, 3, 4), QTime(5, 8, 9), Qt::OffsetFromUTC, 3600);

} // namespace

// The job name holds double quotes and $HOME, so the variable test shows the name reaches the hook
// literally rather than expanded by a shell.
void TestRunHook::init()
{
    QVERIFY(scratch.isValid());
    QVERIFY(local.isValid());
    // A file left by an earlier test would satisfy hookOutput's wait at once.
    QFile::remove(outputPath());
    job = MirrorJob();
    job.id = QStringLiteral("0b7f2c1e-1111-4222-8333-444455556666");
    job.name = QStringLiteral("Photos \"2025\" $HOME");
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = 2121;
    job.config.remoteDir = QStringLiteral("/pub");
    job.config.localDir = local.path();
}

QByteArray TestRunHook::hookOutput()
{
    QFile output(outputPath());
    // The hook is detached: its output comes when it comes.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(output.exists(), 20000); }();
    // After a timed-out wait the file is missing, so an empty array comes back and the caller's
    // comparison fails.
    if (!output.open(QIODevice::ReadOnly))
        return QByteArray();
    return output.readAll();
}

QMap<QString, QString> TestRunHook::hookVariables()
{
    QMap<QString, QString> variables;
    // env -0 ends each entry with a NUL rather than a newline, so values such as the multi-line
    // message stay whole; the trailing empty piece and every non-SKERRYPULL_ entry, like PATH, are
    // dropped.
    for (const QByteArray &entry : hookOutput().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (entry.startsWith("SKERRYPULL_") && equals > 0)
            variables.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    return variables;
}

void TestRunHook::hookSeesTheRun_data()
{
    QTest::addColumn<RunOutcome>("outcome");
    QTest::addColumn<HookWhen>("when");
    QTest::addColumn<RunHookOutcome>("expected");
    QTest::addColumn<QString>("outcomeWord");

    // The Failure setting counts Stopped as a failure too; only a successful run under it gives
    // NotWanted, with no outcome word.
    QTest::newRow("ok, always") << RunOutcome::Succeeded << HookWhen::Always << RunHookOutcome::Started << "ok";
    QTest::newRow("failed, always") << RunOutcome::Failed << HookWhen::Always << RunHookOutcome::Started << "failed";
    QTest::newRow("stopped, always") << RunOutcome::Stopped << HookWhen::Always << RunHookOutcome::Started
                                     << "stopped";
    QTest::newRow("ok, on failure") << RunOutcome::Succeeded << HookWhen::Failure << RunHookOutcome::NotWanted << "";
    QTest::newRow("failed, on failure") << RunOutcome::Failed << HookWhen::Failure << RunHookOutcome::Started
                                        << "failed";
    QTest::newRow("stopped, on failure") << RunOutcome::Stopped << HookWhen::Failure << RunHookOutcome::Started
                                         << "stopped";
}

void TestRunHook::hookSeesTheRun()
{
    QFETCH(RunOutcome, outcome);
    QFETCH(HookWhen, when);
    QFETCH(RunHookOutcome, expected);
    QFETCH(QString, outcomeWord);

    const MirrorResult result = resultOf(outcome);
    const RunHookStart start =
        RunHook::start(commandWriting(QStringLiteral("env -0")), when, {job, result, kStarted, kFinished});
    QCOMPARE(start.outcome, expected);
    QVERIFY(start.reason.isEmpty());
    // wanted must agree with the decision start made for the same setting and result.
    QCOMPARE(RunHook::wanted(when, result), expected == RunHookOutcome::Started);
    if (expected != RunHookOutcome::Started) {
        QCOMPARE(start.pid, 0);
        // Nothing ran: give a wrongly started shell time to show itself.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(outputPath()));
        return;
    }
    QVERIFY(start.pid > 0);

    // SKERRYPULL_SERVER is built from host, port and remoteDir as an ftp URL.
    const QMap<QString, QString> expectedVariables = {
        {"SKERRYPULL_JOB", job.name},
        {"SKERRYPULL_JOB_ID", job.id},
        {"SKERRYPULL_OUTCOME", outcomeWord},
        {"SKERRYPULL_DOWNLOADED", "3"},
        {"SKERRYPULL_UP_TO_DATE", "10"},
        {"SKERRYPULL_DELETED", "1"},
        {"SKERRYPULL_FAILED", outcome == RunOutcome::Failed ? "2" : "0"},
        {"SKERRYPULL_BYTES", "1536"},
        {"SKERRYPULL_REASON", result.message},
        {"SKERRYPULL_SERVER", "ftp://127.0.0.1:2121/pub"},
        {"SKERRYPULL_LOCAL_FOLDER", local.path()},
        {"SKERRYPULL_STARTED", "2025-03-04T05:06:07+01:00"},
        {"SKERRYPULL_FINISHED", "2025-03-04T05:08:09+01:00"},
    };
    QCOMPARE(hookVariables(), expectedVariables);
}

void TestRunHook::noCommandComesFirst_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<HookWhen>("when");
    // A Failed result is wanted under both settings, so getting NoCommand shows that a blank or
    // whitespace-only command is detected before anything is started.
    QTest::newRow("empty, always") << "" << HookWhen::Always;
    QTest::newRow("blanks, on failure") << " \t\n" << HookWhen::Failure;
}

void TestRunHook::noCommandComesFirst()
{
    QFETCH(QString, command);
    QFETCH(HookWhen, when);
    const MirrorResult result = resultOf(RunOutcome::Failed);
    const RunHookStart start = RunHook::start(command, when, {job, result, kStarted, kFinished});
    QCOMPARE(start.outcome, RunHookOutcome::NoCommand);
    QCOMPARE(start.pid, 0);
}

void TestRunHook::programsOwnVariablesStayOut()
{
    // environment takes the inherited variables as an argument, so the filtering can be checked
    // without touching the process environment.
    QProcessEnvironment inherited;
    inherited.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    inherited.insert(QStringLiteral("SKERRYPULL_PASSWORD"), QStringLiteral("secret"));
    inherited.insert(QStringLiteral("SKERRYPULL_OUTCOME"), QStringLiteral("forged"));
    inherited.insert(QStringLiteral("SKERRYPULL_CONFIG"), QStringLiteral("/home/u/other.conf"));
    const MirrorResult result = resultOf(RunOutcome::Succeeded);
    // Default QDateTime values are invalid, which is what the empty STARTED checked below relies
    // on.
    const QProcessEnvironment env = RunHook::environment({job, result, QDateTime(), QDateTime()}, inherited);
    QVERIFY(!env.contains(QStringLiteral("SKERRYPULL_PASSWORD")));
    QCOMPARE(env.value(QStringLiteral("SKERRYPULL_OUTCOME")), QStringLiteral("ok"));
    // An unrelated SKERRYPULL_CONFIG survives, while a forged OUTCOME is replaced by the real
    // word.
    QCOMPARE(env.value(QStringLiteral("SKERRYPULL_CONFIG")), QStringLiteral("/home/u/other.conf"));
    QCOMPARE(env.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin"));
    // Unknown times are set, and empty.
    QVERIFY(env.contains(QStringLiteral("SKERRYPULL_STARTED")));
    QCOMPARE(env.value(QStringLiteral("SKERRYPULL_STARTED")), QString());
    QCOMPARE(env.value(QStringLiteral("SKERRYPULL_REASON")), QString());

    // And in a real start, the program's password stays out too.
    qputenv("SKERRYPULL_PASSWORD", "secret");
    const RunHookStart start =
        RunHook::start(commandWriting(QStringLiteral("env -0")), HookWhen::Always, {job, result, kStarted, kFinished});
    // The variable is removed straight after start, so the check below shows that start's own
    // environment omits the password.
    qunsetenv("SKERRYPULL_PASSWORD");
    QCOMPARE(start.outcome, RunHookOutcome::Started);
    const QMap<QString, QString> variables = hookVariables();
    QCOMPARE(variables.value(QStringLiteral("SKERRYPULL_OUTCOME")), QStringLiteral("ok"));
    QVERIFY(!variables.contains(QStringLiteral("SKERRYPULL_PASSWORD")));
}

void TestRunHook::runsWithoutTerminalInTheLocalFolder()
{
    const MirrorResult result = resultOf(RunOutcome::Succeeded);
    // The shell's own descriptors, read before anything redirects them.
    const QString command = QStringLiteral("f0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); "
                                           "f2=$(readlink /proc/$$/fd/2); "
                                           "printf '%s\\n' \"$(pwd)\" \"$f0\" \"$f1\" \"$f2\" > '%1.part' && mv '%1.part' '%1'")
                                .arg(outputPath());
    const RunHookStart start = RunHook::start(command, HookWhen::Always, {job, result, kStarted, kFinished});
    QCOMPARE(start.outcome, RunHookOutcome::Started);
    const QStringList lines = QString::fromUtf8(hookOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops the empty piece after the final newline; every descriptor must be
    // /dev/null and the directory must be the local folder.
    QCOMPARE(lines, QStringList({local.path(), "/dev/null", "/dev/null", "/dev/null"}));
}

void TestRunHook::runsInTheHomeFolderWithoutLocalFolder()
{
    // This folder does not exist, so the hook must fall back to the home folder.
    job.config.localDir = local.filePath(QStringLiteral("not-made-yet"));
    const MirrorResult result = resultOf(RunOutcome::Failed);
    const RunHookStart start =
        RunHook::start(commandWriting(QStringLiteral("pwd")), HookWhen::Failure, {job, result, kStarted, kFinished});
    QCOMPARE(start.outcome, RunHookOutcome::Started);
    // The home path is compared in canonical form, with symlinks resolved.
    QCOMPARE(QString::fromUtf8(hookOutput()).trimmed(), QDir(QDir::homePath()).canonicalPath());
}

void TestRunHook::failureToStartIsReported()
{
    // Neither the local folder nor the home folder exists: there is nowhere to start.
    const QByteArray home = qgetenv("HOME");
    // HOME is pointed at a missing path and restored right after start, before any comparison can
    // return early.
    qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("no-home"))));
    job.config.localDir = scratch.filePath(QStringLiteral("no-local"));
    const MirrorResult result = resultOf(RunOutcome::Failed);
    const RunHookStart start =
        RunHook::start(commandWriting(QStringLiteral("pwd")), HookWhen::Always, {job, result, kStarted, kFinished});
    qputenv("HOME", home);
    QCOMPARE(start.outcome, RunHookOutcome::FailedToStart);
    QVERIFY2(start.reason.startsWith(QLatin1String("The hook command could not be started: ")), qPrintable(start.reason));
    // The reason must carry a detail beyond the fixed prefix.
    QVERIFY(start.reason.size() > QStringLiteral("The hook command could not be started: ").size());
}

void TestRunHook::whenWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::addColumn<HookWhen>("when");
    QTest::newRow("always") << "always" << true << HookWhen::Always;
    QTest::newRow("failure") << "failure" << true << HookWhen::Failure;
    // whenFromText ignores case and surrounding blanks; empty or unknown words return false.
    QTest::newRow("capitals and blanks") << " Failure " << true << HookWhen::Failure;
    QTest::newRow("empty") << "" << false << HookWhen::Always;
    QTest::newRow("other") << "failures" << false << HookWhen::Always;
}

void TestRunHook::whenWords()
{
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(HookWhen, when);
    // Starting at Always means unknown rows expect Always whether whenFromText leaves the value
    // alone or resets it.
    HookWhen read = HookWhen::Always;
    QCOMPARE(RunHook::whenFromText(text, &read), known);
    QCOMPARE(read, when);
    if (known)
        QCOMPARE(RunHook::whenText(when), text.trimmed().toLower());
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRunHook)
#include "tst_runhook.moc"
