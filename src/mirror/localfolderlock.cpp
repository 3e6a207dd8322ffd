#include "mirror/localfolderlock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kEntrySuffix(".lock");
const QLatin1String kHolderSuffix(".holder");
const QLatin1String kGuardName("registry.guard");
// A registry entry holds one path; anything longer is not ours.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("LocalFolderLock", text);
}

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

int openRegistryFile(const QString &path, int flags)
{
    // Never through a link: the registry holds only files we made.
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The absolute path with the links of its existing part resolved, so that
// two spellings of one folder are seen as one. The folder itself may not
// exist yet: a run creates it.
QString resolvedFolder(const QString &folder)
{
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    while (!QFileInfo(existing).exists()) {
        const QFileInfo info(existing);
        if (info.isRoot())
            break;
        missing.prepend(info.fileName());
        existing = info.absolutePath();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : missing)
        resolved = QDir::cleanPath(resolved + QLatin1Char('/') + part);
    return resolved;
}

bool isSameOrInside(const QString &inner, const QString &outer)
{
    if (outer == QLatin1String("/") || inner == outer)
        return true;
    return inner.startsWith(outer + QLatin1Char('/'));
}

QString overlapMessage(const QString &theirs, const QString &ours, const QString &holder)
{
    QString message;
    if (theirs == ours)
        message = tr("Another run is already mirroring into '%1'.").arg(ours);
    else if (isSameOrInside(ours, theirs))
        message = tr("Another run is mirroring into '%1', which contains '%2'.").arg(theirs, ours);
    else
        message = tr("Another run is mirroring into '%1', which is inside '%2'.").arg(theirs, ours);
    if (!holder.isEmpty())
        message += tr(" That run is %1.").arg(holder);
    return message;
}

// Holds the registry's guard for the lifetime of the object, so that only one
// process at a time looks at the entries and adds or removes one.
class RegistryGuard
{
public:
    explicit RegistryGuard(const QString &registry)
    {
        m_fd = openRegistryFile(registry + QLatin1Char('/') + kGuardName, O_RDWR | O_CREAT);
        if (m_fd < 0) {
            m_error = systemReason();
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = systemReason();
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~RegistryGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd); // also drops the lock
    }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

QString readEntry(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, int(got));
        if (bytes.size() > kMaxEntryBytes)
            return QString();
    }
    return QString::fromUtf8(bytes);
}

bool writeEntry(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QString holderPathOf(const QString &entryPath)
{
    return entryPath.chopped(kEntrySuffix.size()) + kHolderSuffix;
}

QString programName()
{
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return executable.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(executable).fileName();
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

QByteArray holderText(const QString &folder, const QString &jobName)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList lines = {
        QStringLiteral("folder=") + folder,
        QStringLiteral("program=") + oneLine(programName()),
        QStringLiteral("pid=") + QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("job=") + oneLine(jobName),
        QStringLiteral("since=") + now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate),
    };
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// "skerrypull-cli, process 1234, job 'Photos', since 2025-03-04 05:06:07"
// from a holder file's text, or "" when it is not about `folder`.
QString holderDescription(const QString &text, const QString &folder)
{
    QHash<QString, QString> values;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1, -1));
    if (values.value(QStringLiteral("folder")) != folder)
        return QString();
    QStringList parts;
    if (!values.value(QStringLiteral("program")).isEmpty())
        parts.append(values.value(QStringLiteral("program")));
    if (!values.value(QStringLiteral("pid")).isEmpty())
        parts.append(tr("process %1").arg(values.value(QStringLiteral("pid"))));
    if (!values.value(QStringLiteral("job")).isEmpty())
        parts.append(tr("job '%1'").arg(values.value(QStringLiteral("job"))));
    const QDateTime since = QDateTime::fromString(values.value(QStringLiteral("since")), Qt::ISODate);
    if (since.isValid())
        parts.append(tr("since %1").arg(since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    return parts.join(QStringLiteral(", "));
}

// Opens a registry file and tells whether a live run holds it: a file whose
// lock can be taken was left by a run that has ended and is removed.
// Returns the open descriptor of a held file, or -1.
int openHeldFile(const QString &path)
{
    const int fd = openRegistryFile(path, O_RDWR);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(QFile::encodeName(path).constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

// Who holds the entry, as its holder file says; "" when none says it.
QString describeHolder(const QString &entryPath, const QString &theirs)
{
    const int fd = openHeldFile(holderPathOf(entryPath));
    if (fd < 0)
        return QString();
    const QString text = readEntry(fd);
    ::close(fd);
    return holderDescription(text, theirs);
}

// Holder files left by runs that have ended, also where an older version
// removed the entry beside them.
void removeEndedHolders(const QString &registry)
{
    const QStringList holders =
        QDir(registry).entryList({QStringLiteral("*") + kHolderSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : holders) {
        const int fd = openHeldFile(registry + QLatin1Char('/') + name);
        if (fd >= 0)
            ::close(fd);
    }
}

// Writes who holds the entry and keeps the holder file locked for as long;
// returns its descriptor, or -1 when it could not be written (the folder is
// locked all the same, only not described).
int takeHolderFile(const QString &holderPath, const QString &folder, const QString &jobName)
{
    const int fd = openRegistryFile(holderPath, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 || !writeEntry(fd, holderText(folder, jobName))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct OverlappingRun
{
    QString folder; // empty: none
    QString holder; // who holds it, in words; may be empty
};

// Looks at every entry of the registry, under its guard: an entry whose lock
// can be taken was left by a run that has ended and is removed; a held one
// that overlaps `ours` is the conflict.
OverlappingRun findOverlappingRun(const QString &registry, const QString &ours)
{
    removeEndedHolders(registry);
    const QStringList entries =
        QDir(registry).entryList({QStringLiteral("*") + kEntrySuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : entries) {
        const QString path = registry + QLatin1Char('/') + name;
        const int fd = openHeldFile(path);
        if (fd < 0)
            continue;
        const QString theirs = readEntry(fd);
        ::close(fd);
        if (!theirs.isEmpty() && (isSameOrInside(ours, theirs) || isSameOrInside(theirs, ours)))
            return {theirs, describeHolder(path, theirs)};
    }
    return {};
}

} // namespace

LocalFolderLock::~LocalFolderLock()
{
    release();
}

QString LocalFolderLock::registryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/skerrypull");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/skerrypull/locks");
}

bool LocalFolderLock::acquire(const QString &folder, const QString &jobName)
{
    release();
    const QString ours = resolvedFolder(folder);
    const QString registry = registryFolder();
    if (!QDir().mkpath(registry)) {
        m_error = tr("Cannot lock '%1': cannot create '%2'.").arg(ours, registry);
        return false;
    }
    ::chmod(QFile::encodeName(registry).constData(), 0700);

    const RegistryGuard guard(registry);
    if (!guard.isHeld()) {
        m_error = tr("Cannot lock '%1': %2").arg(ours, guard.errorString());
        return false;
    }
    const OverlappingRun theirs = findOverlappingRun(registry, ours);
    if (!theirs.folder.isEmpty()) {
        m_error = overlapMessage(theirs.folder, ours, theirs.holder);
        return false;
    }

    const QByteArray hash = QCryptographicHash::hash(ours.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString entryPath = registry + QLatin1Char('/') + QString::fromLatin1(hash) + kEntrySuffix;
    const int fd = openRegistryFile(entryPath, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeEntry(fd, ours.toUtf8())) {
        m_error = tr("Cannot lock '%1': %2").arg(ours, systemReason());
        if (fd >= 0) {
            ::unlink(QFile::encodeName(entryPath).constData());
            ::close(fd);
        }
        return false;
    }
    m_fd = fd;
    m_entryPath = entryPath;
    m_holderPath = holderPathOf(entryPath);
    m_holderFd = takeHolderFile(m_holderPath, ours, jobName);
    m_error.clear();
    return true;
}

void LocalFolderLock::release()
{
    if (m_fd < 0)
        return;
    // Removed before the lock drops, so no other run can find our entry
    // unlocked and take it for a stale one of its own.
    if (m_holderFd >= 0) {
        ::unlink(QFile::encodeName(m_holderPath).constData());
        ::close(m_holderFd);
        m_holderFd = -1;
    }
    m_holderPath.clear();
    ::unlink(QFile::encodeName(m_entryPath).constData());
    ::close(m_fd);
    m_fd = -1;
    m_entryPath.clear();
}
