#include "mirror/syncdecisions.h"

#include "remote/partfile.h"

namespace {

// Remote times have whole seconds; this also allows for file systems that
// keep times coarsely.
constexpr qint64 kTimeSlackMs = 2000;

} // namespace

ExcludeRules::ExcludeRules(const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        const QString trimmed = pattern.trimmed();
        if (!trimmed.isEmpty())
            m_patterns.append(QRegularExpression::fromWildcard(trimmed, Qt::CaseInsensitive));
    }
}

bool ExcludeRules::matches(const QString &name) const
{
    for (const QRegularExpression &pattern : m_patterns) {
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

std::optional<TransferReason> SyncDecisions::transferReason(const RemoteEntry &remote, const LocalFile &local,
                                                            const TransferRules &rules)
{
    if (!local.exists)
        return TransferReason::New;
    if (rules.mode == SyncMode::NewOnly)
        return std::nullopt;
    if (rules.mode == SyncMode::FullSync)
        return TransferReason::FullResync;

    const bool sizeKnown = remote.size >= 0;
    if (rules.compareBy != CompareBy::TimeOnly && sizeKnown && remote.size != local.size)
        return TransferReason::SizeChanged;
    // A server time far in the future says more about the server's clock than
    // about the file, and the local file system may not even store it: the
    // local copy would look older on every run.
    const bool timeKnown = remote.modified.isValid()
                           && (!rules.latestCredibleTime.isValid() || remote.modified <= rules.latestCredibleTime);
    if (timeKnown) {
        const bool newer = local.modified.msecsTo(remote.modified) > kTimeSlackMs;
        if (rules.compareBy != CompareBy::SizeOnly && newer)
            return TransferReason::NewerOnServer;
        return std::nullopt;
    }
    if (sizeKnown)
        return std::nullopt;
    return TransferReason::NoSizeOrTime;
}

SkipReason SyncDecisions::skipReason(const RemoteEntry &entry, const ExcludeRules &excludes)
{
    if (!isSafeRemoteName(entry.name))
        return SkipReason::UnsafeName;
    if (excludes.matches(entry.name))
        return SkipReason::Excluded;
    if (entry.isLink)
        return SkipReason::Link;
    return SkipReason::None;
}

QList<LocalEntry> SyncDecisions::prunable(const QList<LocalEntry> &local, const QSet<QString> &remoteFiles,
                                          const QSet<QString> &remoteDirs, const ExcludeRules &excludes,
                                          bool recursive)
{
    QList<LocalEntry> deleted;
    for (const LocalEntry &entry : local) {
        // Any ".part" file may be a download of ours in progress or one a
        // later run resumes.
        if (entry.name.endsWith(QLatin1String(".part")) || excludes.matches(entry.name))
            continue;
        if (entry.isDir && !entry.isLink) {
            if (recursive && !remoteDirs.contains(entry.name))
                deleted.append(entry);
            continue;
        }
        if (remoteFiles.contains(entry.name) || (entry.isLink && remoteDirs.contains(entry.name)))
            continue;
        deleted.append(entry);
    }
    return deleted;
}
