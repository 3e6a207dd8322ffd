/*
 * Runs one QObject's event loop on a std::thread that Qt adopts as a QThread. start() blocks until
 * the new thread has published its QThread and loop under m_mutex, then moves the object there.
 * After the loop ends, the thread deletes the object, flushes deferred deletes and sets
 * m_loopEnded, which waitForQuit() watches through m_changed; stop() joins, so thread-local
 * destructors have run by then.
 */
#include "mirror/workerthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <chrono>

#include <unistd.h>

namespace {

std::atomic<int> g_exitDelayMs{0};

// Sleeps, then says on standard error that the thread is ending: a test can
// tell whether the program waited for that.
struct ThreadExitDelay
{
    int ms = 0;
    ~ThreadExitDelay()
    {
        if (ms <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        static const char marker[] = "worker thread ended\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, marker, sizeof marker - 1);
    }
};

// Its destructor runs as the thread ends, after run() returns; with ms at 0 it does nothing.
thread_local ThreadExitDelay t_exitDelay;

} // namespace

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::setExitDelayForTesting(int ms)
{
    g_exitDelayMs = ms;
}

void WorkerThread::start(QObject *object)
{
    // A thread not yet joined blocks a second start, even once its loop has ended.
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loopEnded = false;
        m_qthread = nullptr;
    }
    m_thread = std::thread([this, object] { run(object); });

    QThread *target = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for run() to publish its QThread, so moveToThread always gets a real target.
        m_changed.wait(lock, [this] { return m_qthread != nullptr; });
        target = m_qthread;
    }
    object->moveToThread(target);
}

void WorkerThread::run(QObject *object)
{
    // Read as each thread begins, so only threads started after setExitDelayForTesting() see the
    // delay.
    if (const int delay = g_exitDelayMs.load(); delay > 0)
        t_exitDelay.ms = delay;

    {
        // Qt adopts this thread; the loop gives it an event dispatcher.
        QEventLoop loop;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_loop = &loop;
            m_qthread = QThread::currentThread();
        }
        m_changed.notify_all();
        loop.exec();

        std::lock_guard<std::mutex> lock(m_mutex);
        m_loop = nullptr;
    }

    // Deleted on this thread, after its loop, before m_loopEnded is set.
    delete object;
    // Whatever the object or its children left for deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loopEnded = true;
    }
    m_changed.notify_all();
}

void WorkerThread::requestQuit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before the loop is published or after it ends, the request does nothing.
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

bool WorkerThread::waitForQuit(int ms)
{
    if (!m_thread.joinable())
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    // True at once when never started; false when ms passes first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_loopEnded; });
}

void WorkerThread::stop()
{
    if (!m_thread.joinable())
        return;
    requestQuit();
    m_thread.join();
}
