#include "model/filelock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kRetryMs = 5;

QString systemReason(const char *text, const QString &path)
{
    return QCoreApplication::translate("FileLock", text)
        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock(const QString &lockFile, int timeoutMs)
{
    unlock();
    m_error.clear();
    // The guarded file's folder may not exist yet: its first writer makes it.
    QDir().mkpath(QFileInfo(lockFile).absolutePath());
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = systemReason(QT_TRANSLATE_NOOP("FileLock", "Cannot open the lock file '%1': %2"), lockFile);
        return false;
    }
    // Polled rather than blocking, so that a process that hangs while holding
    // the lock costs the others a bounded wait, not their life.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = systemReason(QT_TRANSLATE_NOOP("FileLock", "Cannot lock '%1': %2"), lockFile);
            break;
        }
        if (deadline.hasExpired()) {
            m_error = QCoreApplication::translate("FileLock", "Another program held '%1' for more than %2 seconds.")
                          .arg(QDir::toNativeSeparators(lockFile))
                          .arg(timeoutMs / 1000.0);
            break;
        }
        QThread::msleep(kRetryMs);
    }
    ::close(fd);
    return false;
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
