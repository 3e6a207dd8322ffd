/*
 * Adapts FtpClient to the RemoteSession interface. The constructor copies the endpoint's settings
 * and the owner's hooks into the client's public fields and connects its signals to the hook
 * callbacks. Each operation then forwards to the client, and settled() copies the client's last
 * error whenever a call reports failure.
 */
#include "ftp/ftpremote.h"

#include "ftp/ftpclient.h"

FtpRemote::FtpRemote(const RemoteEndpoint &endpoint, const RemoteHooks &hooks, std::shared_ptr<RateLimiter> rateLimiter)
    : m_endpoint(endpoint)
    , m_ftp(std::make_unique<FtpClient>())
{
    // These fields are set before any connectAndLogin, which the client requires. Only cancelCheck
    // is given here; cancelFlag stays null.
    m_ftp->cancelCheck = hooks.cancelled;
    m_ftp->timeoutMs = endpoint.timeoutMs;
    m_ftp->useTls = endpoint.usesTls();
    m_ftp->implicitTls = endpoint.protocol == RemoteProtocol::ImplicitFtps;
    m_ftp->certificateTrust = endpoint.trust;
    m_ftp->rateLimiter = std::move(rateLimiter);
    m_ftp->knownModificationTime = hooks.knownTime;
    m_ftp->timeDiscarded = hooks.timeDiscarded;
    m_ftp->leftovers = hooks.leftovers;
    // Direct: the client lives on the thread that drives it, and what it says
    // belongs to the owner now.
    if (hooks.protocolLine)
        QObject::connect(m_ftp.get(), &FtpClient::logMessage, hooks.protocolLine);
    if (hooks.warning)
        QObject::connect(m_ftp.get(), &FtpClient::warning, hooks.warning);
    if (hooks.progress)
        QObject::connect(m_ftp.get(), &FtpClient::transferProgress, hooks.progress);
}

FtpRemote::~FtpRemote() = default;

// On success setError is not called, so the error left by an earlier failure stays as it was.
bool FtpRemote::settled(bool done)
{
    if (!done)
        setError(m_ftp->lastError());
    return done;
}

bool FtpRemote::logIn()
{
    const bool loggedIn = m_ftp->connectAndLogin(m_endpoint.host, m_endpoint.port, m_endpoint.user,
                                                 m_endpoint.password);
    // loginRefused is checked before tooManyConnections, so if the client set both, the failure is
    // reported as Refused.
    if (loggedIn)
        setLoginFailure(LoginFailure::None);
    else if (m_ftp->loginRefused)
        setLoginFailure(LoginFailure::Refused);
    else if (m_ftp->tooManyConnections)
        setLoginFailure(LoginFailure::TooManySessions);
    else
        setLoginFailure(LoginFailure::Other);
    return settled(loggedIn);
}

void FtpRemote::close()
{
    m_ftp->close();
}

bool FtpRemote::isConnected() const
{
    return m_ftp->isConnected();
}

RemoteFeatures FtpRemote::features() const
{
    RemoteFeatures features;
    // The client clears these flags on close, so both are false before login. MLSD puts times in
    // the listing; with only MDTM they are asked per file; with neither there are no times.
    features.listingHasTimes = m_ftp->hasMlsd;
    features.timesAskedSeparately = !m_ftp->hasMlsd && m_ftp->hasMdtm;
    return features;
}

bool FtpRemote::list(const QString &folder, QList<RemoteEntry> &entries)
{
    return settled(m_ftp->listDirectory(folder, entries));
}

bool FtpRemote::fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                      const QDateTime &remoteTime)
{
    return settled(m_ftp->download(remotePath, localPath, expectedSize, remoteTime));
}

// The client calls this once a transfer's data has arrived, so the next command goes out before
// the current completion reply is read.
void FtpRemote::setNextRequest(std::function<bool(NextRequest &next)> next)
{
    m_ftp->nextRequest = std::move(next);
}

CertificateDetails FtpRemote::presentedCertificate() const
{
    return m_ftp->presentedCertificate();
}

CertificateVerdict FtpRemote::certificateVerdict() const
{
    return m_ftp->certificateVerdict();
}
