/*
 * Finds the password for one run. A password file comes first, then a password command, then the
 * password stored with the job. The file is opened once with open(), its owner, type and mode are
 * checked with fstat() on that same descriptor, and at most 64 KiB of it is read. The command runs
 * through /bin/sh -c with an empty input. In either case only the first line counts, and each
 * refusal carries an outcome and a translated reason with an empty password.
 */
#include "model/passwordsource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// More than any password; what lies beyond is never read.
constexpr qint64 kMostBytesRead = 64 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("PasswordSource", text);
}

// A refusal never carries a password.
PasswordSource::Result refusal(PasswordSource::Outcome outcome, const QString &problem)
{
    return {outcome, QString(), problem};
}

// Up to the first line end; a Windows line end loses its '\r' too.
QString firstLine(const QByteArray &bytes)
{
    // Without a '\n' the whole input is the line; "secret\r\nmore" gives "secret".
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Reads errno, so it is called in the failing branch before other calls can overwrite errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The file's owner and mode, as the opened file has them: no one can swap
// the file between the check and the read.
PasswordSource::Result checkOpened(int fd, const QString &shown)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return refusal(PasswordSource::Outcome::FileUnusable,
                       tr("Cannot read the password file '%1': %2.").arg(shown, systemError()));
    // Directories, FIFOs and devices are refused.
    if (!S_ISREG(status.st_mode))
        return refusal(PasswordSource::Outcome::FileUnusable,
                       tr("The password file '%1' is no regular file.").arg(shown));
    // The owner must be the effective user the program runs as.
    if (status.st_uid != ::geteuid())
        return refusal(PasswordSource::Outcome::FileNotPrivate,
                       tr("The password file '%1' belongs to another user: it must be yours and private "
                          "(chown it to yourself, then `chmod 600 %1`).")
                           .arg(shown));
    // Any group or other bit refuses the file. A mode of 0640 is reported as "0640", and 0600
    // passes.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refusal(PasswordSource::Outcome::FileNotPrivate,
                       tr("The password file '%1' may be used by others (mode %2): make it private with "
                          "`chmod 600 %1`.")
                           .arg(shown, QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    // A default Result stands for passing; fromFile tests it with ok().
    return {};
}

} // namespace

// The three values are taken at construction, so later edits to the job do not reach this source.
PasswordSource::PasswordSource(const MirrorJob &job)
    : m_given(job.config.password)
    , m_file(job.passwordFile)
    , m_command(job.passwordCommand)
{
}

PasswordSource::Result PasswordSource::resolve() const
{
    // The file wins over the command, and the command over the stored password, which is returned
    // even when empty.
    if (!m_file.isEmpty())
        return fromFile(m_file);
    if (!m_command.isEmpty())
        return fromCommand(m_command);
    return {Outcome::Given, m_given, QString()};
}

PasswordSource::Result PasswordSource::fromFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    // A relative path would depend on the working folder, so it is refused rather than resolved.
    if (QDir::isRelativePath(path))
        return refusal(Outcome::FileUnusable, tr("The password file '%1' is no full path.").arg(shown));
    // O_CLOEXEC keeps the descriptor from child processes. O_NOCTTY keeps a terminal from becoming
    // the controlling one. O_NONBLOCK lets a FIFO open without hanging, and checkOpened then
    // refuses it as not regular.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return refusal(Outcome::FileUnusable, tr("Cannot read the password file '%1': %2.").arg(shown, systemError()));
    Result result = checkOpened(fd, shown);
    QByteArray bytes;
    if (result.ok()) {
        QFile file;
        // DontCloseHandle leaves the descriptor to the single close() below, which runs on every
        // path after a successful open(). If QFile cannot open it, bytes stays empty and the
        // empty-password refusal follows.
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            bytes = file.read(kMostBytesRead);
        result.password = firstLine(bytes);
        // A file that begins with an empty line is refused even if later lines hold text.
        if (result.password.isEmpty())
            result = refusal(Outcome::FileUnusable,
                             tr("The password file '%1' holds no password on its first line.").arg(shown));
    }
    ::close(fd);
    return result;
}

PasswordSource::Result PasswordSource::fromCommand(const QString &command, int timeoutMs)
{
    QProcess process;
    // With an empty input, a command that asks for input reads end of file instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    // Run through the shell, so pipes and quoting in the command work.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForStarted(timeoutMs))
        return refusal(Outcome::CommandFailed,
                       tr("The password command `%1` could not start: %2.").arg(command, process.errorString()));
    // Starting and finishing each get timeoutMs, so the whole wait can reach twice that.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits after kill() so that the process is reaped.
        process.waitForFinished(-1);
        // Whole seconds: 30000 ms reads "30 seconds".
        return refusal(Outcome::CommandFailed, tr("The password command `%1` gave no answer within %2 seconds.")
                                                   .arg(command, QString::number(timeoutMs / 1000)));
    }
    // Only the first line of error output is kept, and it is added to both failure messages below.
    const QString error = firstLine(process.readAllStandardError().trimmed());
    const QString because = error.isEmpty() ? QString() : tr(": %1").arg(error);
    // A crash counts as a failure whatever the exit code.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return refusal(Outcome::CommandFailed, tr("The password command `%1` failed (exit status %2)%3.")
                                                   .arg(command, QString::number(process.exitCode()), because));
    // Only the line end is removed, so leading and trailing spaces remain part of the password.
    const QString password = firstLine(process.readAllStandardOutput());
    if (password.isEmpty())
        return refusal(Outcome::CommandFailed,
                       tr("The password command `%1` printed no password%2.").arg(command, because));
    return {Outcome::Given, password, QString()};
}
