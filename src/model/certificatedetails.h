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

    bool isNull() const { return sha256.isEmpty(); }
};

Q_DECLARE_METATYPE(CertificateDetails)
