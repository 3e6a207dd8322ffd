#pragma once

#include "model/mirrorconfig.h"
#include "model/plannedchange.h"
#include "remote/remoteentry.h"

#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The job's exclude patterns ("*.tmp", "cache"), compiled once per run and
// matched against a name, case ignored.
class ExcludeRules
{
public:
    ExcludeRules() = default;
    explicit ExcludeRules(const QStringList &patterns);
    bool matches(const QString &name) const;

private:
    QList<QRegularExpression> m_patterns;
};

// What the disk holds under a name, as the decisions need it.
struct LocalFile
{
    bool exists = false;
    qint64 size = -1;
    QDateTime modified; // UTC
};

// How a job judges a local copy current.
struct TransferRules
{
    SyncMode mode = SyncMode::NewAndChanged;
    CompareBy compareBy = CompareBy::SizeAndTime;
    // Server times after this count as unknown (a server clock far ahead).
    QDateTime latestCredibleTime;
};

// Why an entry of a listing is left alone.
enum class SkipReason {
    None,       // mirrored
    UnsafeName, // could leave the local folder or break a command
    Excluded,   // matches an exclude pattern
    Link,       // a symbolic link on the server; never followed
};

// An entry of a local folder, as pruning sees it.
struct LocalEntry
{
    QString name;
    bool isDir = false;  // a real folder, not a link to one
    bool isLink = false; // a symbolic link of any kind
};

// The mirror's decisions, as functions of values only: no socket, no disk.
class SyncDecisions
{
public:
    // Why the file is downloaded, or nothing when the local copy is current.
    static std::optional<TransferReason> transferReason(const RemoteEntry &remote, const LocalFile &local,
                                                        const TransferRules &rules);
    // Whether a listed entry is left alone, and why.
    static SkipReason skipReason(const RemoteEntry &entry, const ExcludeRules &excludes);
    // What pruning deletes of a local folder's entries, given what the
    // server lists there: files and links it does not list, and folders it
    // does not list (only when the job is recursive). Our temporary files and
    // excluded names are never deleted. A link is deleted as a link.
    static QList<LocalEntry> prunable(const QList<LocalEntry> &local, const QSet<QString> &remoteFiles,
                                      const QSet<QString> &remoteDirs, const ExcludeRules &excludes, bool recursive);
};
