#pragma once

#include <QMetaType>
#include <QString>

// Outcome of one mirror run.
struct MirrorResult
{
    bool ok = false;      // walk completed, no stop, nothing failed
    bool stopped = false; // the stop flag was set when the walk ended
    // A dry run: the counts and bytes are of what a run would download and
    // delete; nothing was changed.
    bool dryRun = false;
    int downloaded = 0;
    int upToDate = 0;
    int deleted = 0;
    int failed = 0;
    qint64 bytes = 0; // listed sizes of the downloaded files
    QString message;  // why the run did not succeed; empty after a clean run
};

Q_DECLARE_METATYPE(MirrorResult)

// "1023 B", "1.5 KB", "1.0 MB".
QString byteSizeText(qint64 bytes);

// The one-line result a job keeps: "3 NEW · 10 SAME · 0 DEL · 0 FAIL · 1.5 KB".
QString runSummary(const MirrorResult &result);

// Whether the run failed: it neither succeeded nor was stopped.
bool runFailed(const MirrorResult &result);

// What a job shows as its last result: the summary, or for a failed run
// "FAILED · " and the reason in short (the whole reason is the message).
QString resultLine(const MirrorResult &result);

// Whether a line made by resultLine() tells of a failed run.
bool isFailureLine(const QString &line);

// The first line of a reason, cut to a length that fits a table cell or a
// balloon, with "…" where it was cut.
QString shortReason(const QString &reason);
