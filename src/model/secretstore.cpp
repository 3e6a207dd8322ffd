#include "model/secretstore.h"

#include "model/keyringjob.h"
#include "model/keyringpasswords.h"
#include "model/secretservicebus.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SecretStore", text);
}

QString reasonFor(SecretStore::Outcome outcome, const QString &detail)
{
    switch (outcome) {
    case SecretStore::Outcome::Ok:
        return QString();
    case SecretStore::Outcome::NotFound:
        return tr("the keyring holds no password for it");
    case SecretStore::Outcome::NoService:
        return tr("no keyring is available: %1").arg(detail);
    case SecretStore::Outcome::Refused:
        return tr("the keyring refused the request: %1").arg(detail);
    case SecretStore::Outcome::Failed:
        break;
    }
    return tr("the keyring failed: %1").arg(detail);
}

} // namespace

struct SecretStore::Request
{
    KeyringPasswords::Operation operation;
    QString key;
    QString secret;
};

SecretStore::SecretStore(const QString &service, int timeoutMs)
    : m_service(service)
    , m_timeoutMs(timeoutMs)
    , m_bus(std::make_unique<SecretServiceBus>(timeoutMs))
{
}

SecretStore::~SecretStore() = default;

SecretStore::Result SecretStore::resultFor(Outcome outcome, const QString &detail)
{
    return Result{outcome, QString(), reasonFor(outcome, detail)};
}

SecretStore::Result SecretStore::unanswered(int timeoutMs)
{
    return resultFor(Outcome::Failed, tr("no answer within %1 seconds").arg(timeoutMs / 1000.0));
}

SecretStore::Result SecretStore::availability()
{
    return m_bus->availability();
}

SecretStore::Result SecretStore::read(const QString &key)
{
    return run(Request{KeyringPasswords::Operation::Read, key, QString()});
}

SecretStore::Result SecretStore::write(const QString &key, const QString &secret)
{
    return run(Request{KeyringPasswords::Operation::Write, key, secret});
}

SecretStore::Result SecretStore::remove(const QString &key)
{
    return run(Request{KeyringPasswords::Operation::Remove, key, QString()});
}

SecretStore::Result SecretStore::run(const Request &request)
{
    const Result available = availability();
    if (!available.isOk())
        return available;
    if (!m_stalledReason.isEmpty())
        return Result{Outcome::Failed, QString(), m_stalledReason};
    // Once per object, which lives for one load or save of the settings:
    // not two more bus calls for every password.
    const Result lock = m_bus->lockState();
    if (!lock.isOk())
        return lock;

    std::unique_ptr<QKeychain::Job> job(
        newKeyringJob(m_service, request.operation, request.key, request.secret));
    job->setAutoDelete(false);

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(m_timeoutMs);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        // The job may still answer later. It then deletes itself; nothing
        // here refers to it any more (the connection ends with `loop`).
        job.release()->setAutoDelete(true);
        const Result stalled = unanswered(m_timeoutMs);
        m_stalledReason = stalled.reason;
        return stalled;
    }
    return keyringJobResult(*job, request.operation);
}
