#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class QEventLoop;
class QObject;
class QThread;

// A thread with an event loop for one worker object, which, unlike QThread,
// can be joined: stop() returns only once the operating system's thread has
// ended completely, its thread-local destructors included. Libraries that
// clean up per thread (OpenSSL does) must be done with that before the
// program's exit-time cleanup starts, or the two race and corrupt the heap.
class WorkerThread
{
public:
    WorkerThread() = default;
    // Stops the thread, waiting as long as that takes.
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Starts the thread and moves `object`, which must have no parent, into
    // it. The thread owns the object from then on and deletes it as its last
    // act.
    void start(QObject *object);
    bool isRunning() const { return m_thread.joinable(); }

    // Lets the event loop end once the calls queued before have run.
    void requestQuit();
    // Waits at most ms for the event loop to have ended; true when it has.
    bool waitForQuit(int ms);
    // requestQuit(), then waits for the end of the operating system's thread.
    void stop();

    // For tests of the exit path: every thread started afterwards sleeps this
    // long in its thread-local destructors, which widens any race between a
    // thread's end and the program's, and then writes "worker thread ended"
    // to standard error.
    static void setExitDelayForTesting(int ms);

private:
    void run(QObject *object);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QEventLoop *m_loop = nullptr; // guarded by m_mutex
    QThread *m_qthread = nullptr; // guarded by m_mutex
    bool m_loopEnded = false;     // guarded by m_mutex
};
