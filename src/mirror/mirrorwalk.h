#pragma once

#include "mirror/listingplan.h"
#include "remote/remoteentry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>

class DownloadPool;
class ListingMemory;
class RemoteSession;
class RunReport;
struct RunContext;

// The walk of a run: lists the server's folders from the job's remote
// folder down, decides for each entry (SyncDecisions), hands the files to
// download to the pool, and prunes each folder once its downloads have
// ended. In a dry run the same decisions become planned changes.
class MirrorWalk
{
public:
    MirrorWalk(RunContext &run, RunReport &report, DownloadPool &pool, RemoteSession &session,
               ListingMemory &memory);

    // Walks the job's remote folder into its local folder; false when some
    // folder could not be mirrored or the run was stopped.
    bool walk();
    // Prunes the folders that no longer wait for any download.
    void pruneFinishedFolders();

private:
    // A folder whose pruning waits for its downloads to end.
    struct PendingPrune
    {
        int folder = 0;
        QString localFolder;
        QSet<QString> remoteFiles;
        QSet<QString> remoteDirs;
    };
    // A listed folder as the walk goes through it.
    struct Folder
    {
        int number = 0; // in walk order; its downloads carry it
        QString remote;
        QString local;
        int depth = 0;
        QSet<QString> remoteFiles;
        QSet<QString> remoteDirs;
    };

    bool mirrorFolder(const QString &remoteFolder, const QString &localFolder, int depth);
    bool listAndMirror(Folder &folder);
    bool listFolder(const QString &remoteFolder, FolderListing &listing);
    bool makeLocalFolder(const QString &localFolder);
    void rememberTimes(const QString &remoteFolder, const QList<RemoteEntry> &entries, const QDateTime &listedAt);
    // Visits the entries of a listed folder; false when the run cannot go on
    // (*walked false: something failed and the walk went on).
    bool visitEntries(Folder &folder, const QList<RemoteEntry> &entries, bool *walked);
    bool isSkipped(const Folder &folder, const RemoteEntry &entry);
    void noteSkippedLink(const Folder &folder, const RemoteEntry &entry);
    void tellSkippedLinks();
    bool visitSubfolder(Folder &folder, const RemoteEntry &entry, bool *walked);
    bool visitFile(Folder &folder, const RemoteEntry &entry);
    void schedulePrune(const Folder &folder);
    void removeStaleTemporaryFiles(const QString &localFolder, const QList<RemoteEntry> &entries);
    void prune(const PendingPrune &prune);
    void deleteLocal(const QString &path, bool isFolder);

    RunContext &m_run;
    RunReport &m_report;
    DownloadPool &m_pool;
    RemoteSession &m_session;
    ListingMemory &m_memory;
    QList<PendingPrune> m_pendingPrunes;
    int m_foldersListed = 0;
    int m_skippedLinks = 0;
    QStringList m_linksNamed; // the first few, for the warning

};
