/*
 * Runs a connection test with an FTP client and turns its result into text. run first logs in
 * through logIn and then lists the job's remote folder, filling in the stage, reason, item count
 * and listing mode. heading, detail and message build the shown text from the stage. logIn closes
 * the client when it fails; run closes it after the listing, whether or not the listing worked.
 */
#include "mirror/testoutcome.h"

#include "ftp/ftpclient.h"

#include <QCoreApplication>
#include <QList>

namespace {

// Registers TestOutcome with Qt's meta-type system so it can travel in queued signal connections.
// The constant exists only to run the registration during static initialisation.
[[maybe_unused]] const int kTestOutcomeTypeId = qRegisterMetaType<TestOutcome>("TestOutcome");

QString tr(const char *text)
{
    return QCoreApplication::translate("TestOutcome", text);
}

// Either the shared flag or the check callback counts as a stop; either one may be unset.
bool cancelled(const FtpClient &ftp)
{
    return (ftp.cancelFlag && ftp.cancelFlag->load()) || (ftp.cancelCheck && ftp.cancelCheck());
}

} // namespace

QString TestOutcome::heading() const
{
    switch (stage) {
    case Stage::Connected:
        return overTls ? tr("Connected over FTPS.") : tr("Connected.");
    case Stage::LoginFailed:
        return tr("Login failed:");
    case Stage::FolderFailed:
        return tr("Remote folder not found or not readable:");
    case Stage::CertificateUndecided:
        return tr("Certificate not trusted:");
    case Stage::ConnectionFailed: // the reason says it: "Cannot connect to ...", "TLS handshake failed: ..."
    case Stage::Cancelled:
        break;
    }
    // ConnectionFailed and Cancelled have no heading, so message falls back to the detail alone.
    return QString();
}

QString TestOutcome::detail() const
{
    switch (stage) {
    case Stage::Connected:
        return tr("'%1' contains %2 item(s). Listing mode: %3.")
            .arg(folder, QString::number(itemCount), mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"));
    case Stage::Cancelled:
        return tr("Cancelled.");
    default:
        return reason;
    }
}

QString TestOutcome::message() const
{
    const QString first = heading();
    // For example, LoginFailed gives "Login failed:", a space, then the client's error.
    return first.isEmpty() ? detail() : first + QLatin1Char(' ') + detail();
}

TestOutcome TestOutcome::logIn(FtpClient &ftp, const MirrorConfig &config)
{
    TestOutcome outcome;
    outcome.folder = config.remoteDir;
    outcome.overTls = config.useTls;
    if (ftp.connectAndLogin(config.host, config.port, config.user, config.password)) {
        outcome.stage = Stage::Connected;
        return outcome;
    }
    outcome.reason = ftp.lastError();
    // Keeps the certificate the server presented, if any, with the outcome.
    outcome.certificate = ftp.presentedCertificate();
    // The order decides which stage wins. A cancel is reported as Cancelled even if the
    // certificate or the login also failed, and an undecided certificate comes before a refused
    // login.
    if (cancelled(ftp))
        outcome.stage = Stage::Cancelled;
    else if (ftp.certificateVerdict() == CertificateVerdict::NeedsDecision)
        outcome.stage = Stage::CertificateUndecided;
    else if (ftp.loginRefused)
        outcome.stage = Stage::LoginFailed;
    else
        outcome.stage = Stage::ConnectionFailed;
    ftp.close();
    return outcome;
}

TestOutcome TestOutcome::run(FtpClient &ftp, const MirrorConfig &config, const std::function<void()> &loggedIn)
{
    TestOutcome outcome = logIn(ftp, config);
    // When the login fails, logIn's outcome is returned as it is, and loggedIn is not called.
    if (!outcome.ok())
        return outcome;
    if (loggedIn)
        loggedIn();

    QList<RemoteEntry> entries;
    if (ftp.listDirectory(config.remoteDir, entries)) {
        outcome.itemCount = int(entries.size());
        // hasMlsd is read after the listing, and detail uses it to name MLSD or LIST.
        outcome.mlsd = ftp.hasMlsd;
    } else {
        outcome.reason = ftp.lastError();
        // A listing that failed because of a stop becomes Cancelled rather than FolderFailed.
        outcome.stage = cancelled(ftp) ? Stage::Cancelled : Stage::FolderFailed;
    }
    ftp.close();
    return outcome;
}
