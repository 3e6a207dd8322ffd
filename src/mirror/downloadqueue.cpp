/*
 * A mutex-guarded queue shared by the walk and the download connections: the walk pushes download
 * tasks and plans folder listings, and connections block in take() for either, then report with
 * finish() or hand a task back with putBack(). Two condition variables split the wake-ups.
 * m_tasksChanged wakes takers when work appears or the queue closes or aborts. m_progressChanged
 * wakes the walk waiting on finished tasks or delivered listings. Per-folder counts run from
 * push() to finish(), so the caller can tell whether a folder's downloads have all ended.
 */
#include "mirror/downloadqueue.h"

#include <algorithm>
#include <chrono>

// Also clears the listing plan and re-arms both flags, so a queue closed or aborted in an earlier
// run hands out work again.
void DownloadQueue::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.clear();
    m_outstanding.clear();
    m_reports.clear();
    m_listings.clear();
    m_inProgress = 0;
    m_closed = false;
    m_aborted = false;
}

void DownloadQueue::push(DownloadTask task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count rises here and falls only in finish(); putBack() leaves it alone because the
        // task still belongs to its folder. For example, three pushes for folder 7 and one finish
        // leave outstanding(7) at 2.
        ++m_outstanding[task.folder];
        m_waiting.push_back(std::move(task));
    }
    // One task can feed only one connection, so one waiter is woken.
    m_tasksChanged.notify_one();
}

bool DownloadQueue::tryTake(DownloadTask &task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return takeWaitingLocked(task);
}

bool DownloadQueue::tryTakeAhead(DownloadTask &task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While a listing is wanted, a connection ending a download leaves the queue to take(), which
    // serves that listing first.
    return !m_listings.hasRequest() && takeWaitingLocked(task);
}

bool DownloadQueue::takeWaitingLocked(DownloadTask &task)
{
    // An aborted queue hands out nothing, even with tasks left; dropUnfinished() counts those.
    if (m_waiting.empty() || m_aborted)
        return false;
    task = std::move(m_waiting.front());
    m_waiting.pop_front();
    ++m_inProgress;
    return true;
}

bool DownloadQueue::tryTakeListing(QString &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // abort() leaves the plan's requests in place, so the flag is what stops them here.
    return !m_aborted && !m_closed && m_listings.takeRequest(folder);
}

bool DownloadQueue::hasWorkLocked() const
{
    return !m_waiting.empty() || m_listings.hasRequest();
}

bool DownloadQueue::take(ConnectionWork &work)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wake-ups. A closed queue with no work, or an aborted
    // one, returns false just below.
    m_tasksChanged.wait(lock, [this] { return m_aborted || m_closed || hasWorkLocked(); });
    if (m_aborted || !hasWorkLocked())
        return false;
    // A listing first: the walk waits for it, and it brings more downloads.
    if (m_listings.takeRequest(work.folder)) {
        work.isListing = true;
        return true;
    }
    work.isListing = false;
    return takeWaitingLocked(work.download);
}

void DownloadQueue::startListings(const QString &root, int maxDepth, int mostListings, int mostEntries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listings.start(root, maxDepth);
    m_listings.setBounds(mostListings, mostEntries);
}

void DownloadQueue::planListings(const QString &parent, const QStringList &children)
{
    bool planned = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Planning after close or abort is refused, so no connection wakes for a listing nobody
        // will claim. Several subfolders may be new, so every waiter is woken.
        planned = !m_closed && !m_aborted && m_listings.plan(parent, children);
    }
    if (planned)
        m_tasksChanged.notify_all();
}

void DownloadQueue::deliverListing(const QString &folder, bool ok, FolderListing listing)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listings.deliver(folder, ok, std::move(listing));
    }
    // Wakes claimListing() waiters and waitForChange().
    m_progressChanged.notify_all();
}

bool DownloadQueue::claimListing(const QString &folder, FolderListing &listing,
                                 const std::function<bool()> &cancelled)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const ListingPlan::Claim claim = m_listings.claim(folder, listing);
        // Listed and ListItYourself both removed the folder from the plan and freed room under its
        // bounds.
        if (claim != ListingPlan::Claim::UnderWay) {
            lock.unlock();
            // A place freed: another listing may start.
            m_tasksChanged.notify_all();
            return claim == ListingPlan::Claim::Listed;
        }
        // Asked without the lock: the question may well ask this queue.
        lock.unlock();
        if (cancelled())
            return false;
        lock.lock();
        // The bounded wait keeps cancelled() polled even if no delivery comes; deliverListing()
        // ends it early.
        m_progressChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void DownloadQueue::leaveFolder(const QString &folder)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listings.leave(folder);
    }
    m_tasksChanged.notify_all();
}

// The caller holds the lock. An unknown folder is ignored, and a count reaching zero is erased, so
// the hash holds only folders that still have work.
void DownloadQueue::countDown(int folder)
{
    auto count = m_outstanding.find(folder);
    if (count != m_outstanding.end() && --count.value() <= 0)
        m_outstanding.erase(count);
}

void DownloadQueue::finish(const DownloadReport &report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inProgress;
        countDown(report.folder);
        m_reports.append(report);
    }
    m_progressChanged.notify_all();
}

void DownloadQueue::putBack(DownloadTask task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inProgress;
        // Put at the front so the interrupted task is next in line.
        m_waiting.push_front(std::move(task));
    }
    m_tasksChanged.notify_one();
    // Its in-progress count fell, which an idle() check after waitForChange() must see.
    m_progressChanged.notify_all();
}

int DownloadQueue::dropUnfinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // For example, 4 waiting plus 2 taken and never reported returns 6.
    const int unfinished = int(m_waiting.size()) + m_inProgress;
    m_waiting.clear();
    m_inProgress = 0;
    // The folders' counts stay: a folder whose downloads did not end is
    // never pruned.
    return unfinished;
}

QList<DownloadReport> DownloadQueue::takeReports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<DownloadReport> reports;
    // The swap leaves m_reports empty, so each report is returned once.
    reports.swap(m_reports);
    return reports;
}

int DownloadQueue::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_waiting.size());
}

int DownloadQueue::outstanding(int folder) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outstanding.value(folder, 0);
}

bool DownloadQueue::idle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.empty() && m_inProgress == 0;
}

void DownloadQueue::waitForChange(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_progressChanged.wait_for(lock, std::chrono::milliseconds(ms));
}

void DownloadQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        // The walk has ended: nobody claims a listing any more.
        m_listings.clear();
    }
    // Every blocked taker wakes; those that find no work return false.
    m_tasksChanged.notify_all();
}

void DownloadQueue::abort()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
    }
    m_tasksChanged.notify_all();
    m_progressChanged.notify_all();
}

bool DownloadQueue::aborted() const
{
    // Atomic, so it can be read without the lock.
    return m_aborted.load();
}
