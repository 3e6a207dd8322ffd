#pragma once

#include "model/keyringpasswords.h"
#include "model/secretstore.h"

#include <QString>

namespace QKeychain {
class Job;
}

// QtKeychain's job for one request, not started yet. Like every QtKeychain
// job it deletes itself once it has sent `finished`, unless told otherwise.
QKeychain::Job *newKeyringJob(const QString &service, KeyringPasswords::Operation operation,
                              const QString &key, const QString &secret);

// What a finished job's answer means; `secret` holds the password a read
// found. A remove that found nothing to remove is Ok: what was asked for is
// true.
SecretStore::Result keyringJobResult(const QKeychain::Job &job, KeyringPasswords::Operation operation);
