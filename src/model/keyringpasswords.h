#pragma once

#include "model/secretstore.h"

#include <QList>
#include <QObject>
#include <QString>

class KeyringQueue;

// Passwords in the desktop's keyring, asked without ever blocking the caller's
// thread: requests are served one after another, in the order asked, on a
// keyring thread (never the caller's), and each answer comes back as
// answered() on the caller's thread.
//
// A batch is what is asked from the moment nothing is pending until nothing
// is again. When a batch starts, the bus is asked whether a keyring answers
// there and whether its default keyring is locked, so a keyring that appears,
// or is locked or unlocked, in the meantime is noticed by the next batch;
// without one, every request of the batch answers NoService (or Refused) at
// once. Once one request went unanswered within the time-out, the rest of its
// batch fail at once instead of each waiting again.
//
// The thread is one for the whole process, not one per object: QtKeychain
// runs the jobs of a process through one queue of its own, which stops for
// good once the thread that started its first job has ended. So the keyring
// thread starts with the first KeyringPasswords and lasts until the
// application object ends; each object's part of it ends with the object,
// at once, without waiting for the keyring. A QCoreApplication must exist,
// and outlive the object.
class KeyringPasswords : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 30000; // per request, once a keyring answers at all
    explicit KeyringPasswords(const QString &service = QStringLiteral("Skerrypull"),
                              int timeoutMs = kDefaultTimeoutMs, QObject *parent = nullptr);
    ~KeyringPasswords() override; // ends its requests at once; unanswered requests get no answer

    enum class Operation { Read, Write, Remove };
    Q_ENUM(Operation)
    // Each returns the request's number (1, 2, 3... per object).
    quint64 read(const QString &key);
    quint64 write(const QString &key, const QString &secret);
    quint64 remove(const QString &key); // Ok also when there was nothing to remove
    // Requests asked and not yet answered.
    int pending() const;

signals:
    // `result.secret` holds the password for a Read that succeeded.
    void answered(quint64 request, KeyringPasswords::Operation operation, const QString &key,
                  const SecretStore::Result &result);
    // Sent after the answer that leaves nothing pending.
    void idle();

private:
    struct Asked
    {
        quint64 request;
        Operation operation;
        QString key;
    };

    quint64 ask(Operation operation, const QString &key, const QString &secret);
    void onQueueAnswered(quint64 request, const SecretStore::Result &result);

    KeyringQueue *m_queue; // lives on the keyring thread, and is deleted there
    QList<Asked> m_asked;  // in the order asked, which is the order answered
    quint64 m_lastRequest = 0;
};
