#include "mirror/mirrorwalk.h"

#include "mirror/downloadpool.h"
#include "mirror/listingmemory.h"
#include "mirror/runcontext.h"
#include "mirror/runevents.h"
#include "mirror/runreport.h"
#include "mirror/sessionrecovery.h"
#include "mirror/syncdecisions.h"
#include "remote/leftoverdownloads.h"
#include "remote/remotesession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The job's remote folder is depth 0; deeper folders are not entered.
constexpr int kMaxDepth = 64;
// The links the run's one warning names; the count says how many there were.
constexpr int kLinksNamed = 3;

QString tr(const char *text)
{
    return QCoreApplication::translate("MirrorWorker", text);
}

// The name as it can be shown in a log line: control characters escaped.
QString printableName(const QString &name)
{
    QString shown;
    for (QChar c : name) {
        if (c == QLatin1Char('\r'))
            shown += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            shown += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            shown += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString localChildPath(const QString &localFolder, const QString &name)
{
    return QDir(localFolder).absolutePath() + QLatin1Char('/') + name;
}

LocalFile localFileAt(const QString &path)
{
    const QFileInfo info(path);
    LocalFile local;
    local.exists = info.exists();
    if (local.exists) {
        local.size = info.size();
        local.modified = info.lastModified().toUTC();
    }
    return local;
}

} // namespace

MirrorWalk::MirrorWalk(RunContext &run, RunReport &report, DownloadPool &pool, RemoteSession &session,
                       ListingMemory &memory)
    : m_run(run)
    , m_report(report)
    , m_pool(pool)
    , m_session(session)
    , m_memory(memory)
{
}

bool MirrorWalk::walk()
{
    m_pool.startListings(m_run.config.remoteDir, kMaxDepth);
    const bool walked = mirrorFolder(m_run.config.remoteDir, m_run.config.localDir, 0);
    tellSkippedLinks();
    return walked;
}

// Once per run: a server full of links would otherwise bury the log.
void MirrorWalk::tellSkippedLinks()
{
    if (m_skippedLinks == 0)
        return;
    // Sorted: servers list in an order of their own.
    QStringList sorted = m_linksNamed;
    sorted.sort();
    QString named = sorted.join(QStringLiteral(", "));
    if (m_skippedLinks > m_linksNamed.size())
        named += QStringLiteral(", \u2026");
    const QString links = m_skippedLinks == 1 ? tr("1 symbolic link") : tr("%1 symbolic links").arg(m_skippedLinks);
    m_run.events.say(tr("Skipped %1 on the server (links are not followed): %2").arg(links, named),
                     LogLevel::Warning);
}

void MirrorWalk::noteSkippedLink(const Folder &folder, const RemoteEntry &entry)
{
    ++m_skippedLinks;
    if (m_linksNamed.size() >= kLinksNamed)
        return;
    // As the user knows it: the path below the job's remote folder.
    const QString path = remoteChildPath(folder.remote, entry.name);
    const QString root = m_run.config.remoteDir.endsWith(QLatin1Char('/')) ? m_run.config.remoteDir
                                                                              : m_run.config.remoteDir + QLatin1Char('/');
    m_linksNamed.append(printableName(path.startsWith(root) ? path.mid(root.size()) : path));
}

bool MirrorWalk::mirrorFolder(const QString &remoteFolder, const QString &localFolder, int depth)
{
    if (m_run.stopRequested())
        return false;
    if (depth > kMaxDepth) {
        m_run.events.say(tr("Maximum depth reached, skipping '%1'.").arg(remoteFolder), LogLevel::Warning);
        return true;
    }
    Folder folder{++m_foldersListed, remoteFolder, localFolder, depth, {}, {}};
    const bool walked = listAndMirror(folder);
    // However it went, nothing below it is listed ahead any more.
    m_pool.leaveFolder(remoteFolder);
    return walked;
}

bool MirrorWalk::listAndMirror(Folder &folder)
{
    FolderListing listing;
    if (!listFolder(folder.remote, listing))
        return false;
    // After the listing: a folder the server does not have gets no local copy.
    if (!makeLocalFolder(folder.local))
        return false;
    rememberTimes(folder.remote, listing.entries, listing.listedAt);
    if (folder.depth < kMaxDepth)
        m_pool.listAhead(folder.remote, listing.entries);
    if (!m_run.dryRun)
        removeStaleTemporaryFiles(folder.local, listing.entries);

    bool walked = true;
    if (!visitEntries(folder, listing.entries, &walked))
        return false;
    schedulePrune(folder);
    return walked;
}

bool MirrorWalk::listFolder(const QString &remoteFolder, FolderListing &listing)
{
    // Another session may have listed it already, or be listing it.
    if (m_pool.claimListing(remoteFolder, listing))
        return true;
    if (!m_pool.fetchAskedAhead())
        return false;
    // Taken before the listing: a time remembered is only trusted when it lay
    // well before this moment.
    listing.listedAt = QDateTime::currentDateTimeUtc();
    if (m_run.recovery.list(m_session, true, remoteFolder, listing.entries))
        return true;
    m_run.events.say(tr("Cannot list '%1': %2").arg(remoteFolder, m_session.lastError()), LogLevel::Error);
    m_report.countFailure(m_session.lastError());
    return false;
}

bool MirrorWalk::makeLocalFolder(const QString &localFolder)
{
    if (m_run.dryRun || QFileInfo::exists(localFolder) || QDir().mkpath(localFolder))
        return true;
    m_run.events.say(tr("Cannot create '%1'.").arg(localFolder), LogLevel::Error);
    m_report.countFailure();
    return false;
}

void MirrorWalk::rememberTimes(const QString &remoteFolder, const QList<RemoteEntry> &entries,
                               const QDateTime &listedAt)
{
    if (!m_session.features().timesAskedSeparately)
        return;
    for (const RemoteEntry &entry : entries) {
        if (isSafeRemoteName(entry.name))
            m_memory.remember(remoteChildPath(remoteFolder, entry.name), entry, listedAt);
    }
}

bool MirrorWalk::visitEntries(Folder &folder, const QList<RemoteEntry> &entries, bool *walked)
{
    for (const RemoteEntry &entry : entries) {
        if (m_run.stopRequested())
            return false;
        if (isSkipped(folder, entry))
            continue;
        const bool goOn = entry.isDir ? visitSubfolder(folder, entry, walked) : visitFile(folder, entry);
        if (!goOn)
            return false;
    }
    return true;
}

bool MirrorWalk::isSkipped(const Folder &folder, const RemoteEntry &entry)
{
    switch (SyncDecisions::skipReason(entry, m_run.excludes)) {
    case SkipReason::None:
        return false;
    case SkipReason::UnsafeName:
        m_run.events.say(tr("Skipping unsafe remote name '%1'.").arg(printableName(entry.name)), LogLevel::Warning);
        break;
    case SkipReason::Excluded:
        m_run.events.say(tr("Excluded: %1").arg(entry.name), LogLevel::Protocol);
        break;
    case SkipReason::Link:
        noteSkippedLink(folder, entry);
        break;
    }
    return true;
}

bool MirrorWalk::visitSubfolder(Folder &folder, const RemoteEntry &entry, bool *walked)
{
    folder.remoteDirs.insert(entry.name);
    if (!m_run.config.recursive)
        return true;
    const QString localChild = localChildPath(folder.local, entry.name);
    if (QFileInfo(localChild).isSymLink()) {
        // Following a local link would write outside the mirror.
        m_pool.leaveFolder(remoteChildPath(folder.remote, entry.name));
        m_run.events.say(tr("Cannot mirror into '%1': it is a symbolic link.").arg(localChild), LogLevel::Error);
        m_report.countFailure();
        *walked = false;
        return true;
    }
    if (!mirrorFolder(remoteChildPath(folder.remote, entry.name), localChild, folder.depth + 1)) {
        if (m_run.stopRequested())
            return false;
        *walked = false;
    }
    return m_session.isConnected();
}

bool MirrorWalk::visitFile(Folder &folder, const RemoteEntry &entry)
{
    folder.remoteFiles.insert(entry.name);
    const QString localChild = localChildPath(folder.local, entry.name);
    const std::optional<TransferReason> reason =
        SyncDecisions::transferReason(entry, localFileAt(localChild), m_run.rules);
    if (!reason) {
        m_report.countUpToDate();
        return true;
    }
    return m_pool.queue(
        DownloadTask{entry, folder.remote, remoteChildPath(folder.remote, entry.name), localChild, *reason, folder.number});
}

void MirrorWalk::schedulePrune(const Folder &folder)
{
    // Once the folder's own downloads have ended: a file still on its way is
    // never taken for one that left the server.
    if (!m_run.config.deleteExtraneous || m_run.stopRequested())
        return;
    m_pendingPrunes.append(PendingPrune{folder.number, folder.local, folder.remoteFiles, folder.remoteDirs});
    pruneFinishedFolders();
}

void MirrorWalk::pruneFinishedFolders()
{
    for (int i = 0; i < m_pendingPrunes.size();) {
        if (m_pool.outstanding(m_pendingPrunes.at(i).folder) > 0) {
            ++i;
            continue;
        }
        if (!m_run.stopRequested())
            prune(m_pendingPrunes.at(i));
        m_pendingPrunes.removeAt(i);
    }
}

void MirrorWalk::prune(const PendingPrune &pending)
{
    const QFileInfoList infos = QDir(pending.localFolder)
                                    .entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot,
                                                   QDir::Unsorted);
    QList<LocalEntry> local;
    for (const QFileInfo &info : infos)
        local.append(LocalEntry{info.fileName(), info.isDir() && !info.isSymLink(), info.isSymLink()});
    const QList<LocalEntry> doomed = SyncDecisions::prunable(local, pending.remoteFiles, pending.remoteDirs,
                                                             m_run.excludes, m_run.config.recursive);
    for (const LocalEntry &entry : doomed)
        deleteLocal(localChildPath(pending.localFolder, entry.name), entry.isDir);
}

void MirrorWalk::deleteLocal(const QString &path, bool isFolder)
{
    if (m_run.dryRun) {
        const auto kind = isFolder ? PlannedChange::Kind::DeleteFolder : PlannedChange::Kind::DeleteFile;
        m_run.events.plan({kind, path, QString(), TransferReason::New, -1});
        m_report.countDeleted();
        return;
    }
    // A link is removed as a link: whatever it points at is never touched.
    const bool deleted = isFolder ? QDir(path).removeRecursively() : QFile::remove(path);
    if (deleted) {
        m_report.countDeleted();
        m_run.events.say((isFolder ? tr("Deleted folder %1") : tr("Deleted %1")).arg(path), LogLevel::Info);
    } else {
        m_run.events.say((isFolder ? tr("Cannot delete folder %1") : tr("Cannot delete %1")).arg(path),
                         LogLevel::Warning);
    }
}

void MirrorWalk::removeStaleTemporaryFiles(const QString &localFolder, const QList<RemoteEntry> &entries)
{
    // No other run writes here while we hold the folder's lock, so every
    // temporary file of ours is a leftover of a run that was stopped, killed
    // or lost its machine. One that a download of this run goes on with is
    // kept (see LeftoverDownloads); a server file that happens to have such a
    // name is never touched.
    const auto downloaded = [this, &localFolder](const RemoteEntry &entry) {
        return !entry.isDir && SyncDecisions::skipReason(entry, m_run.excludes) == SkipReason::None
               && SyncDecisions::transferReason(entry, localFileAt(localChildPath(localFolder, entry.name)), m_run.rules)
                      .has_value();
    };
    // Every run of MirrorWorker has one; without it nothing is taken up, and
    // what would be kept stays for a later run.
    LeftoverDownloads fallback;
    LeftoverDownloads &leftovers = m_run.leftovers ? *m_run.leftovers : fallback;
    const LeftoverDownloads::Sorting sorting = leftovers.sort(localFolder, entries, downloaded);
    for (const QString &path : sorting.kept)
        m_run.events.say(tr("Keeping the temporary file %1 to resume its download").arg(path), LogLevel::Protocol);
    for (const QString &path : sorting.stale) {
        if (QFile::remove(path))
            m_run.events.say(tr("Removed the leftover temporary file %1").arg(path), LogLevel::Info);
        else
            m_run.events.say(tr("Cannot remove the leftover temporary file %1").arg(path), LogLevel::Warning);
    }
}
