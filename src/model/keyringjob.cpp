/*
 * Connects KeyringPasswords requests to QtKeychain: newKeyringJob builds an unstarted read, write
 * or remove job for one key, and keyringJobResult turns that job's finished state into a
 * SecretStore::Result. The caller must pass keyringJobResult the same operation the job was built
 * for.
 */
#include "model/keyringjob.h"

#include <qt6keychain/keychain.h>

namespace {

// CouldNotDeleteEntry, OtherError and any value not listed all end as Failed.
SecretStore::Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStore::Outcome::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Outcome::NotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return SecretStore::Outcome::Refused;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretStore::Outcome::NoService;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretStore::Outcome::Failed;
}

} // namespace

QKeychain::Job *newKeyringJob(const QString &service, KeyringPasswords::Operation operation,
                              const QString &key, const QString &secret)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case KeyringPasswords::Operation::Read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case KeyringPasswords::Operation::Write: {
        auto *writing = new QKeychain::WritePasswordJob(service);
        writing->setTextData(secret);
        job = writing;
        break;
    }
    case KeyringPasswords::Operation::Remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    // The key is set here, once, for whichever of the three job kinds was made.
    job->setKey(key);
    return job;
}

SecretStore::Result keyringJobResult(const QKeychain::Job &job, KeyringPasswords::Operation operation)
{
    SecretStore::Outcome outcome = outcomeOf(job.error());
    if (outcome == SecretStore::Outcome::NotFound && operation == KeyringPasswords::Operation::Remove)
        outcome = SecretStore::Outcome::Ok;
    SecretStore::Result result = SecretStore::resultFor(outcome, job.errorString());
    if (outcome == SecretStore::Outcome::Ok && operation == KeyringPasswords::Operation::Read)
        result.secret = static_cast<const QKeychain::ReadPasswordJob &>(job).textData();
    return result;
}
