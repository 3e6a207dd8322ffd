#pragma once

#include <QString>

// Questions about a job's local folder that the run and the job dialog both
// ask, so that both come to the same answer.
class LocalFolder
{
public:
    // What keeps a run from writing into a folder.
    enum class Problem {
        None,
        NotFullPath,       // a relative path would land wherever the program runs
        SystemArea,        // under /proc, /sys or /dev: the system's live state
        FileInTheWay,      // the folder, or the nearest part of it that exists, is a file
        NotWritable,       // the folder exists and is not writable for us
        CannotBeCreated,   // its nearest existing parent is not writable for us
    };

    struct Check
    {
        Problem problem = Problem::None;
        QString where; // the path the problem is at: the area, the file, the folder
    };

    // A folder that does not exist yet is fine when a run can create it.
    static Check check(const QString &folder);

    // The folder as the file system will see it: cleaned, with the links of
    // the part that exists already resolved.
    static QString resolved(const QString &folder);
    // Whether `folder` lies below `outer` (both resolved).
    static bool isInside(const QString &folder, const QString &outer);
    // A typed path with a leading "~" or "~/" meaning the home folder, as
    // shells read it; any other path as it is.
    static QString withHomeExpanded(const QString &typed);
    // "/proc", "/sys" or "/dev" when the folder lies there, else "".
    static QString systemArea(const QString &folder);
};
