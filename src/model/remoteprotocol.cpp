/*
 * Maps each protocol to its stored name and back through one shared table. It also answers the
 * questions the job settings ask of a protocol: whether it uses TLS, which port it defaults to,
 * and what a TLS switch turns it into.
 */
#include "model/remoteprotocol.h"

#include "model/modenames.h"

namespace {

// Both directions read this one table, so a name and its protocol cannot disagree between writing
// and reading.
const ModeName<RemoteProtocol> kProtocolNames[] = {
    {RemoteProtocol::Ftp, "ftp"},
    {RemoteProtocol::Ftps, "ftps"},
    {RemoteProtocol::ImplicitFtps, "implicit-ftps"},
    {RemoteProtocol::Sftp, "sftp"},
};

} // namespace

QString remoteProtocolName(RemoteProtocol protocol)
{
    return nameOfMode(kProtocolNames, protocol);
}

std::optional<RemoteProtocol> remoteProtocolFromName(const QString &name)
{
    return modeNamed(kProtocolNames, name);
}

bool usesTls(RemoteProtocol protocol)
{
    return protocol == RemoteProtocol::Ftps || protocol == RemoteProtocol::ImplicitFtps;
}

quint16 defaultPort(RemoteProtocol protocol)
{
    switch (protocol) {
    case RemoteProtocol::ImplicitFtps:
        return 990;
    case RemoteProtocol::Sftp:
        return 22;
    case RemoteProtocol::Ftp:
    case RemoteProtocol::Ftps:
        break;
    }
    // Plain FTP and explicit FTPS share port 21, because explicit FTPS connects as plain FTP and
    // only then asks for TLS.
    return 21;
}

RemoteProtocol withTls(RemoteProtocol current, bool tls)
{
    if (current == RemoteProtocol::Sftp)
        return current;
    if (!tls)
        return RemoteProtocol::Ftp;
    // Turning TLS on from plain FTP gives explicit FTPS. An implicit FTPS job keeps its own kind
    // of TLS.
    return current == RemoteProtocol::ImplicitFtps ? current : RemoteProtocol::Ftps;
}
