#pragma once

#include "model/testoutcome.h"
#include "model/mirrorconfig.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class WorkerThread;

// Talks to a job's server for the job dialog, on a thread of its own so the
// dialog stays responsive: tests the connection and lists the server's
// folders, keeping one logged-in session between listings. Every answer
// comes as a signal on the owner's thread. Unknown certificates are never
// taken silently: they end the test as CertificateUndecided.
class RemoteBrowser : public QObject
{
    Q_OBJECT

public:
    explicit RemoteBrowser(QObject *parent = nullptr);
    // Cancels what is pending and waits for the thread to end.
    ~RemoteBrowser() override;

    // Logs in and lists config.remoteDir; answers with testFinished().
    void test(const MirrorConfig &config);
    // Lists the folders directly inside `folder` (an absolute path); answers
    // with foldersListed(). Logs in again only when the server or the
    // credentials changed or the session was lost.
    void listFolders(const MirrorConfig &config, const QString &folder);
    // Ends every request made so far promptly, each with a "Cancelled."
    // answer; later requests are served as usual. Any thread may call it.
    void cancel();

    // The unknown-certificate policy used whatever the config says: the
    // user is asked.
    static MirrorConfig askingConfig(MirrorConfig config);

signals:
    void testFinished(TestOutcome outcome);
    // The names of the folders in `folder`, sorted by name with case ignored,
    // links and names unsafe to use left out; error is empty when it could
    // be listed.
    void foldersListed(QString folder, QStringList subfolders, QString error);

private:
    class Session;

    // Requests are numbered; those up to cancelledUpTo are to end.
    struct Requests
    {
        std::atomic<quint64> issued{0};
        std::atomic<quint64> cancelledUpTo{0};
    };

    std::shared_ptr<Requests> m_requests;
    std::unique_ptr<WorkerThread> m_thread;
    Session *m_session = nullptr; // owned by m_thread
};
