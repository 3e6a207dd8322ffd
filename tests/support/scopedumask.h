#pragma once

#include <QString>

#include <sys/types.h>

// Sets the process umask for the lifetime of the object and restores the
// previous one afterwards, so a test of file permissions does not depend on
// the umask of whoever runs it.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();

    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_previous;
};

// The permission bits (mode & 07777) of the file at `path`, following a
// symbolic link; -1 when there is no such file.
int fileMode(const QString &path);
