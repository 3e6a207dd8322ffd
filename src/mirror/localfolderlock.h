#pragma once

#include <QString>

// Keeps other runs out of a local folder while a run writes there: no second
// run, in this process or another process of the same user, may mirror into
// the same folder, a folder inside it or a folder above it. Each lock is a
// file in a registry folder of the user's, held with an advisory lock; the
// system drops that lock when its process ends, however it ends, so a lock
// left by a killed run is taken over by the next one.
class LocalFolderLock
{
public:
    LocalFolderLock() = default;
    ~LocalFolderLock();
    LocalFolderLock(const LocalFolderLock &) = delete;
    LocalFolderLock &operator=(const LocalFolderLock &) = delete;

    // Takes the lock for an absolute folder, which need not exist yet. Fails
    // at once, with a message naming both folders, when another run holds an
    // overlapping one.
    bool acquire(const QString &folder);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // The folder of the registry: in the user's runtime folder, or in the
    // user's cache folder where there is no runtime folder.
    static QString registryFolder();

private:
    int m_fd = -1;
    QString m_entryPath;
    QString m_error;
};
