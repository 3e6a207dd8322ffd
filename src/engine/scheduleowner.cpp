#include "engine/scheduleowner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The owner's description and process id; anything longer is not ours.
constexpr ssize_t kMaxOwnerBytes = 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("ScheduleOwner", text);
}

int openLockFile(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// "who\npid" as the owner wrote it, shown as "who (process pid)".
QString ownerOf(int fd)
{
    char buffer[kMaxOwnerBytes];
    ssize_t got = 0;
    do {
        got = ::pread(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return tr("another process");
    const QStringList lines = QString::fromUtf8(buffer, int(got)).split(QLatin1Char('\n'));
    const QString who = lines.value(0).trimmed();
    const QString pid = lines.value(1).trimmed();
    if (who.isEmpty())
        return tr("another process");
    return pid.isEmpty() ? who : tr("%1 (process %2)").arg(who, pid);
}

bool writeOwner(int fd, const QString &who)
{
    const QByteArray bytes = who.toUtf8() + '\n' + QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0)
        return false;
    return ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
}

bool tryLock(int fd)
{
    int answer = 0;
    do {
        answer = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (answer != 0 && errno == EINTR);
    return answer == 0;
}

} // namespace

ScheduleOwner::~ScheduleOwner()
{
    release();
}

QString ScheduleOwner::lockFileFor(const QString &settingsFile)
{
    // Two spellings of one settings file share one lock.
    const QFileInfo info(settingsFile);
    const QString canonical = info.canonicalFilePath();
    return (canonical.isEmpty() ? info.absoluteFilePath() : canonical) + QStringLiteral(".schedule-owner");
}

bool ScheduleOwner::claim(const QString &settingsFile, const QString &who)
{
    if (isHeld())
        return true;
    const QString path = lockFileFor(settingsFile);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = openLockFile(path);
    if (fd < 0) {
        m_error = tr("Cannot claim the schedules of %1: %2").arg(settingsFile, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!tryLock(fd)) {
        m_error = tr("The schedules of %1 are already run by %2.").arg(settingsFile, ownerOf(fd));
        ::close(fd);
        return false;
    }
    if (!writeOwner(fd, who)) {
        m_error = tr("Cannot claim the schedules of %1: %2").arg(settingsFile, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_error.clear();
    return true;
}

void ScheduleOwner::release()
{
    if (m_fd < 0)
        return;
    // Emptied, not removed: a process that opened the file meanwhile must
    // meet the same file, or two could hold a lock each.
    if (::ftruncate(m_fd, 0) != 0) {
        // The lock still drops; only the stale name stays behind.
    }
    ::close(m_fd);
    m_fd = -1;
}

QString ScheduleOwner::currentOwner(const QString &settingsFile)
{
    const int fd = ::open(QFile::encodeName(lockFileFor(settingsFile)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QString owner;
    // A shared lock is refused only while someone holds the exclusive one.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        owner = ownerOf(fd);
    ::close(fd);
    return owner;
}
