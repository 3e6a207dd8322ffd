/*
 * Phrases a connection test's outcome for the user. heading() gives the opening words for the
 * stages that have them, and detail() gives the rest. message() joins the two with a space, or
 * returns detail() alone when the heading is empty. The type is also registered with Qt's
 * meta-type system at static initialisation.
 */
#include "model/testoutcome.h"

#include "model/countlabel.h"

#include <QCoreApplication>

namespace {

[[maybe_unused]] const int kTestOutcomeTypeId = qRegisterMetaType<TestOutcome>("TestOutcome");

QString tr(const char *text)
{
    return QCoreApplication::translate("TestOutcome", text);
}

} // namespace

QString TestOutcome::heading() const
{
    switch (stage) {
    case Stage::Connected:
        // Only SFTP and the protocols usesTls accepts name their protocol; any other protocol says
        // plain "Connected."
        return protocol == RemoteProtocol::Sftp ? tr("Connected over SFTP.")
               : usesTls(protocol)             ? tr("Connected over FTPS.")
                                               : tr("Connected.");
    case Stage::LoginFailed:
        return tr("Login failed:");
    case Stage::FolderFailed:
        return tr("Remote folder not found or not readable:");
    case Stage::CertificateUndecided: // "The server's certificate (host key) is not trusted ..."
    case Stage::ConnectionFailed:     // the reason says it: "Cannot connect to ...", "TLS handshake failed: ..."
    case Stage::Cancelled:
        break;
    }
    return QString();
}

QString TestOutcome::detail() const
{
    switch (stage) {
    case Stage::Connected:
        if (protocol == RemoteProtocol::Sftp)
            return tr("Logged in with %1. '%2' contains %3.").arg(loginMethod, folder, items());
        return tr("'%1' contains %2 (listed with %3).")
            .arg(folder, items(), mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"));
    case Stage::Cancelled:
        return tr("Cancelled.");
    default:
        return reason;
    }
}

QString TestOutcome::items() const
{
    return countLabel(itemCount, tr("item"), tr("items"));
}

QString TestOutcome::message() const
{
    const QString first = heading();
    // E.g. the heading "Login failed:" and the reason "bad password" give "Login failed: bad
    // password".
    return first.isEmpty() ? detail() : first + QLatin1Char(' ') + detail();
}
