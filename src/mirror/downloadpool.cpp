#include "mirror/downloadpool.h"

#include "mirror/runcontext.h"
#include "mirror/runevents.h"
#include "mirror/runreport.h"
#include "mirror/sessionrecovery.h"
#include "mirror/syncdecisions.h"
#include "remote/leftoverdownloads.h"
#include "remote/remotesession.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <optional>

namespace {

// While the others are busy, the walk lists on until this many files per
// session wait, and only then fetches one itself.
constexpr int kBacklogPerConnection = 16;
// Listings under way or held for the walk at once, per session: enough that
// no session waits for the walk, few enough that memory stays flat.
constexpr int kListingsAheadPerConnection = 4;
// Entries of listings held for the walk at most (one listing is always
// allowed): a tree of huge folders is listed ahead less far.
constexpr int kEntriesHeldAhead = 50000;
// How long the walk waits for the others before it looks for a stop again.
constexpr int kStopPollMs = 50;

// Set while a session lists a folder only to look at a file it is about to
// fetch again: that fetch is its next call, so nothing may be asked for
// ahead. Every session works on a thread of its own, where its requests
// ahead are asked for.
thread_local bool t_nextCallDecided = false;

QString tr(const char *text)
{
    return QCoreApplication::translate("MirrorWorker", text);
}

QString connectionCount(int connections)
{
    return connections == 1 ? tr("1 connection") : tr("%1 connections").arg(connections);
}

} // namespace

DownloadPool::DownloadPool(RunContext &run, RunReport &report, RemoteSession &walkSession)
    : m_run(run)
    , m_report(report)
    , m_walkSession(walkSession)
{
    // The walk's session asks ahead too: while more files wait than the
    // others can take, and once the walk is over.
    m_walkSession.setNextRequest([this](NextRequest &request) {
        if (t_nextCallDecided || m_walkAhead || (!m_walkEnded && m_queue.waiting() <= backlogLimit()))
            return false;
        DownloadTask next;
        if (!takeDownloadAhead(next))
            return false;
        request = NextRequest{false, next.remotePath};
        m_walkAhead = std::move(next);
        return true;
    });
}

DownloadPool::~DownloadPool()
{
    m_walkSession.setNextRequest(nullptr);
    stop();
}

bool DownloadPool::queue(DownloadTask task)
{
    if (m_run.dryRun) {
        m_run.events.plan({PlannedChange::Kind::Download, task.localPath, task.remotePath, task.reason,
                           task.entry.size});
        m_report.countPlannedDownload(task.entry.size);
        return true;
    }
    m_run.events.downloadDecided(task.entry.size);
    m_queue.push(std::move(task));
    startSessionIfUseful();
    while (m_walkAhead || m_queue.waiting() > backlogLimit()) {
        const Here here = fetchNextHere();
        if (here == Here::Ended)
            return false;
        if (here == Here::NothingWaiting)
            break;
    }
    collect();
    return true;
}

bool DownloadPool::finish()
{
    m_queue.close();
    m_walkEnded = true;
    for (;;) {
        collect();
        if (m_run.stopRequested())
            return false;
        const Here here = fetchNextHere();
        if (here == Here::Ended)
            return false;
        if (here == Here::Fetched)
            continue;
        if (m_queue.idle())
            break;
        m_queue.waitForChange(kStopPollMs);
    }
    collect();
    return true;
}

void DownloadPool::stop()
{
    m_queue.abort();
    for (const std::unique_ptr<WorkerThread> &thread : m_threads)
        thread->stop();
    m_threads.clear();
    // What they finished before the end still counts, and so does what
    // nobody finished: a file cut off went back to the queue.
    for (const DownloadReport &report : m_queue.takeReports())
        m_report.countDownload(report);
    m_report.countNotDone(m_queue.dropUnfinished());
}

void DownloadPool::collect()
{
    for (const DownloadReport &report : m_queue.takeReports())
        m_report.countDownload(report);
    if (afterReports)
        afterReports();
}

DownloadPool::Outcome DownloadPool::fetch(RemoteSession &session, int connection, const DownloadTask &task)
{
    m_run.events.fileStarted(connection, task.entry);
    m_run.events.say(tr("Downloading %1 (%2)").arg(task.remotePath, transferReasonText(task.reason)),
                     LogLevel::Info);

    RemoteEntry entry = task.entry;
    const bool shown = connection == 0;
    const bool done = m_run.recovery.withRecovery(
        session, shown, [&] { return session.fetch(task.remotePath, task.localPath, entry.size, entry.modified); },
        // The file may have changed while we were away: what the server says
        // now decides whether the partial download can be resumed.
        [&] { return freshEntry(session, shown, task.remoteFolder, entry); });
    if (done) {
        m_run.events.fileEnded(connection, TransferBoard::Ending::Downloaded);
        return Outcome::Done;
    }
    // Not counted as failed: it goes back in line, or the run ends.
    if (m_run.cancelled() || !session.isConnected()) {
        m_run.events.fileEnded(connection, TransferBoard::Ending::Unfinished);
        return Outcome::FailedStop;
    }
    m_run.events.fileEnded(connection, TransferBoard::Ending::Failed);
    m_run.events.say(tr("Failed: %1 (%2)").arg(task.remotePath, session.lastError()), LogLevel::Error);
    return Outcome::FailedContinue;
}

bool DownloadPool::takeDownloadAhead(DownloadTask &task)
{
    if (!m_queue.tryTakeAhead(task))
        return false;
    // One that goes on from an earlier run's leftover is asked for from where
    // the leftover ends, which a request sent ahead cannot say: it waits for
    // a plain turn.
    if (m_run.leftovers && m_run.leftovers->holds(task.localPath)) {
        m_queue.putBack(std::move(task));
        return false;
    }
    return true;
}

// The server answers what the walk's session asked for ahead before
// anything else: that file is the session's next download, whatever waits
// in line before it.
DownloadPool::Here DownloadPool::fetchNextHere()
{
    DownloadTask task;
    if (m_walkAhead) {
        task = std::move(*m_walkAhead);
        m_walkAhead.reset();
    } else if (!m_queue.tryTake(task)) {
        return Here::NothingWaiting;
    }
    if (fetchOneHere(std::move(task)))
        return Here::Fetched;
    // Asked for ahead and never fetched: another session or the next run
    // takes it.
    if (m_walkAhead)
        m_queue.putBack(std::move(*m_walkAhead));
    m_walkAhead.reset();
    return Here::Ended;
}

bool DownloadPool::fetchAskedAhead()
{
    while (m_walkAhead) {
        if (fetchNextHere() == Here::Ended)
            return false;
    }
    return true;
}

bool DownloadPool::fetchOneHere(DownloadTask task)
{
    const Outcome outcome = fetch(m_walkSession, 0, task);
    if (outcome == Outcome::FailedStop) {
        if (m_run.stopRequested()) {
            m_queue.putBack(std::move(task));
            return false;
        }
        m_run.events.say(tr("Failed: %1 (%2)").arg(task.remotePath, m_walkSession.lastError()), LogLevel::Error);
        m_report.setReason(m_walkSession.lastError());
    }
    m_queue.finish(reportOf(task, outcome));
    return outcome != Outcome::FailedStop;
}

bool DownloadPool::freshEntry(RemoteSession &session, bool shown, const QString &remoteFolder, RemoteEntry &entry)
{
    QList<RemoteEntry> entries;
    t_nextCallDecided = true;
    const bool listed = m_run.recovery.list(session, shown, remoteFolder, entries);
    t_nextCallDecided = false;
    if (!listed)
        return false;
    for (const RemoteEntry &fresh : qAsConst(entries)) {
        if (fresh.name == entry.name && !fresh.isDir && !fresh.isLink) {
            entry = fresh;
            return true;
        }
    }
    session.setError(tr("'%1' is no longer on the server").arg(entry.name));
    return false;
}

DownloadReport DownloadPool::reportOf(const DownloadTask &task, Outcome outcome)
{
    DownloadReport report;
    report.folder = task.folder;
    report.done = outcome == Outcome::Done;
    report.bytes = report.done ? std::max<qint64>(task.entry.size, 0) : 0;
    return report;
}

int DownloadPool::backlogLimit() const
{
    // Alone, the walk fetches each file as soon as it is listed, the way a
    // single session must.
    const bool alone = m_run.connections <= 1 || (m_noMoreSessions && otherSessions() == 0);
    return alone ? 0 : kBacklogPerConnection * m_run.connections;
}

int DownloadPool::otherSessions() const
{
    std::lock_guard<std::mutex> lock(m_logins.mutex);
    return m_logins.pending + m_logins.working;
}

void DownloadPool::startSessionIfUseful()
{
    if (m_noMoreSessions || m_run.cancelled() || int(m_threads.size()) >= m_run.connections - 1)
        return;
    const int connection = int(m_threads.size()) + 1;
    auto thread = std::make_unique<WorkerThread>();
    auto *carrier = new QObject; // the thread owns and deletes it
    thread->start(carrier);
    {
        std::lock_guard<std::mutex> lock(m_logins.mutex);
        ++m_logins.pending;
    }
    QMetaObject::invokeMethod(carrier, [this, connection] { runSession(connection); }, Qt::QueuedConnection);
    m_threads.push_back(std::move(thread));
}

void DownloadPool::runSession(int connection)
{
    // Made, used and destroyed on this thread: its sockets live here.
    std::unique_ptr<RemoteSession> session = m_run.makeSession(connection);
    const bool loggedIn = session->logIn();
    loginSettled(*session, loggedIn);
    if (!loggedIn)
        return;
    serve(*session, connection);
    session->close();
    std::lock_guard<std::mutex> lock(m_logins.mutex);
    --m_logins.working;
}

void DownloadPool::serve(RemoteSession &session, int connection)
{
    // What the session asked the server for ahead of its turn (see
    // RemoteSession::setNextRequest): its next work, whatever else waits.
    std::optional<ConnectionWork> ahead;
    session.setNextRequest([this, &ahead](NextRequest &request) {
        // One at a time: a transfer tried again on a new session may ask again.
        ConnectionWork next;
        if (t_nextCallDecided || ahead || !takeWorkAhead(next))
            return false;
        request = NextRequest{next.isListing, next.isListing ? next.folder : next.download.remotePath};
        ahead = std::move(next);
        return true;
    });
    ConnectionWork work;
    while (ahead || m_queue.take(work)) {
        if (ahead) {
            work = std::move(*ahead);
            ahead.reset();
        }
        if (work.isListing) {
            listForTheWalk(session, work.folder);
            if (!session.isConnected()) {
                tellSessionEnded(session);
                break;
            }
            continue;
        }
        DownloadTask &task = work.download;
        const Outcome outcome = fetch(session, connection, task);
        if (outcome == Outcome::FailedStop) {
            // Lost beyond recovery: the files go back to the others.
            tellSessionEnded(session);
            m_queue.putBack(std::move(task));
            break;
        }
        m_queue.finish(reportOf(task, outcome));
    }
    session.setNextRequest(nullptr);
    if (ahead)
        giveBack(std::move(*ahead));
}

// Work a session took ahead and can no longer do: a file goes back in line,
// a folder is the walk's to list.
void DownloadPool::giveBack(ConnectionWork work)
{
    if (work.isListing)
        m_queue.deliverListing(work.folder, false, {});
    else
        m_queue.putBack(std::move(work.download));
}

bool DownloadPool::takeWorkAhead(ConnectionWork &work)
{
    // Listings first, as in DownloadQueue::take: the walk waits for them.
    if (m_queue.tryTakeListing(work.folder)) {
        work.isListing = true;
        return true;
    }
    work.isListing = false;
    return takeDownloadAhead(work.download);
}

void DownloadPool::tellSessionEnded(const RemoteSession &session)
{
    if (!m_run.cancelled())
        m_run.events.say(tr("A download connection ended (%1); the others go on.").arg(session.lastError()),
                         LogLevel::Warning);
}

void DownloadPool::loginSettled(const RemoteSession &session, bool loggedIn)
{
    // A login the run's own ending cut short is no refusal; one the server
    // refused before that still says what the server allows.
    const bool tooMany = session.loginFailure() == RemoteSession::LoginFailure::TooManySessions;
    const bool cutShort = !loggedIn && !tooMany && m_run.cancelled();
    QString told;
    {
        std::lock_guard<std::mutex> lock(m_logins.mutex);
        --m_logins.pending;
        if (loggedIn) {
            ++m_logins.working;
        } else {
            m_noMoreSessions = true;
            if (m_logins.refusal.isEmpty() && !cutShort)
                m_logins.refusal = tr("Cannot open another connection (%1)").arg(session.lastError());
        }
        // Told once, when every login under way has settled and the number
        // of sessions the run goes on with is known.
        if (m_logins.pending == 0 && !m_logins.refusal.isEmpty() && !m_logins.told) {
            m_logins.told = true;
            told = tr("%1; going on with %2.").arg(m_logins.refusal, connectionCount(1 + m_logins.working));
        }
    }
    if (!told.isEmpty() && !m_run.stopRequested())
        m_run.events.say(told, LogLevel::Warning);
}

void DownloadPool::listForTheWalk(RemoteSession &session, const QString &folder)
{
    FolderListing listing;
    listing.listedAt = QDateTime::currentDateTimeUtc();
    const bool listed = m_run.recovery.list(session, false, folder, listing.entries);
    // Its subfolders are known now: the sessions go on with them while the
    // walk is still elsewhere.
    if (listed && m_run.config.recursive)
        m_queue.planListings(folder, subfoldersToList(folder, listing.entries));
    // Delivered whatever happens: the walk may be waiting for it, and lists
    // a folder itself when another session could not.
    m_queue.deliverListing(folder, listed, std::move(listing));
}

QStringList DownloadPool::subfoldersToList(const QString &folder, const QList<RemoteEntry> &entries) const
{
    QStringList children;
    for (const RemoteEntry &entry : entries) {
        if (entry.isDir && SyncDecisions::skipReason(entry, m_run.excludes) == SkipReason::None)
            children.append(remoteChildPath(folder, entry.name));
    }
    return children;
}

bool DownloadPool::listsAhead() const
{
    return m_run.config.recursive && backlogLimit() > 0;
}

void DownloadPool::startListings(const QString &root, int maxDepth)
{
    m_queue.startListings(root, maxDepth, kListingsAheadPerConnection * m_run.connections, kEntriesHeldAhead);
}

void DownloadPool::listAhead(const QString &folder, const QList<RemoteEntry> &entries)
{
    if (!listsAhead())
        return;
    const QStringList children = subfoldersToList(folder, entries);
    m_queue.planListings(folder, children);
    // As many sessions as there are folders to list, up to the run's number.
    for (int i = 0; i < children.size(); ++i)
        startSessionIfUseful();
}

bool DownloadPool::claimListing(const QString &folder, FolderListing &listing)
{
    return m_queue.claimListing(folder, listing, [this] { return m_run.cancelled(); });
}

void DownloadPool::leaveFolder(const QString &folder)
{
    m_queue.leaveFolder(folder);
}
