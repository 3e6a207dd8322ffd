#include "model/keyringpasswords.h"

#include "model/keyringqueue.h"

#include <QPointer>
#include <QThread>

KeyringPasswords::KeyringPasswords(const QString &service, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_queue(new KeyringQueue(service, timeoutMs))
{
    m_queue->moveToThread(KeyringQueue::keyringThread());
    // Queued: the queue sends from the keyring thread.
    connect(m_queue, &KeyringQueue::answered, this, &KeyringPasswords::onQueueAnswered);
}

// Never waits: the queue may be held up by a keyring that does not answer.
// It goes as soon as the keyring thread gets to it, and what it would still
// have answered goes nowhere.
KeyringPasswords::~KeyringPasswords()
{
    disconnect(m_queue, nullptr, this, nullptr);
    m_queue->deleteLater();
}

quint64 KeyringPasswords::read(const QString &key)
{
    return ask(Operation::Read, key, QString());
}

quint64 KeyringPasswords::write(const QString &key, const QString &secret)
{
    return ask(Operation::Write, key, secret);
}

quint64 KeyringPasswords::remove(const QString &key)
{
    return ask(Operation::Remove, key, QString());
}

int KeyringPasswords::pending() const
{
    return int(m_asked.size());
}

quint64 KeyringPasswords::ask(Operation operation, const QString &key, const QString &secret)
{
    const quint64 request = ++m_lastRequest;
    m_asked.append(Asked{request, operation, key});
    m_queue->add(KeyringQueue::Request{request, operation, key, secret});
    return request;
}

void KeyringPasswords::onQueueAnswered(quint64 request, const SecretStore::Result &result)
{
    // The queue answers in the order asked, so the answer is the first one's.
    if (m_asked.isEmpty() || m_asked.first().request != request)
        return;
    const Asked asked = m_asked.takeFirst();
    // A receiver may delete this object when it hears the answer.
    const QPointer<KeyringPasswords> alive(this);
    emit answered(asked.request, asked.operation, asked.key, result);
    if (alive && m_asked.isEmpty())
        emit idle();
}
