#pragma once

#include <QString>

// Keeps other runs out of a local folder while a run writes there: no second
// run, in this process or another process of the same user, may mirror into
// the same folder, a folder inside it or a folder above it. Each lock is a
// file in a registry folder of the user's, held with an advisory lock; the
// system drops that lock when its process ends, however it ends, so a lock
// left by a killed run is taken over by the next one.
//
// An entry holds the folder's path and nothing else, as every version reads
// it. Beside it, a holder file of the same name ending in ".holder", locked
// the same way, says who holds the folder (program, process id, job, since
// when) so that a refused run can name it; an entry without one, as older
// versions leave, locks all the same and is named by its folder only.
class LocalFolderLock
{
public:
    LocalFolderLock() = default;
    ~LocalFolderLock();
    LocalFolderLock(const LocalFolderLock &) = delete;
    LocalFolderLock &operator=(const LocalFolderLock &) = delete;

    // Takes the lock for an absolute folder, which need not exist yet. Fails
    // at once, with a message naming both folders, when another run holds an
    // overlapping one, and that run's program, process, job and start when it
    // left them. `jobName` is what others are told of this run; may be empty.
    bool acquire(const QString &folder, const QString &jobName = QString());
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // The folder of the registry: in the user's runtime folder, or in the
    // user's cache folder where there is no runtime folder.
    static QString registryFolder();

private:
    int m_fd = -1;
    QString m_entryPath;
    int m_holderFd = -1;
    QString m_holderPath;
    QString m_error;
};
