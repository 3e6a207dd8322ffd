#pragma once

#include <QString>

#include <optional>

// How a job talks to its server. The numbers are this type's own; the
// settings file holds the names (see remoteProtocolName) and, for versions
// that knew only FTP and FTPS, whether TLS is used.
enum class RemoteProtocol : int {
    Ftp = 0,          // plain FTP
    Ftps = 1,         // FTP, then TLS asked for with AUTH TLS (explicit FTPS)
    ImplicitFtps = 2, // TLS from the first byte (implicit FTPS)
    Sftp = 3,         // the SSH file transfer protocol
};

// "ftp", "ftps", "implicit-ftps" or "sftp".
QString remoteProtocolName(RemoteProtocol protocol);
// The protocol of a name, ignoring case and blanks; none for anything else.
std::optional<RemoteProtocol> remoteProtocolFromName(const QString &name);
// Whether the protocol is FTP over TLS, either kind.
bool usesTls(RemoteProtocol protocol);
// The port servers of the protocol listen on unless told otherwise.
quint16 defaultPort(RemoteProtocol protocol);
// The protocol a TLS switch (FTP or FTPS) turns `current` into: an FTP kind
// follows the switch, keeping which kind of TLS; SFTP stays.
RemoteProtocol withTls(RemoteProtocol current, bool tls);
