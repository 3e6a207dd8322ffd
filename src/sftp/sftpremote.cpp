#include "sftp/sftpremote.h"

#include "remote/partfile.h"
#include "remote/ratelimiter.h"
#include "sftp/sessionwatchdog.h"
#include "sftp/sftpfilereader.h"
#include "sftp/sshauthenticator.h"
#include "sftp/sshhostkey.h"
#include "sftp/tcpconnector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SftpRemote", text);
}

// From this size a file is read over several channels: their opening and
// closing cost a round trip each, which a file this large wins back.
constexpr qint64 kSpreadFromBytes = 16 * 1024 * 1024;
constexpr size_t kChannelsPerLargeFile = 4;

// libssh takes whole seconds; it is only the inner bound, the watchdog
// holds each wait to the endpoint's milliseconds.
long timeoutSeconds(int timeoutMs)
{
    return qMax(1L, long((timeoutMs + 999) / 1000));
}

} // namespace

SftpRemote::SftpRemote(const RemoteEndpoint &endpoint, const RemoteHooks &hooks,
                       std::shared_ptr<RateLimiter> rateLimiter)
    : m_endpoint(endpoint)
    , m_hooks(hooks)
    , m_rateLimiter(std::move(rateLimiter))
    , m_watchdog(std::make_unique<SessionWatchdog>(hooks.cancelled, endpoint.timeoutMs))
{
}

SftpRemote::~SftpRemote()
{
    close();
}

bool SftpRemote::cancelled() const
{
    return m_hooks.cancelled && m_hooks.cancelled();
}

void SftpRemote::say(const QString &line) const
{
    if (m_hooks.protocolLine)
        m_hooks.protocolLine(line);
}

void SftpRemote::warn(const QString &message) const
{
    if (m_hooks.warning)
        m_hooks.warning(message);
}

bool SftpRemote::failed(const QString &what, const QString &waitingFor)
{
    QString reason = m_watchdog->reason(waitingFor);
    if (reason.isEmpty())
        reason = m_ssh ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(ssh_get_error(m_ssh))) : what;
    setError(reason);
    return false;
}

bool SftpRemote::sftpFailed(const QString &what, const QString &waitingFor)
{
    if (!m_watchdog->reason(waitingFor).isEmpty() || !isConnected())
        return failed(what, waitingFor);
    // The server's status says more than libssh's last error.
    switch (sftp_get_error(m_sftp)) {
    case SSH_FX_NO_SUCH_FILE:
        setError(tr("%1: no such file or folder").arg(what));
        break;
    case SSH_FX_PERMISSION_DENIED:
        setError(tr("%1: permission denied").arg(what));
        break;
    default:
        return failed(what, waitingFor);
    }
    return false;
}

bool SftpRemote::logIn()
{
    close();
    setLoginFailure(LoginFailure::Other);
    m_presented = CertificateDetails();
    m_loginMethod.clear();
    m_verdict = CertificateVerdict::Untrusted;
    if (connectSession() && judgeHostKey() && authenticate() && startSftp()) {
        setLoginFailure(LoginFailure::None);
        return true;
    }
    close();
    return false;
}

bool SftpRemote::connectSession()
{
    TcpConnector connector(m_hooks.cancelled, m_endpoint.timeoutMs);
    say(tr("Connecting to %1 port %2 (SFTP)").arg(m_endpoint.host).arg(m_endpoint.port));
    const int socket = connector.connect(m_endpoint.host, m_endpoint.port);
    if (socket < 0) {
        setError(connector.errorString());
        return false;
    }
    // Requests are small and often go out back to back (the reads of a
    // file, the read past its end, a window adjustment). With Nagle's
    // algorithm on, which libssh leaves as it finds it, the second waits for
    // the first's acknowledgement, which a peer may delay by up to 40 ms.
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    m_ssh = ssh_new();
    // libssh finds "[host]:port" in known_hosts itself; it wants the bare host.
    const QByteArray host = HostLookup::bareHost(m_endpoint.host).toUtf8();
    const unsigned int port = m_endpoint.port;
    const long seconds = timeoutSeconds(m_endpoint.timeoutMs);
    // The user's known_hosts as the rest of the desktop finds it: by HOME.
    const QByteArray knownHosts = QFile::encodeName(QDir::homePath() + QStringLiteral("/.ssh/known_hosts"));
    const bool processConfig = false; // the job says where and who: ~/.ssh/config does not change it
    ssh_options_set(m_ssh, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &port);
    if (!m_endpoint.user.isEmpty())
        ssh_options_set(m_ssh, SSH_OPTIONS_USER, m_endpoint.user.toUtf8().constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(m_ssh, SSH_OPTIONS_FD, &socket);
    m_socket = socket;
    struct stat status = {};
    m_socketInode = ::fstat(socket, &status) == 0 ? status.st_ino : 0;
    m_watchdog->watch(socket);
    int result = SSH_ERROR;
    {
        SessionWatchdog::Wait wait(*m_watchdog);
        result = ssh_connect(m_ssh);
    }
    if (result != SSH_OK)
        return failed(tr("SSH handshake with %1 failed").arg(m_endpoint.host), tr("the SSH handshake"));
    say(tr("SSH connection established: %1").arg(QString::fromUtf8(ssh_get_serverbanner(m_ssh))));
    return true;
}

// Decides, before anything of the login goes out, whether this is the
// server the job means to talk to.
bool SftpRemote::judgeHostKey()
{
    const SshHostKey key = SshHostKey::of(m_ssh);
    if (key.isNull()) {
        setError(tr("The server presented no host key"));
        return false;
    }
    m_presented = key.details(m_endpoint.host);
    m_verdict = judgeCertificate(m_endpoint.trust, key.knownHost, key.sha256Hex());
    switch (m_verdict) {
    case CertificateVerdict::SystemTrusted:
        say(tr("The server's host key %1 is listed in known_hosts.").arg(key.openSshFingerprint()));
        return true;
    case CertificateVerdict::Pinned:
        say(tr("The server's host key matches the stored fingerprint %1.").arg(key.openSshFingerprint()));
        return true;
    case CertificateVerdict::FirstUse:
        warn(tr("Trusting the server's %1 host key on first use: %2").arg(key.type, key.openSshFingerprint()));
        // A reconnect of this session must meet the same server again.
        m_endpoint.trust.pinnedSha256 = key.sha256Hex();
        return true;
    case CertificateVerdict::Mismatch:
        setError(tr("The server's host key does not match the stored one: expected %1, presented %2 %3. "
                    "Nothing was sent. If the change is expected, forget the stored key with "
                    "'skerrypull-cli job edit NAME --forget-fingerprint' or in the job's settings.")
                     .arg(openSshFingerprint(m_endpoint.trust.pinnedSha256), key.type,
                          key.openSshFingerprint()));
        return false;
    case CertificateVerdict::NeedsDecision:
    case CertificateVerdict::Untrusted:
        break;
    }
    setError(tr("The server's host key is not trusted (not in known_hosts, no fingerprint stored): %1 %2. "
                "Nothing was sent.")
                 .arg(key.type, key.openSshFingerprint()));
    return false;
}

bool SftpRemote::authenticate()
{
    SshAuthenticator authenticator(m_ssh, *m_watchdog, m_endpoint.keyFile, m_endpoint.password);
    switch (authenticator.run()) {
    case SshAuthenticator::Outcome::Accepted:
        m_loginMethod = authenticator.acceptedMethod();
        say(tr("Logged in with %1.").arg(m_loginMethod));
        return true;
    case SshAuthenticator::Outcome::Refused:
        setLoginFailure(LoginFailure::Refused);
        setError(tr("The server refused the login as '%1'. Tried: %2")
                     .arg(m_endpoint.user,
                          authenticator.attempts().isEmpty() ? tr("nothing the server offers")
                                                             : authenticator.attempts().join(QStringLiteral("; "))));
        return false;
    case SshAuthenticator::Outcome::Failed:
        break;
    }
    setError(authenticator.failure());
    return false;
}

bool SftpRemote::startSftp()
{
    SessionWatchdog::Wait wait(*m_watchdog);
    m_sftp = sftp_new(m_ssh);
    if (!m_sftp)
        return failed(tr("The server offers no SFTP"), tr("the SFTP channel"));
    if (sftp_init(m_sftp) != SSH_OK)
        return failed(tr("The server's SFTP did not start"), tr("the SFTP channel"));
    return true;
}

void SftpRemote::close()
{
    // Even saying goodbye waits on a server that may have stopped reading.
    SessionWatchdog::Wait wait(*m_watchdog);
    for (sftp_session extra : m_extraSftp)
        sftp_free(extra);
    m_extraSftp.clear();
    m_extraChannelRefused = false;
    if (m_sftp) {
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_ssh) {
        // Politely, unless the connection is gone already (or a stop ended it).
        if (ssh_is_connected(m_ssh))
            ssh_disconnect(m_ssh);
        ssh_free(m_ssh);
        m_ssh = nullptr;
    }
    m_watchdog->release();
    closeSocket();
}

// libssh closes a socket it was given on some paths and not on others:
// ours is closed unless the descriptor now names another file.
void SftpRemote::closeSocket()
{
    struct stat status = {};
    if (m_socket >= 0 && ::fstat(m_socket, &status) == 0 && status.st_ino == m_socketInode)
        ::close(m_socket);
    m_socket = -1;
    m_socketInode = 0;
}

bool SftpRemote::isConnected() const
{
    return m_ssh && m_sftp && ssh_is_connected(m_ssh);
}

RemoteFeatures SftpRemote::features() const
{
    RemoteFeatures features;
    features.listingHasTimes = true;
    features.timesAskedSeparately = false;
    return features;
}

bool SftpRemote::list(const QString &folder, QList<RemoteEntry> &entries)
{
    entries.clear();
    if (!isConnected()) {
        setError(tr("Not connected"));
        return false;
    }
    sftp_dir directory = nullptr;
    {
        SessionWatchdog::Wait wait(*m_watchdog);
        directory = sftp_opendir(m_sftp, folder.toUtf8().constData());
    }
    if (!directory)
        return sftpFailed(tr("Cannot list '%1'").arg(folder), tr("the listing of '%1'").arg(folder));
    const bool complete = readDirectory(directory, folder, entries);
    {
        SessionWatchdog::Wait wait(*m_watchdog);
        sftp_closedir(directory);
    }
    return complete;
}

namespace {

// An entry as the mirror sees it; false for ".", ".." and what cannot be
// mirrored.
bool entryOf(const sftp_attributes attributes, RemoteEntry &entry)
{
    // Names are bytes; UTF-8 is what servers and the mirror's paths use.
    entry.name = QString::fromUtf8(attributes->name);
    if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
        return false;
    // Devices, pipes and sockets cannot be mirrored, and reading a pipe
    // would wait for ever.
    if (attributes->type == SSH_FILEXFER_TYPE_SPECIAL)
        return false;
    entry.isDir = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    entry.isLink = attributes->type == SSH_FILEXFER_TYPE_SYMLINK;
    if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
        entry.size = qint64(attributes->size);
    if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME)
        entry.modified = QDateTime::fromSecsSinceEpoch(qint64(attributes->mtime), Qt::UTC);
    return true;
}

} // namespace

bool SftpRemote::readDirectory(sftp_dir directory, const QString &folder, QList<RemoteEntry> &entries)
{
    for (;;) {
        if (cancelled()) {
            setError(tr("Cancelled"));
            return false;
        }
        sftp_attributes attributes = nullptr;
        {
            SessionWatchdog::Wait wait(*m_watchdog);
            attributes = sftp_readdir(m_sftp, directory);
        }
        if (!attributes)
            break;
        RemoteEntry entry;
        if (entryOf(attributes, entry))
            entries.append(entry);
        sftp_attributes_free(attributes);
    }
    if (sftp_dir_eof(directory))
        return true;
    return sftpFailed(tr("Cannot list '%1'").arg(folder), tr("the listing of '%1'").arg(folder));
}

bool SftpRemote::fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                       const QDateTime &remoteTime)
{
    if (!isConnected()) {
        setError(tr("Not connected"));
        return false;
    }
    // Removed on every failure below, unless kept to be resumed.
    QString error;
    std::unique_ptr<PartFile> part = m_interrupted.takeOrCreate(remotePath, localPath, expectedSize, remoteTime,
                                                                m_hooks.leftovers.get(), &error);
    if (!part) {
        setError(error);
        return false;
    }
    bool sessionLost = false;
    if (!receive(*part, remotePath, expectedSize, sessionLost)) {
        settleFailedFetch(std::move(part), sessionLost, remotePath, localPath, expectedSize, remoteTime);
        return false;
    }
    QString timeWarning;
    const bool done = part->finishDownload(remotePath, expectedSize, remoteTime, timeWarning);
    if (!timeWarning.isEmpty())
        warn(timeWarning);
    if (!done)
        setError(part->errorString());
    return done;
}

bool SftpRemote::openRemote(const QString &remotePath, sftp_file &file)
{
    {
        SessionWatchdog::Wait wait(*m_watchdog);
        file = sftp_open(m_sftp, remotePath.toUtf8().constData(), O_RDONLY, 0);
    }
    if (file)
        return true;
    return sftpFailed(tr("Server refused to send '%1'").arg(remotePath), tr("'%1' to open").arg(remotePath));
}

bool SftpRemote::openExtraChannel()
{
    SessionWatchdog::Wait wait(*m_watchdog);
    sftp_session extra = sftp_new(m_ssh);
    if (extra && sftp_init(extra) == SSH_OK) {
        m_extraSftp.push_back(extra);
        return true;
    }
    if (extra)
        sftp_free(extra);
    return false;
}

std::vector<sftp_file> SftpRemote::openOnExtraChannels(const QString &remotePath)
{
    while (!m_extraChannelRefused && m_extraSftp.size() + 1 < kChannelsPerLargeFile) {
        // A server may allow fewer channels than asked: the file is then
        // read over those it allowed.
        if (!openExtraChannel()) {
            m_extraChannelRefused = true;
            say(m_extraSftp.empty() ? tr("The server allows one SFTP channel on one connection.")
                                    : tr("The server allows %1 SFTP channels on one connection.").arg(m_extraSftp.size() + 1));
        }
    }
    std::vector<sftp_file> files;
    for (sftp_session extra : m_extraSftp) {
        SessionWatchdog::Wait wait(*m_watchdog);
        if (sftp_file file = sftp_open(extra, remotePath.toUtf8().constData(), O_RDONLY, 0))
            files.push_back(file);
    }
    return files;
}

void SftpRemote::closeFiles(const std::vector<sftp_file> &files)
{
    for (sftp_file file : files) {
        SessionWatchdog::Wait wait(*m_watchdog);
        sftp_close(file);
    }
}

bool SftpRemote::receive(PartFile &part, const QString &remotePath, qint64 expectedSize, bool &sessionLost)
{
    std::vector<sftp_file> files(1, nullptr);
    if (!openRemote(remotePath, files.front())) {
        sessionLost = !isConnected();
        return false;
    }
    const qint64 offset = part.sizeOnDisk();
    if (offset > 0)
        warn(tr("Resuming '%1' at %2 of %3 bytes.").arg(remotePath).arg(offset).arg(expectedSize));
    if (expectedSize - offset >= kSpreadFromBytes && isConnected()) {
        const std::vector<sftp_file> extra = openOnExtraChannels(remotePath);
        files.insert(files.end(), extra.begin(), extra.end());
    }
    SftpFileReader reader(files, *m_watchdog, m_rateLimiter.get(), m_hooks.cancelled, m_hooks.progress);
    const bool complete = reader.readInto(part, offset, expectedSize);
    if (!complete)
        setError(reader.errorString());
    sessionLost = !complete && !isConnected();
    closeFiles(files);
    // Answers still due to a failed read would pile up unread: a session
    // that owes them is ended, not used on.
    if (reader.requestsInFlight())
        close();
    return complete;
}

void SftpRemote::settleFailedFetch(std::unique_ptr<PartFile> part, bool sessionLost, const QString &remotePath,
                                   const QString &localPath, qint64 expectedSize, const QDateTime &remoteTime)
{
    // A lost session or a stop leaves a start worth resuming: a refusal or a
    // local failure does not.
    const bool stopped = cancelled() || m_watchdog->cause() == SessionWatchdog::Cause::Cancelled;
    if (!sessionLost && !stopped)
        part.reset();
    m_interrupted.keep(std::move(part), remotePath, localPath, expectedSize, remoteTime);
    if (m_ssh && !isConnected())
        close();
}
