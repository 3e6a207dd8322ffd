#pragma once

#include "mirror/listingplan.h"
#include "model/plannedchange.h"
#include "remote/remoteentry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>

// A file the walk decided to download.
struct DownloadTask
{
    RemoteEntry entry; // as listed
    QString remoteFolder;
    QString remotePath;
    QString localPath;
    TransferReason reason = TransferReason::New; // why it is downloaded
    int folder = 0; // the listed folder it belongs to: its pruning waits for it
};

// Work for a download connection: a file to download, or a folder to list
// ahead of the walk.
struct ConnectionWork
{
    bool isListing = false;
    DownloadTask download;
    QString folder; // the folder to list
};

// What became of a download another connection made.
struct DownloadReport
{
    int folder = 0;
    bool done = false; // downloaded; otherwise it failed and the run goes on
    qint64 bytes = 0;  // the listed size of a downloaded file
};

// The downloads a run has decided on and not finished, shared by the walk and
// the connections that download beside it. The walk pushes tasks in walk
// order; any connection takes the oldest. Thread-safe.
class DownloadQueue
{
public:
    // Forgets everything: a new run begins.
    void reset();

    void push(DownloadTask task);
    // The oldest task, without waiting; false when there is none.
    bool tryTake(DownloadTask &task);
    // For a connection about to end a download: the oldest task, unless a
    // listing is wanted (those go first) or none waits.
    bool tryTakeAhead(DownloadTask &task);
    // A folder to list for the walk, without waiting; false when none is
    // wanted now.
    bool tryTakeListing(QString &folder);
    // Waits for work, listings first; false once the queue is aborted, or
    // closed and without work.
    bool take(ConnectionWork &work);
    // A task taken and finished, successfully or not.
    void finish(const DownloadReport &report);
    // A task taken and not done (its connection ended): first in line again.
    void putBack(DownloadTask task);

    // Once every connection has ended: forgets the tasks never finished
    // (waiting, or taken and never reported) and returns how many there were.
    int dropUnfinished();

    // The reports of finished tasks since the last call.
    QList<DownloadReport> takeReports();
    int waiting() const;
    // Tasks of the folder waiting or in progress.
    int outstanding(int folder) const;
    // Nothing waiting and nothing in progress.
    bool idle() const;
    // Waits at most ms for a task to finish or come back.
    void waitForChange(int ms);

    // Listings ahead of the walk (see ListingPlan): a new walk from root.
    void startListings(const QString &root, int maxDepth, int mostListings, int mostEntries);
    // The subfolders of a listed folder, in walk order, to be listed ahead.
    void planListings(const QString &parent, const QStringList &children);
    // Delivers what a connection listed for a request; ok false: it failed.
    void deliverListing(const QString &folder, bool ok, FolderListing listing);
    // For the walk reaching a folder: true, with the listing, when another
    // connection listed it; it waits for a listing in progress (asking
    // cancelled() as it does). False when the walk must list it itself: not
    // planned, planned and nobody took it yet (withdrawn), or failed.
    bool claimListing(const QString &folder, FolderListing &listing, const std::function<bool()> &cancelled);
    // The walk is done with the folder: nothing below it is listed any more.
    void leaveFolder(const QString &folder);

    // No more tasks come: take() ends once the queue is empty.
    void close();
    // The run is ending: take() ends at once, and connections should cancel
    // what they are doing.
    void abort();
    bool aborted() const;

private:
    void countDown(int folder);
    bool hasWorkLocked() const;
    // The oldest waiting task, now in progress; the lock must be held.
    bool takeWaitingLocked(DownloadTask &task);

    mutable std::mutex m_mutex;
    std::condition_variable m_tasksChanged;   // a task or a listing came, or the queue closed
    std::condition_variable m_progressChanged; // a task finished or came back, or a listing came
    std::deque<DownloadTask> m_waiting;
    QHash<int, int> m_outstanding;
    QList<DownloadReport> m_reports;
    ListingPlan m_listings;
    int m_inProgress = 0;
    bool m_closed = false;
    // Read without the lock: connections ask it in every slice of their waits.
    std::atomic<bool> m_aborted{false};
};
