#include "model/privatefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// Call right after the failing system call, before errno can change.
QString systemFailure(const char *text, const QString &path)
{
    const QString cause = QString::fromLocal8Bit(std::strerror(errno));
    return QCoreApplication::translate("PrivateFile", text).arg(QDir::toNativeSeparators(path), cause);
}

// O_EXCL fails on any existing name, a dangling symbolic link included, so
// the file is never created at a place a link points to.
int createPrivately(const QByteArray &name)
{
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerReadWrite);
}

// Read-only is enough for fchmod. O_NONBLOCK keeps a FIFO in the file's place
// from blocking the open; fstat then rejects it.
int openExisting(const QByteArray &name)
{
    return ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The mode the open file must end with: exactly 0600 when it was just created
// (the umask may have taken the owner's bits), otherwise its own mode without
// the group's and others' bits.
mode_t privateMode(mode_t current, bool created)
{
    if (created)
        return kOwnerReadWrite;
    return current & 07777 & ~kGroupAndOthers;
}

// Works on the descriptor, so a file swapped in after the open is not touched.
bool restrictOpenFile(int fd, bool created, const QString &path, QString *reason)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return fail(reason, systemFailure(QT_TRANSLATE_NOOP("PrivateFile", "Cannot inspect '%1': %2"), path));
    if (!S_ISREG(status.st_mode)) {
        return fail(reason, QCoreApplication::translate("PrivateFile", "'%1' is not a regular file.")
                                .arg(QDir::toNativeSeparators(path)));
    }
    const mode_t wanted = privateMode(status.st_mode, created);
    if ((status.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0)
        return fail(reason, systemFailure(QT_TRANSLATE_NOOP("PrivateFile",
                                                            "Cannot restrict the permissions of '%1': %2"),
                                          path));
    return true;
}

} // namespace

bool makePrivateFile(const QString &path, QString *reason)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return fail(reason, QCoreApplication::translate("PrivateFile", "Cannot create the folder '%1'.")
                                .arg(QDir::toNativeSeparators(folder)));
    }

    const QByteArray name = QFile::encodeName(path);
    int fd = createPrivately(name);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST)
        fd = openExisting(name);
    if (fd < 0 && errno == ELOOP) {
        return fail(reason, QCoreApplication::translate("PrivateFile",
                                                        "'%1' is a symbolic link, which is not followed.")
                                .arg(QDir::toNativeSeparators(path)));
    }
    if (fd < 0)
        return fail(reason, systemFailure(QT_TRANSLATE_NOOP("PrivateFile", "Cannot open '%1': %2"), path));

    const bool restricted = restrictOpenFile(fd, created, path, reason);
    ::close(fd);
    return restricted;
}

bool writePrivateFileAtomically(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(contents) == contents.size() && file.commit();
}
