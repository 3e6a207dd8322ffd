/*
 * Builds the default session factory, which picks an SFTP or FTP remote by the endpoint's
 * protocol, and copies a job's connection and trust settings into the RemoteEndpoint that sessions
 * connect with.
 */
#include "mirror/sessionfactory.h"

#include "ftp/ftpremote.h"
#include "remote/ratelimiter.h"
#include "sftp/sftpremote.h"

SessionFactory protocolSessionFactory()
{
    return [](const RemoteEndpoint &endpoint, const RemoteHooks &hooks, std::shared_ptr<RateLimiter> rateLimiter) {
        // Any protocol other than Sftp gets an FtpRemote. The shared limiter is moved into
        // whichever session is built.
        if (endpoint.protocol == RemoteProtocol::Sftp)
            return std::unique_ptr<RemoteSession>(std::make_unique<SftpRemote>(endpoint, hooks, std::move(rateLimiter)));
        return std::unique_ptr<RemoteSession>(std::make_unique<FtpRemote>(endpoint, hooks, std::move(rateLimiter)));
    };
}

RemoteEndpoint endpointOf(const MirrorConfig &config)
{
    RemoteEndpoint endpoint;
    endpoint.host = config.host;
    endpoint.port = config.port;
    endpoint.user = config.user;
    endpoint.password = config.password;
    endpoint.keyFile = config.keyFile;
    endpoint.protocol = config.protocol;
    endpoint.timeoutMs = config.timeoutMs;
    endpoint.trust = config.certificateTrust;
    return endpoint;
}
