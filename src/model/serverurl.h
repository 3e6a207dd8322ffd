#pragma once

#include "model/remoteprotocol.h"

#include <QString>

struct MirrorConfig;

// Whether a server address could be read.
enum class ServerUrlOutcome {
    Ok,
    Invalid, // reason says what is wrong
};

// Whether an address written for a job shows the protocol's usual port.
enum class UrlPort {
    WhenUnusual,
    Always,
};

// Whether an address written for a job names its user.
enum class UrlUser {
    LeftOut,
    Included,
};

// A server address as typed on the command line:
//   ftp://[user[:password]@]host[:port][/path]   plain FTP
//   ftps://...                                   explicit FTPS (AUTH TLS)
// The scheme is read ignoring case. User, password and path are
// percent-decoded (%40 for '@', %20 for a space, %25 for '%'); a raw space,
// '?' or '#', or a control character anywhere (decoded or not) is refused,
// since it would end up in an FTP command line. An IPv6 host is written in
// brackets and kept without them. The user name ends at the last '@' before
// the path, so a raw '@' in a password still reads as meant.
struct ServerUrl
{
    ServerUrlOutcome outcome = ServerUrlOutcome::Invalid;
    QString reason; // empty when Ok

    RemoteProtocol protocol = RemoteProtocol::Ftp; // ftp://, ftps:// (explicit) or sftp://
    QString user;
    QString password;
    // A password was written in the address (perhaps an empty one). Whoever
    // reads it from a command line should warn that other users can see it.
    bool passwordGiven = false;
    QString host;
    quint16 port = 21; // 21 for both schemes when none is written
    // The remote folder, "/" when none is written; trailing slashes dropped.
    QString path = QStringLiteral("/");

    bool isOk() const { return outcome == ServerUrlOutcome::Ok; }

    static ServerUrl parse(const QString &text);

    // The address of a job's remote folder: scheme, host (bracketed when
    // IPv6), ":port" unless 21, and the folder. Never the password. What
    // parse() would refuse or misread ('%', spaces, control characters, '?',
    // '#', and '@' or ':' in the user) is percent-encoded, so parse() gives
    // the same server and folder back; other characters stay readable.
    static QString folderUrl(const MirrorConfig &config, UrlUser user = UrlUser::LeftOut,
                             UrlPort port = UrlPort::WhenUnusual);
    // The folder address without the folder: "ftps://host:2121".
    static QString serverAddress(const MirrorConfig &config, UrlUser user = UrlUser::LeftOut,
                                 UrlPort port = UrlPort::WhenUnusual);
};
