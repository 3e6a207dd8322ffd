/*
 * Tests PasswordSource's ways of getting a password: reading the first line of a private file,
 * running a shell command and taking the first line it prints, and, for a job, choosing between
 * the file, the command and the password stored in the settings. File cases build the file in a
 * temporary folder, set its mode with chmod, and when run as root also its owner with chown, then
 * expect either the password or a problem naming the path and containing a telling phrase. Command
 * cases expect a failure message that quotes the command, and one case checks that a command is
 * stopped at its time limit. POSIX calls are used directly, so these tests need a POSIX system.
 */
#include "model/passwordsource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the password file of a case is.
enum class Place { File, Missing, Folder, Relative, OwnedByAnother };

} // namespace

class TestPasswordSource : public QObject
{
    Q_OBJECT

private slots:
    void fromFile_data();
    void fromFile();
    void fromCommand_data();
    void fromCommand();
    void commandTimeOut();
    void sourceOfAJob_data();
    void sourceOfAJob();
};

void TestPasswordSource::fromFile_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<PasswordSource::Outcome>("outcome");
    QTest::addColumn<QString>("expected"); // the password, or a word of the problem

    using Outcome = PasswordSource::Outcome;
    // Only the first line is the password; the rest of the file is ignored.
    QTest::newRow("0600, first line") << Place::File << 0600 << QByteArray("pw\nrest\n") << Outcome::Given << "pw";
    // Owner-only modes pass whether or not the owner may also write or run the file.
    QTest::newRow("0400") << Place::File << 0400 << QByteArray("pw") << Outcome::Given << "pw";
    QTest::newRow("0700") << Place::File << 0700 << QByteArray("pw\n") << Outcome::Given << "pw";
    // A "\r" before the newline is dropped along with it.
    QTest::newRow("Windows line end") << Place::File << 0600 << QByteArray("pw\r\nrest") << Outcome::Given << "pw";
    // Spaces are kept: nothing is trimmed apart from the line end.
    QTest::newRow("spaces are the password's") << Place::File << 0600 << QByteArray(" p w \n") << Outcome::Given
                                               << " p w ";
    QTest::newRow("UTF-8") << Place::File << 0600 << QByteArray("pässwörd\n") << Outcome::Given
                           << QStringLiteral("pässwörd");
    // Any permission bit for group or others fails, even run or write alone; the problem contains
    // the checked phrase, "chmod 600", or for 0610 the mode itself.
    QTest::newRow("0640: group may read") << Place::File << 0640 << QByteArray("pw") << Outcome::FileNotPrivate
                                          << "chmod 600";
    QTest::newRow("0604: others may read") << Place::File << 0604 << QByteArray("pw") << Outcome::FileNotPrivate
                                           << "chmod 600";
    QTest::newRow("0610: group may run it") << Place::File << 0610 << QByteArray("pw") << Outcome::FileNotPrivate
                                            << "0610";
    QTest::newRow("0602: others may write") << Place::File << 0602 << QByteArray("pw")
                                            << Outcome::FileNotPrivate << "chmod 600";
    // A file owned by another user fails even at 0600.
    QTest::newRow("owned by another user") << Place::OwnedByAnother << 0600 << QByteArray("pw")
                                           << Outcome::FileNotPrivate << "another user";
    // An empty file and an empty first line both give no password, even when a later line holds
    // one.
    QTest::newRow("empty") << Place::File << 0600 << QByteArray() << Outcome::FileUnusable << "no password";
    QTest::newRow("empty first line") << Place::File << 0600 << QByteArray("\npw\n") << Outcome::FileUnusable
                                      << "no password";
    // For a missing file the problem carries the system's error text.
    QTest::newRow("missing") << Place::Missing << 0600 << QByteArray() << Outcome::FileUnusable
                             << "No such file";
    QTest::newRow("a folder") << Place::Folder << 0700 << QByteArray() << Outcome::FileUnusable
                              << "no regular file";
    // A relative path is refused, with a request for a full path.
    QTest::newRow("relative path") << Place::Relative << 0600 << QByteArray("pw") << Outcome::FileUnusable
                                   << "full path";
}

void TestPasswordSource::fromFile()
{
    QFETCH(Place, place);
    QFETCH(int, mode);
    QFETCH(QByteArray, contents);
    QFETCH(PasswordSource::Outcome, outcome);
    QFETCH(QString, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path = folder.filePath(QStringLiteral("password"));
    // Both file places get their contents first; the owner is changed further down.
    if (place == Place::File || place == Place::OwnedByAnother) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
        file.close();
    } else if (place == Place::Folder) {
        QVERIFY(QDir().mkpath(path));
    } else if (place == Place::Relative) {
        // A bare name, relative to the working folder; nothing is created for it.
        path = QStringLiteral("password");
    }
    if (place == Place::OwnedByAnother) {
        // Only root may give a file away.
        if (::geteuid() != 0)
            QSKIP("giving the file to another user needs root");
        // Gives the file to another owner so the ownership check is reached; this runs only as
        // root, after the skip above.
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    // chmod applies to the file or folder at the path; a missing or relative place has nothing
    // there to change.
    if (place != Place::Missing && place != Place::Relative)
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);

    const PasswordSource::Result result = PasswordSource::fromFile(path);
    QCOMPARE(result.outcome, outcome);
    if (result.ok()) {
        QCOMPARE(result.password, expected);
        QVERIFY(result.problem.isEmpty());
    } else {
        QVERIFY(result.password.isEmpty());
        QVERIFY2(result.problem.contains(expected), qPrintable(result.problem));
        // Every file problem must name the path in native separators.
        QVERIFY2(result.problem.contains(QDir::toNativeSeparators(path)), qPrintable(result.problem));
    }
}

void TestPasswordSource::fromCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("expected"); // the password, or words of the problem

    // Only standard output is read, up to the first line end; a last line without an end still
    // counts.
    QTest::newRow("first line") << "printf 'pw\\nrest'" << true << "pw";
    QTest::newRow("one line without an end") << "printf 'pw'" << true << "pw";
    QTest::newRow("Windows line end") << "printf 'pw\\r\\n'" << true << "pw";
    QTest::newRow("stderr is no password") << "echo noise >&2; echo pw" << true << "pw";
    // read gets an empty line at once, as the printed "got:" shows, so the command does not hang
    // waiting for input.
    QTest::newRow("no input to wait for") << "read line; echo \"got:$line\"" << true << "got:";
    QTest::newRow("exit 3") << "exit 3" << false << "exit status 3";
    // On failure the problem gives the exit status and the first line of standard error, followed
    // by a full stop.
    QTest::newRow("fails with a reason") << "echo err >&2; echo later >&2; exit 1" << false << "failed (exit status 1): err.";
    // A non-zero exit fails even when a password was printed first.
    QTest::newRow("fails after printing") << "echo pw; exit 2" << false << "exit status 2";
    QTest::newRow("prints nothing") << "true" << false << "printed no password.";
    // An empty first line fails, and the standard error text is added as the reason.
    QTest::newRow("prints an empty line, says why") << "echo; echo locked >&2" << false
                                                    << "printed no password: locked.";
    // 127 is the status a POSIX shell returns for a command it cannot find.
    QTest::newRow("no such command") << "no-such-command-here" << false << "exit status 127";
}

void TestPasswordSource::fromCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, given);
    QFETCH(QString, expected);

    const PasswordSource::Result result = PasswordSource::fromCommand(command);
    QCOMPARE(result.ok(), given);
    if (given) {
        QCOMPARE(result.outcome, PasswordSource::Outcome::Given);
        QCOMPARE(result.password, expected);
    } else {
        QCOMPARE(result.outcome, PasswordSource::Outcome::CommandFailed);
        QVERIFY(result.password.isEmpty());
        QVERIFY2(result.problem.contains(expected), qPrintable(result.problem));
        // Every failure problem quotes the command as given.
        QVERIFY2(result.problem.contains(command), qPrintable(result.problem));
    }
}

// A command that does not end is stopped at its time limit.
void TestPasswordSource::commandTimeOut()
{
    QElapsedTimer timer;
    timer.start();
    // 300 is the limit for this call, far shorter than the 30-second sleep it has to cut off.
    const PasswordSource::Result result = PasswordSource::fromCommand(QStringLiteral("sleep 30"), 300);
    QCOMPARE(result.outcome, PasswordSource::Outcome::CommandFailed);
    // A command stopped at its limit counts as CommandFailed, with a problem saying it gave no
    // answer.
    QVERIFY2(result.problem.contains(QLatin1String("no answer")), qPrintable(result.problem));
    // Generous: the limit is the behaviour, the machine may be slow.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void TestPasswordSource::sourceOfAJob_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("asksEachTime");

    // File beats command, and command beats the stored password; either the file or the command
    // makes asksEachTime true, while a stored password, or none, does not.
    QTest::newRow("the settings' password") << false << "" << "stored" << false;
    // No password at all still resolves as ok, with an empty password.
    QTest::newRow("no password at all") << false << "" << "" << false;
    QTest::newRow("command") << false << "echo from-command" << "from-command" << true;
    QTest::newRow("file wins over command") << true << "echo from-command" << "from-file" << true;
    QTest::newRow("file") << true << "" << "from-file" << true;
}

void TestPasswordSource::sourceOfAJob()
{
    QFETCH(bool, withFile);
    QFETCH(QString, command);
    QFETCH(QString, password);
    QFETCH(bool, asksEachTime);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MirrorJob job;
    job.config.password = QStringLiteral("stored");
    // An empty password column means the job keeps no stored password.
    if (password.isEmpty())
        job.config.password.clear();
    job.passwordCommand = command;
    if (withFile) {
        job.passwordFile = folder.filePath(QStringLiteral("password"));
        QFile file(job.passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("from-file\n") > 0);
        file.close();
        // Owner read and write alone is the 0600 mode fromFile accepts; any group or other bit
        // would make resolve fail.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const PasswordSource source(job);
    QCOMPARE(source.asksEachTime(), asksEachTime);
    const PasswordSource::Result result = source.resolve();
    QVERIFY2(result.ok(), qPrintable(result.problem));
    QCOMPARE(result.password, password);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication but no GUI application.
QTEST_GUILESS_MAIN(TestPasswordSource)
#include "tst_passwordsource.moc"
