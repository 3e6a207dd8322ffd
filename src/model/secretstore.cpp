/*
 * Turns a keyring outcome and the keyring's own words into a Result whose reason a person can
 * read. resultFor builds each such result, and unanswered is resultFor with Failed and a time-out
 * message.
 */
#include "model/secretstore.h"

#include <QCoreApplication>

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
    // Failed, and any value the switch does not name, gets the generic failure reason.
    return tr("the keyring failed: %1").arg(detail);
}

} // namespace

SecretStore::Result SecretStore::resultFor(Outcome outcome, const QString &detail)
{
    return Result{outcome, QString(), reasonFor(outcome, detail)};
}

SecretStore::Result SecretStore::unanswered(int timeoutMs)
{
    // Milliseconds are shown as seconds: the default 5000 reads as 5, and 2500 as 2.5.
    return resultFor(Outcome::Failed, tr("no answer within %1 seconds").arg(timeoutMs / 1000.0));
}
