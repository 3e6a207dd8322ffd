#pragma once

#include "remote/interrupteddownload.h"
#include "remote/remotesession.h"

#include <memory>
#include <vector>

class PartFile;
class RateLimiter;
class SessionWatchdog;
// libssh's types, kept out of the header: only src/sftp sees libssh.
struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_dir_struct;
struct sftp_file_struct;

// A remote session over SFTP: one SSH connection with one SFTP channel.
// The host key is judged like an FTPS certificate before anything of the
// login is sent (see SshHostKey); the login tries what SshAuthenticator
// lists. Every wait is bounded by the endpoint's time-out and ends within a
// second of a stop (see SessionWatchdog).
class SftpRemote : public RemoteSession
{
public:
    // `rateLimiter` is shared by every connection of a run; null: no limit.
    SftpRemote(const RemoteEndpoint &endpoint, const RemoteHooks &hooks, std::shared_ptr<RateLimiter> rateLimiter);
    ~SftpRemote() override;

    bool logIn() override;
    void close() override;
    bool isConnected() const override;
    RemoteFeatures features() const override;
    bool list(const QString &folder, QList<RemoteEntry> &entries) override;
    bool fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
               const QDateTime &remoteTime) override;
    CertificateDetails presentedCertificate() const override { return m_presented; }
    CertificateVerdict certificateVerdict() const override { return m_verdict; }
    QString loginMethod() const override { return m_loginMethod; }

private:
    bool connectSession();
    bool judgeHostKey();
    bool authenticate();
    bool startSftp();
    // Sets the error for a failed libssh call: the watchdog's reason when it
    // ended the connection, else `what` with libssh's own words.
    bool failed(const QString &what, const QString &waitingFor);
    // The same for a failed SFTP request, with the server's status.
    bool sftpFailed(const QString &what, const QString &waitingFor);
    void closeSocket();
    bool cancelled() const;
    void say(const QString &line) const;
    void warn(const QString &message) const;
    bool readDirectory(sftp_dir_struct *directory, const QString &folder, QList<RemoteEntry> &entries);
    // Fills part from the server; on a failure sessionLost says whether the
    // session was lost (rather than stopped, refused or failed locally).
    bool receive(PartFile &part, const QString &remotePath, qint64 expectedSize, bool &sessionLost);
    bool openRemote(const QString &remotePath, sftp_file_struct *&file);
    // A large file is read over several SFTP channels (see SftpFileReader):
    // the handles on the extra channels, opened as far as the server lets.
    std::vector<sftp_file_struct *> openOnExtraChannels(const QString &remotePath);
    bool openExtraChannel();
    void closeFiles(const std::vector<sftp_file_struct *> &files);
    // After a failed fetch: keeps what arrived when the session was lost,
    // and releases what is left of a lost session.
    void settleFailedFetch(std::unique_ptr<PartFile> part, bool sessionLost, const QString &remotePath,
                           const QString &localPath, qint64 expectedSize, const QDateTime &remoteTime);

    RemoteEndpoint m_endpoint;
    RemoteHooks m_hooks;
    std::shared_ptr<RateLimiter> m_rateLimiter;
    std::unique_ptr<SessionWatchdog> m_watchdog;
    ssh_session_struct *m_ssh = nullptr;
    sftp_session_struct *m_sftp = nullptr;
    // SFTP channels besides m_sftp on the same connection, opened for the
    // first large file and kept; none more once the server refused one.
    std::vector<sftp_session_struct *> m_extraSftp;
    bool m_extraChannelRefused = false;
    int m_socket = -1; // the connection libssh runs over; ours to close
    quint64 m_socketInode = 0;
    CertificateDetails m_presented;
    CertificateVerdict m_verdict = CertificateVerdict::Untrusted;
    QString m_loginMethod;
    InterruptedDownload m_interrupted;
};
