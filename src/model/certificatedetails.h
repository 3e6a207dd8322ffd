#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What the user is shown of a server certificate before trusting it.
struct CertificateDetails
{
    QString host; // the host name the job connects to
    QString subject;
    QString issuer;
    QDateTime notBefore;
    QDateTime notAfter;
    QString sha256;       // 64 lower-case hex digits
    QStringList problems; // why the system does not trust it, one reason each
    QString keyType;      // an SSH server's host key: its type ("ssh-ed25519"); empty for a certificate

    bool isNull() const { return sha256.isEmpty(); }
    bool isHostKey() const { return !keyType.isEmpty(); }
};

Q_DECLARE_METATYPE(CertificateDetails)
