#pragma once

#include "mirror/sessionfactory.h"
#include "remote/remotesession.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// An in-memory server for the mirror's tests: folders, files with their
// bytes, sizes and times, links, and faults on demand. Every session made by
// its factory sees the same tree. Thread-safe: a run's sessions work on
// threads of their own.
class FakeServer
{
public:
    // What a session does, for faults and counts.
    enum class Operation { Login, List, Fetch };

    // How listings give times: with every entry (as MLSD), or asked after
    // the listing file by file (as LIST with MDTM).
    bool listingHasTimes = true;

    void addFile(const QString &path, const QByteArray &content, const QDateTime &modified);
    void addFolder(const QString &path);
    void addLink(const QString &path);
    // An entry whose name is taken as it is, unsafe ones included.
    void addRawEntry(const QString &folder, const RemoteEntry &entry);
    void remove(const QString &path);
    // A file's listed size says nothing (as some servers' listings).
    void hideSize(const QString &path);
    void hideTime(const QString &path);

    // Faults. The session is lost (disconnected) the next `times` times it
    // does `operation` on `path` ("" for any path).
    void loseSession(Operation operation, const QString &path, int times = 1);
    // Listing the folder is refused, the session staying up.
    void refuseListing(const QString &folder);
    // Once the folder has been listed, the file's bytes change: a fetch
    // delivers a size other than the one listed.
    void changeAfterListing(const QString &path, const QByteArray &content);
    // Every operation waits this long first (seeing a stop, as a real wait).
    void setDelay(int ms);
    // Fetching the file never ends until the run is stopped, as a large
    // file on a slow line.
    void holdFetch(const QString &path);
    // Logins beyond this many sessions at once are refused as too many.
    void setMaxSessions(int sessions);
    void refuseLogins(bool refuse);
    // A session lost to a fault still counts against setMaxSessions() for
    // the next `logins` logins, as with a server whose process for the old
    // connection has not ended yet.
    void countLostSessionsFor(int logins);
    // Logins refused as too many wait for the listing of `folder` to begin,
    // and that listing ends only once `logins` of them have been refused and
    // their sessions are gone: the refusals arrive while the listing is on
    // its way.
    void refuseLoginsDuringListing(const QString &folder, int logins);
    // Every time asked after a listing is found not to belong to its file:
    // the session drops it and says so, as an FTP session does with an MDTM
    // reply that contradicts the listing.
    void discardAskedTimes(bool discard);

    // Every file, by path relative to the root ("a/b.txt"), with its bytes.
    QMap<QString, QByteArray> files() const;

    // Sessions ask for their next file or folder ahead, at the end of each
    // listing or download, as FTP sessions do; the server takes any other
    // request that comes next as out of step and drops the session.
    bool asksAhead = true;
    // Requests that came out of step with the one asked for ahead.
    int outOfStep() const;
    // Files and folders asked for ahead.
    int askedAhead() const;

    int count(Operation operation, const QString &path = QString()) const;
    int sessionsAtOnce() const;

    // Sessions on this server; keep the server alive while they work.
    SessionFactory factory();

private:
    friend class FakeRemote;
    struct Node
    {
        RemoteEntry entry;
        QByteArray content;
    };

    bool takeFault(Operation operation, const QString &path);
    void record(Operation operation, const QString &path);
    QString parentOf(const QString &path) const;

    mutable std::mutex m_mutex;
    QMap<QString, QMap<QString, Node>> m_folders; // folder -> name -> entry, names sorted
    QHash<QString, int> m_losses;                 // "<operation> <path>" -> times left
    QStringList m_refusedListings;
    QStringList m_heldFetches;
    QHash<QString, QByteArray> m_changesAfterListing;
    QHash<QString, int> m_counts; // "<operation> <path>" and "<operation>"
    int m_delayMs = 0;
    int m_maxSessions = 100;
    bool m_refuseLogins = false;
    bool m_discardAskedTimes = false;
    int m_sessions = 0;
    int m_mostSessions = 0;
    int m_outOfStep = 0;
    int m_askedAhead = 0;
    int m_lostCountsFor = 0;   // logins, after a loss
    int m_lostStillCounted = 0; // logins left that see the lost session
    QString m_refusalsDuring; // the folder whose listing refused logins wait for
    int m_refusalsExpected = 0;
    bool m_refusalsListingBegun = false;
    int m_refusalsSettled = 0; // refused sessions gone
};

// A session on a FakeServer.
class FakeRemote : public RemoteSession
{
public:
    FakeRemote(FakeServer &server, RemoteHooks hooks);
    ~FakeRemote() override;

    bool logIn() override;
    void close() override;
    bool isConnected() const override { return m_connected; }
    RemoteFeatures features() const override;
    bool list(const QString &folder, QList<RemoteEntry> &entries) override;
    bool fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
               const QDateTime &remoteTime) override;
    void setNextRequest(std::function<bool(NextRequest &next)> next) override { m_nextRequest = std::move(next); }

private:
    // A request is in step when nothing was asked for ahead, or it is what
    // was; otherwise the session is dropped.
    bool inStep(bool isListing, const QString &path);
    void askAhead();
    // Waits until `holds` (asked with the server locked) is true, the run
    // is stopped, or ten seconds have passed.
    void waitUntil(const std::function<bool()> &holds);
    // Refused logins wait for the listing they are to arrive during.
    void waitForRefusalsListing();
    void waitForRefusalsSettled(const QString &folder);
    // Waits the server's delay, or until a stop for a held fetch; false on
    // a stop.
    bool waitOrStop(const QString &heldPath = QString());
    // The session is lost when the server has such a fault for it.
    bool survives(FakeServer::Operation operation, const QString &path);
    bool cancelled() const { return m_hooks.cancelled && m_hooks.cancelled(); }

    FakeServer &m_server;
    RemoteHooks m_hooks;
    bool m_connected = false;
    bool m_refused = false; // as too many, while a listing was on its way
    std::function<bool(NextRequest &next)> m_nextRequest;
    std::optional<NextRequest> m_askedAhead;
};
