#pragma once

#include "remote/remotesession.h"

#include <memory>

class FtpClient;
class RateLimiter;

// A remote session over FTP, explicit FTPS or implicit FTPS (endpoint.protocol).
class FtpRemote : public RemoteSession
{
public:
    // `rateLimiter` is shared by every connection of a run; null: no limit.
    FtpRemote(const RemoteEndpoint &endpoint, const RemoteHooks &hooks, std::shared_ptr<RateLimiter> rateLimiter);
    ~FtpRemote() override;

    bool logIn() override;
    void close() override;
    bool isConnected() const override;
    RemoteFeatures features() const override;
    bool list(const QString &folder, QList<RemoteEntry> &entries) override;
    bool fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
               const QDateTime &remoteTime) override;
    void setNextRequest(std::function<bool(NextRequest &next)> next) override;
    CertificateDetails presentedCertificate() const override;
    CertificateVerdict certificateVerdict() const override;

private:
    // Takes the client's reason when `done` is false.
    bool settled(bool done);

    RemoteEndpoint m_endpoint;
    std::unique_ptr<FtpClient> m_ftp;
};
