#include "mirror/downloadqueue.h"

#include <chrono>

void DownloadQueue::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.clear();
    m_outstanding.clear();
    m_reports.clear();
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

bool DownloadQueue::take(DownloadTask &task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tasksChanged.wait(lock, [this] { return m_aborted || m_closed || !m_waiting.empty(); });
    if (m_aborted || m_waiting.empty())
        return false;
    task = std::move(m_waiting.front());
    m_waiting.pop_front();
    ++m_inProgress;
    return true;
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
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aborted;
}
