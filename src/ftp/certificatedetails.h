#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

class QSslCertificate;
class QSslError;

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

    static CertificateDetails of(const QSslCertificate &certificate, const QString &host,
                                 const QList<QSslError> &errors);
};

Q_DECLARE_METATYPE(CertificateDetails)

// The certificate's SHA-256 fingerprint as 64 lower-case hex digits.
QString certificateSha256(const QSslCertificate &certificate);
