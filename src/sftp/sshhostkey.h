#pragma once

#include "model/certificatedetails.h"

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

// The host key an SSH server presented, in the forms it is judged and shown
// in. The SHA-256 of the key blob is the same digest OpenSSH prints, so the
// hex form goes where a certificate's fingerprint is stored and the
// "SHA256:" form is what a user compares with ssh-keygen -l.
struct SshHostKey
{
    QString type;      // "ssh-ed25519", "rsa-sha2-512"... as libssh names it
    QByteArray digest; // SHA-256 of the key blob
    // Whether the user's known_hosts (or the system's) lists this key for
    // the host and port.
    bool knownHost = false;

    bool isNull() const { return digest.isEmpty(); }
    // 64 lower-case hex digits.
    QString sha256Hex() const;
    // "SHA256:" and the digest in base64 without padding, as OpenSSH prints it.
    QString openSshFingerprint() const;
    // The details the trust decision shows the user.
    CertificateDetails details(const QString &host) const;

    // The key of a session whose key exchange is done; null when libssh
    // gives none.
    static SshHostKey of(ssh_session session);
};
