/*
 * Swaps the process umask for the object's lifetime and reads a file's permission bits with stat.
 */
#include "scopedumask.h"

#include <QFile>

#include <sys/stat.h>

ScopedUmask::ScopedUmask(mode_t mask)
    : m_previous(::umask(mask))
{
}

ScopedUmask::~ScopedUmask()
{
    ::umask(m_previous);
}

int fileMode(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // 07777 keeps the setuid, setgid, sticky and rwx bits and drops the file-type bits.
    return int(status.st_mode & 07777);
}
