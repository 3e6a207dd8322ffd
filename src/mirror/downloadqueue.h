#pragma once

#include "ftp/remoteentry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>

// A file the walk decided to download.
struct DownloadTask
{
    RemoteEntry entry; // as listed
    QString remoteFolder;
    QString remotePath;
    QString localPath;
    QString reason; // why it is downloaded, for the log
    int folder = 0; // the listed folder it belongs to: its pruning waits for it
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
    // Waits for a task; false once the queue is aborted, or closed and empty.
    bool take(DownloadTask &task);
    // A task taken and finished, successfully or not.
    void finish(const DownloadReport &report);
    // A task taken and not done (its connection ended): first in line again.
    void putBack(DownloadTask task);

    // The reports of finished tasks since the last call.
    QList<DownloadReport> takeReports();
    int waiting() const;
    // Tasks of the folder waiting or in progress.
    int outstanding(int folder) const;
    // Nothing waiting and nothing in progress.
    bool idle() const;
    // Waits at most ms for a task to finish or come back.
    void waitForChange(int ms);

    // No more tasks come: take() ends once the queue is empty.
    void close();
    // The run is ending: take() ends at once, and connections should cancel
    // what they are doing.
    void abort();
    bool aborted() const;

private:
    void countDown(int folder);

    mutable std::mutex m_mutex;
    std::condition_variable m_tasksChanged;   // a task came, or the queue closed
    std::condition_variable m_progressChanged; // a task finished or came back
    std::deque<DownloadTask> m_waiting;
    QHash<int, int> m_outstanding;
    QList<DownloadReport> m_reports;
    int m_inProgress = 0;
    bool m_closed = false;
    bool m_aborted = false;
};
