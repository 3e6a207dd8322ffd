#pragma once

#include <QMetaType>
#include <QString>

// Why a file is downloaded.
enum class TransferReason {
    New,           // no local copy
    SizeChanged,   // the listed size differs from the local copy's
    NewerOnServer, // the server's time is later than the local copy's
    NoSizeOrTime,  // the server gives neither, so nothing shows the copy current
    FullResync,    // the job downloads everything on every run
};

// The reason in a few words: "new", "size changed", ...
QString transferReasonText(TransferReason reason);

// One change a dry run found a real run would make to the local folder.
struct PlannedChange
{
    enum class Kind {
        Download,     // the file is downloaded, new or over the local copy
        DeleteFile,   // a local file (or link) that left the server is deleted
        DeleteFolder, // a local folder that left the server is deleted with its contents
    };

    Kind kind = Kind::Download;
    QString localPath;  // absolute
    QString remotePath; // downloads only
    TransferReason reason = TransferReason::New; // downloads only
    qint64 size = -1;   // downloads only: the size the server listed; -1 when unknown
};

Q_DECLARE_METATYPE(PlannedChange)

// How a plan shows a change's size: the listed size of a download ("?" when
// the server gave none); nothing for a deletion.
QString plannedSizeText(const PlannedChange &change);
// How a plan shows a change's local path: a folder ends in "/".
QString plannedPathText(const PlannedChange &change);
