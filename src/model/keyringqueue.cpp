#include "model/keyringqueue.h"

#include "model/keyringjob.h"
#include "model/secretservicebus.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <utility>

namespace {

QBasicMutex g_threadMutex;
QThread *g_thread = nullptr; // guarded by g_threadMutex

// A post routine: runs when the application object ends, in its thread. Only a
// bus call already under way can hold the thread up, and that for its
// time-out at most: a QtKeychain job never blocks the thread's loop.
void endKeyringThread()
{
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&g_threadMutex);
        thread = std::exchange(g_thread, nullptr);
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace

QThread *KeyringQueue::keyringThread()
{
    QMutexLocker lock(&g_threadMutex);
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("keyring"));
        g_thread->start();
        qAddPostRoutine(endKeyringThread);
    }
    return g_thread;
}

KeyringQueue::KeyringQueue(const QString &service, int timeoutMs)
    : m_service(service)
    , m_timeoutMs(timeoutMs)
    , m_timeout(this)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &KeyringQueue::onJobTimedOut);
}

// A job still running is left to itself: it deletes itself once it answers,
// and its connection to this object ends here.
KeyringQueue::~KeyringQueue() = default;

void KeyringQueue::add(const Request &request)
{
    {
        QMutexLocker lock(&m_incomingMutex);
        m_incoming.append(request);
    }
    serveSoon();
}

void KeyringQueue::serveSoon()
{
    QMetaObject::invokeMethod(this, &KeyringQueue::serveNext, Qt::QueuedConnection);
}

void KeyringQueue::takeIncoming()
{
    QMutexLocker lock(&m_incomingMutex);
    for (const Request &request : std::as_const(m_incoming))
        m_queue.enqueue(request);
    m_incoming.clear();
}

void KeyringQueue::serveNext()
{
    takeIncoming();
    if (m_job || m_queue.isEmpty())
        return;
    if (!m_bus)
        m_batchVerdict = checkBeforeBatch();
    if (!m_batchVerdict.isOk())
        answerFirst(m_batchVerdict);
    else
        startJob(m_queue.head());
}

// Whether a keyring answers at all and whether it is locked, asked anew for
// every batch. The bus calls keep SecretStore's time-out, but none waits
// longer than a request may.
SecretStore::Result KeyringQueue::checkBeforeBatch()
{
    m_bus = std::make_unique<SecretServiceBus>(qMin(SecretStore::kDefaultTimeoutMs, m_timeoutMs));
    const SecretStore::Result available = m_bus->availability();
    return available.isOk() ? m_bus->lockState() : available;
}

void KeyringQueue::startJob(const Request &request)
{
    m_job = newKeyringJob(m_service, request.operation, request.key, request.secret);
    connect(m_job, &QKeychain::Job::finished, this, &KeyringQueue::onJobFinished);
    m_timeout.start(m_timeoutMs);
    m_job->start();
}

void KeyringQueue::onJobFinished(QKeychain::Job *job)
{
    // Only the running job is connected; one that timed out no longer is.
    if (job != m_job)
        return;
    m_timeout.stop();
    m_job = nullptr;
    answerFirst(keyringJobResult(*job, m_queue.head().operation));
}

// The job is left to answer whenever it does, unheard; the rest of the batch
// fails at once rather than queue behind a keyring that does not answer.
void KeyringQueue::onJobTimedOut()
{
    if (!m_job)
        return;
    disconnect(m_job, nullptr, this, nullptr);
    m_job = nullptr;
    m_batchVerdict = SecretStore::unanswered(m_timeoutMs);
    answerFirst(m_batchVerdict);
}

void KeyringQueue::answerFirst(const SecretStore::Result &result)
{
    const Request request = m_queue.dequeue();
    emit answered(request.number, result);
    // The batch ends with its last request, counting those asked while the
    // thread waited: the next one is checked anew.
    takeIncoming();
    if (m_queue.isEmpty())
        m_bus.reset();
    else
        serveSoon();
}
