#include "sftp/sshhostkey.h"

#include "model/certificatetrust.h"

#include <QCoreApplication>

QString SshHostKey::sha256Hex() const
{
    return QString::fromLatin1(digest.toHex());
}

QString SshHostKey::openSshFingerprint() const
{
    return ::openSshFingerprint(sha256Hex());
}

CertificateDetails SshHostKey::details(const QString &host) const
{
    CertificateDetails details;
    details.host = host;
    // What ssh-keygen -l shows: a user compares it with the server's.
    details.subject = QStringLiteral("%1 %2").arg(type, openSshFingerprint());
    details.keyType = type;
    details.sha256 = sha256Hex();
    if (!knownHost)
        details.problems.append(QCoreApplication::translate("SftpRemote", "The host key of %1 is not in ~/.ssh/known_hosts")
                                    .arg(host));
    return details;
}

SshHostKey SshHostKey::of(ssh_session session)
{
    SshHostKey hostKey;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return hostKey;
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        hostKey.digest = QByteArray(reinterpret_cast<const char *>(hash), int(length));
        ssh_clean_pubkey_hash(&hash);
    }
    hostKey.type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    ssh_key_free(key);
    // Only a key listed for this host counts; a changed or missing entry
    // leaves the decision to the fingerprint stored with the job.
    hostKey.knownHost = !hostKey.isNull() && ssh_session_is_known_server(session) == SSH_KNOWN_HOSTS_OK;
    return hostKey;
}
