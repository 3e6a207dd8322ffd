#pragma once

#include <QMetaType>

// How far a run's downloads have come. The walk and the downloads overlap:
// the totals grow as the walk decides, and are the run's only once the walk
// has finished.
struct RunProgress
{
    int filesDone = 0;        // downloads that ended well
    int filesDecided = 0;     // files the walk decided to download, less those that failed
    qint64 bytesDone = 0;     // of the files done, and received of those in flight
    qint64 bytesDecided = 0;  // listed sizes of the files decided
    bool walkFinished = false; // the totals are final

    bool operator==(const RunProgress &other) const
    {
        return filesDone == other.filesDone && filesDecided == other.filesDecided && bytesDone == other.bytesDone
               && bytesDecided == other.bytesDecided && walkFinished == other.walkFinished;
    }
    bool operator!=(const RunProgress &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(RunProgress)
