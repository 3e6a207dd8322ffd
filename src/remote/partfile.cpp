#include "remote/partfile.h"

#include "remote/partname.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTokenLength = 8;
// Another file of the same name is very unlikely; a few fresh tokens settle it.
constexpr int kCreateAttempts = 16;

QString tr(const char *text)
{
    return QCoreApplication::translate("PartFile", text);
}

QString randomToken()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString token;
    for (int i = 0; i < kTokenLength; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return token;
}

std::filesystem::path fileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Call right after the failing system call, before errno can change.
QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What we made ourselves is a regular file of ours with one name. Anything
// else under such a name was put there by someone else: writing into it
// would change a file of theirs, and the rename would make it the copy.
bool isOwnRegularFile(int fd, const QString &path, QString &error)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        error = tr("Cannot inspect '%1': %2").arg(path, systemReason());
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
        error = tr("'%1' is not a temporary file of ours").arg(path);
        return false;
    }
    return true;
}

// A descriptor writing at the end of the leftover at path, or -1 with error.
// O_NOFOLLOW: a link in its place is not followed. O_NONBLOCK: a FIFO in its
// place does not block the open (and fails the check).
int openLeftover(const QString &path, QString &error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = tr("Cannot write to '%1': %2").arg(path, systemReason());
        return -1;
    }
    if (!isOwnRegularFile(fd, path, error)) {
        ::close(fd);
        return -1;
    }
    // Blocking again, as every other file we write.
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        error = tr("Cannot write to '%1': %2").arg(path, systemReason());
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

PartFile::~PartFile()
{
    discard();
}

bool PartFile::create(const QString &targetPath, qint64 listedSize, const QDateTime &listedTime)
{
    discard();
    const QFileInfo target(targetPath);
    const QString folder = target.absolutePath() + QLatin1Char('/');
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const QString candidate =
            folder + PartName::compose(target.fileName(), listedSize, listedTime, randomToken());
        m_file.setFileName(candidate);
        // NewOnly creates the file exclusively: an existing file or link of
        // this name, even a dangling one, makes the open fail.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_path = candidate;
            m_targetPath = target.absoluteFilePath();
            m_error.clear();
            return true;
        }
        m_error = tr("Cannot write to '%1': %2").arg(candidate, m_file.errorString());
        if (!occupied(candidate))
            return false;
    }
    return false;
}

bool PartFile::adopt(const QString &targetPath, const QString &leftoverName)
{
    discard();
    const QFileInfo target(targetPath);
    const QString candidate = target.absolutePath() + QLatin1Char('/') + leftoverName;
    if (!PartName(leftoverName).isOurs()) {
        m_error = tr("'%1' is not a temporary file of ours").arg(candidate);
        return false;
    }
    const int fd = openLeftover(candidate, m_error);
    if (fd < 0)
        return false;
    // Append as well: the descriptor writes at the end whatever Qt believes.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        m_error = tr("Cannot write to '%1': %2").arg(candidate, m_file.errorString());
        ::close(fd);
        return false;
    }
    m_path = candidate;
    m_targetPath = target.absoluteFilePath();
    m_error.clear();
    return true;
}

bool PartFile::write(const QByteArray &bytes)
{
    // A short write is how a full disk or a size limit first shows; writing
    // the rest then fails with the reason.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = m_file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            m_error = tr("Cannot write to '%1': %2").arg(m_path, m_file.errorString());
            return false;
        }
        done += written;
    }
    return true;
}

bool PartFile::truncate()
{
    if (m_file.resize(0) && m_file.seek(0))
        return true;
    m_error = tr("Cannot write to '%1': %2").arg(m_path, m_file.errorString());
    return false;
}

qint64 PartFile::sizeOnDisk() const
{
    // An open QFile asks the open file, not the path.
    return m_file.isOpen() ? m_file.size() : -1;
}

bool PartFile::setModificationTime(const QDateTime &time)
{
    if (!m_file.setFileTime(time, QFileDevice::FileModificationTime)) {
        m_error = tr("Cannot set the modification time of '%1': %2").arg(m_targetPath, m_file.errorString());
        return false;
    }
    // A file system clamps a time it cannot store (ext4 ends in 2446)
    // without reporting an error: read back what it kept.
    const QDateTime kept = m_file.fileTime(QFileDevice::FileModificationTime);
    if (qAbs(kept.secsTo(time)) > 1) {
        m_error = tr("Cannot set the modification time of '%1' to %2: the file system keeps %3 instead")
                      .arg(m_targetPath, time.toUTC().toString(Qt::ISODate), kept.toUTC().toString(Qt::ISODate));
        return false;
    }
    return true;
}

bool PartFile::commit()
{
    if (m_path.isEmpty()) {
        m_error = tr("Nothing to commit");
        return false;
    }
    m_file.close();
    // One rename that replaces the old copy: there is no moment at which
    // neither the old nor the new file exists.
    const bool targetExists = occupied(m_targetPath);
    std::error_code error;
    std::filesystem::rename(fileSystemPath(m_path), fileSystemPath(m_targetPath), error);
    if (!error) {
        m_path.clear();
        return true;
    }
    const QString reason = QString::fromLocal8Bit(error.message().c_str());
    if (targetExists)
        m_error = tr("Cannot replace '%1': %2").arg(m_targetPath, reason);
    else
        m_error = tr("Cannot rename '%1' to '%2': %3").arg(m_path, m_targetPath, reason);
    discard();
    return false;
}

bool PartFile::finishDownload(const QString &remotePath, qint64 expectedSize, const QDateTime &remoteTime,
                              QString &timeWarning)
{
    timeWarning.clear();
    const qint64 written = sizeOnDisk();
    if (expectedSize >= 0 && written != expectedSize) {
        m_error = tr("Size mismatch for '%1': expected %2 bytes, got %3").arg(remotePath).arg(expectedSize).arg(written);
        return false;
    }
    if (remoteTime.isValid() && !setModificationTime(remoteTime))
        timeWarning = m_error;
    return commit();
}

void PartFile::leave()
{
    m_file.close();
    m_path.clear();
}

void PartFile::discard()
{
    m_file.close();
    if (m_path.isEmpty())
        return;
    // Our own file: it was created by us under a name nobody else uses.
    QFile::remove(m_path);
    m_path.clear();
}
