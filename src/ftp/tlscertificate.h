#pragma once

#include "model/certificatedetails.h"

#include <QList>
#include <QString>

class QSslCertificate;
class QSslError;

// What the user is shown of a certificate a TLS server presented to `host`,
// with why the system does not trust it.
CertificateDetails certificateDetailsOf(const QSslCertificate &certificate, const QString &host,
                                        const QList<QSslError> &errors);

// The certificate's SHA-256 fingerprint as 64 lower-case hex digits.
QString certificateSha256(const QSslCertificate &certificate);
