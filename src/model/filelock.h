#pragma once

#include <QString>

// An advisory lock on a file beside the one it guards, held for the object's
// lifetime: processes that write the guarded file take it first, so that each
// one's read-change-write sees the others' writes. The system drops it when
// the process ends, however it ends.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Waits up to `timeoutMs` for the lock on `lockFile` (created when
    // missing, readable by its owner only). False with errorString() when it
    // could not be had.
    bool lock(const QString &lockFile, int timeoutMs);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};
