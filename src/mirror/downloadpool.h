#pragma once

#include "mirror/downloadqueue.h"
#include "mirror/workerthread.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RemoteSession;
class RunReport;
struct RunContext;

// The downloads of a run: the walk hands over each file it decides on, and
// up to config.parallelDownloads sessions fetch them, the walk's own
// included. The others log in only once there is work for them, each on a
// thread of its own; a server that refuses one more session leaves the run
// with those it has. The other sessions also list the folders the walk is
// about to reach, as soon as they
// are known, so that a wide tree is listed over every session at once.
class DownloadPool
{
public:
    DownloadPool(RunContext &run, RunReport &report, RemoteSession &walkSession);
    // Ends every other session; what they finished is counted.
    ~DownloadPool();

    // Called on the walk's thread after reports were counted: the folders
    // whose downloads have all ended can be pruned.
    std::function<void()> afterReports;

    // Hands over a file; the walk fetches it itself while more wait than the
    // others can take. False when the run cannot go on.
    bool queue(DownloadTask task);
    // After the walk: fetches what is left together with the others until
    // every file has ended. False when the run cannot go on.
    bool finish();
    // Ends the other sessions and counts what they finished.
    void stop();
    // Downloads of the folder waiting or in progress.
    int outstanding(int folder) const { return m_queue.outstanding(folder); }
    // The run is ending: the sessions cancel what they are doing.
    bool aborted() const { return m_queue.aborted(); }

    // Listings ahead of the walk: the walk begins at root and enters no
    // folder deeper than maxDepth below it.
    void startListings(const QString &root, int maxDepth);
    // A folder the walk has listed: its subfolders are listed ahead by the
    // others, when there are others.
    void listAhead(const QString &folder, const QList<RemoteEntry> &entries);
    // The walk reaches a folder: true, with its listing, when another
    // session listed it; false when the walk must list it itself.
    bool claimListing(const QString &folder, FolderListing &listing);
    // Before the walk's session does anything else: fetches the files it
    // asked the server for ahead of their turn. False when the run cannot
    // go on.
    bool fetchAskedAhead();
    // The walk is done with the folder (or does not enter it).
    void leaveFolder(const QString &folder);

private:
    enum class Outcome { Done, FailedContinue, FailedStop };
    enum class Here { Fetched, NothingWaiting, Ended };

    Outcome fetch(RemoteSession &session, int connection, const DownloadTask &task);
    // Fetches one file on the walk's session.
    Here fetchNextHere();
    bool fetchOneHere(DownloadTask task);
    // The next work for a session to ask for ahead of its turn.
    bool takeWorkAhead(ConnectionWork &work);
    bool takeDownloadAhead(DownloadTask &task);
    void giveBack(ConnectionWork work);
    bool freshEntry(RemoteSession &session, bool shown, const QString &remoteFolder, RemoteEntry &entry);
    static DownloadReport reportOf(const DownloadTask &task, Outcome outcome);
    int backlogLimit() const;
    int otherSessions() const;
    void startSessionIfUseful();
    // The body of another session's thread.
    void runSession(int connection);
    void serve(RemoteSession &session, int connection);
    void loginSettled(const RemoteSession &session, bool loggedIn);
    void tellSessionEnded(const RemoteSession &session);
    void collect();
    void listForTheWalk(RemoteSession &session, const QString &folder);
    QStringList subfoldersToList(const QString &folder, const QList<RemoteEntry> &entries) const;
    bool listsAhead() const;

    RunContext &m_run;
    RunReport &m_report;
    RemoteSession &m_walkSession;
    DownloadQueue m_queue;
    std::vector<std::unique_ptr<WorkerThread>> m_threads;
    std::atomic<bool> m_noMoreSessions{false}; // the server refused one: no more are tried
    std::optional<DownloadTask> m_walkAhead; // asked for ahead on the walk's session
    bool m_walkEnded = false;

    struct Logins
    {
        mutable std::mutex mutex;
        int pending = 0; // other sessions logging in
        int working = 0; // other sessions logged in and not ended
        QString refusal; // why the first that could not log in could not
        bool told = false;
    };
    Logins m_logins;
};
