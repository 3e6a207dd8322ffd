#include "mirror/downloadqueue.h"

#include <algorithm>
#include <chrono>

void DownloadQueue::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.clear();
    m_outstanding.clear();
    m_reports.clear();
    m_listingRequests.clear();
    m_listings.clear();
    m_inProgress = 0;
    m_closed = false;
    m_aborted = false;
}

void DownloadQueue::push(DownloadTask task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_outstanding[task.folder];
        m_waiting.push_back(std::move(task));
    }
    m_tasksChanged.notify_one();
}

bool DownloadQueue::tryTake(DownloadTask &task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.empty() || m_aborted)
        return false;
    task = std::move(m_waiting.front());
    m_waiting.pop_front();
    ++m_inProgress;
    return true;
}

bool DownloadQueue::hasWorkLocked() const
{
    return !m_waiting.empty() || !m_listingRequests.empty();
}

bool DownloadQueue::take(ConnectionWork &work)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tasksChanged.wait(lock, [this] { return m_aborted || m_closed || hasWorkLocked(); });
    if (m_aborted || !hasWorkLocked())
        return false;
    // A listing first: the walk waits for it, and it brings more downloads.
    if (!m_listingRequests.empty()) {
        work.isListing = true;
        work.folder = m_listingRequests.front();
        m_listingRequests.pop_front();
        m_listings[work.folder].state = ListingState::InProgress;
        return true;
    }
    work.isListing = false;
    work.download = std::move(m_waiting.front());
    m_waiting.pop_front();
    ++m_inProgress;
    return true;
}

bool DownloadQueue::requestListing(const QString &folder, int most)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || m_aborted || m_listings.size() >= most || m_listings.contains(folder))
            return false;
        m_listings.insert(folder, Listing());
        m_listingRequests.push_back(folder);
    }
    m_tasksChanged.notify_one();
    return true;
}

void DownloadQueue::deliverListing(const QString &folder, bool ok, QList<RemoteEntry> entries)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto listing = m_listings.find(folder);
        if (listing == m_listings.end())
            return;
        listing->state = ok ? ListingState::Listed : ListingState::Failed;
        listing->entries = std::move(entries);
    }
    m_progressChanged.notify_all();
}

bool DownloadQueue::claimListing(const QString &folder, QList<RemoteEntry> &entries,
                                 const std::function<bool()> &cancelled)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        auto listing = m_listings.find(folder);
        if (listing == m_listings.end())
            return false;
        switch (listing->state) {
        case ListingState::Waiting:
            m_listingRequests.erase(std::remove(m_listingRequests.begin(), m_listingRequests.end(), folder),
                                    m_listingRequests.end());
            m_listings.erase(listing);
            return false;
        case ListingState::Listed:
            entries = std::move(listing->entries);
            m_listings.erase(listing);
            return true;
        case ListingState::Failed:
            m_listings.erase(listing);
            return false;
        case ListingState::InProgress:
            break;
        }
        // Asked without the lock: the question may well ask this queue.
        lock.unlock();
        if (cancelled())
            return false;
        lock.lock();
        m_progressChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
}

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
        m_waiting.push_front(std::move(task));
    }
    m_tasksChanged.notify_one();
    m_progressChanged.notify_all();
}

int DownloadQueue::dropUnfinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
        m_listingRequests.clear();
    }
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
    return m_aborted.load();
}
