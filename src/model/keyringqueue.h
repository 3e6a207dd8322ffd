#pragma once

#include "model/keyringpasswords.h"
#include "model/secretstore.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <memory>

class QThread;
class SecretServiceBus;

namespace QKeychain {
class Job;
}

// The requests of one KeyringPasswords, served on the keyring thread one at a
// time: one QtKeychain job runs, and its `finished` signal or the time-out,
// both delivered by the thread's own event loop, answers it and starts the
// next. Whatever waits for the keyring does so between events, so the object
// can be deleted at any moment; a job it leaves behind deletes itself once it
// answers, and nothing refers to it any more.
class KeyringQueue : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        quint64 number = 0;
        KeyringPasswords::Operation operation = KeyringPasswords::Operation::Read;
        QString key;
        QString secret;
    };

    // The thread every KeyringQueue of the process lives on; started on first
    // use and ended with the application object.
    static QThread *keyringThread();

    KeyringQueue(const QString &service, int timeoutMs);
    ~KeyringQueue() override;

    // From any thread: the request joins the batch under way, if there is
    // one, even while the keyring thread waits for the bus.
    void add(const Request &request);

signals:
    void answered(quint64 request, const SecretStore::Result &result);

private:
    void serveSoon();
    void takeIncoming();
    void serveNext();
    SecretStore::Result checkBeforeBatch();
    void startJob(const Request &request);
    void onJobFinished(QKeychain::Job *job);
    void onJobTimedOut();
    void answerFirst(const SecretStore::Result &result);

    QString m_service;
    int m_timeoutMs;
    QMutex m_incomingMutex;
    QList<Request> m_incoming; // added, not taken into the queue yet; guarded by m_incomingMutex
    QQueue<Request> m_queue;
    // While a batch lasts: the bus the checks asked, and what every further
    // request of the batch answers when it is not Ok.
    std::unique_ptr<SecretServiceBus> m_bus;
    SecretStore::Result m_batchVerdict; // set when m_bus is
    QKeychain::Job *m_job = nullptr;    // the job answering the first request, if one is running
    QTimer m_timeout;
};
