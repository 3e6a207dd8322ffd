#pragma once

#include <QString>

// Where a job's local folder led at its last run, kept in a small file per
// job: the real folder behind the path, and whether the path reached it
// through a link. A folder that has since become a link, or a link that now
// leads elsewhere, would make a run write into and prune some other folder:
// the run refuses until the user accepts the new place.
class LocalFolderAnchor
{
public:
    struct Place
    {
        QString realPath;         // the folder the path leads to, links resolved
        bool throughLink = false; // the path itself or one of its parents is a link
    };

    enum class Verdict {
        Unknown, // nothing remembered for this path: a first run, or an edited job
        Same,    // leads where it led
        Moved,   // leads elsewhere now
    };

    // Where the path leads now. A folder that does not exist yet leads where
    // its nearest existing parent leads.
    static Place placeOf(const QString &localDir);

    // Reads what the file remembers (nothing when `memoryFile` is empty or
    // cannot be read).
    explicit LocalFolderAnchor(const QString &memoryFile);

    // Compares the path's place now with the one remembered for it.
    Verdict check(const QString &localDir) const;
    const Place &remembered() const { return m_remembered; }

    // Remembers where the path leads now; false when the file cannot be written.
    bool remember(const QString &localDir);
    // Forgets the place: the next run takes the folder where it leads then.
    static bool forget(const QString &memoryFile);
    // The file beside a job's listing memory that keeps its place.
    static QString memoryFileBeside(const QString &listingMemoryFile);

private:
    QString m_file;
    QString m_localDir; // the path the place was remembered for
    Place m_remembered;
};
