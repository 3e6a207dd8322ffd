/*
 * Turns a server's certificate into the details shown to the user: subject and issuer names built
 * from labelled fields, validity dates, a SHA-256 fingerprint and the distinct error texts.
 */
#include "ftp/tlscertificate.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslError>

namespace {

// "CN=…, O=…" from the parts a certificate names; empty parts are left out.
QString distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    // The label order fixes the output order: every CN value comes before any O value, and so on.
    const QList<QPair<QSslCertificate::SubjectInfo, const char *>> parts{
        {QSslCertificate::CommonName, "CN"},
        {QSslCertificate::Organization, "O"},
        {QSslCertificate::OrganizationalUnitName, "OU"},
        {QSslCertificate::LocalityName, "L"},
        {QSslCertificate::StateOrProvinceName, "ST"},
        {QSslCertificate::CountryName, "C"},
    };
    QStringList named;
    for (const auto &[info, label] : parts) {
        const QStringList values = issuer ? certificate.issuerInfo(info) : certificate.subjectInfo(info);
        // A field with several values yields one part per value, e.g. two OU values give "OU=a,
        // OU=b".
        for (const QString &value : values)
            named.append(QStringLiteral("%1=%2").arg(QLatin1String(label), value));
    }
    return named.join(QStringLiteral(", "));
}

} // namespace

QString certificateSha256(const QSslCertificate &certificate)
{
    // A null certificate has no digest: an empty string stands for no fingerprint.
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

CertificateDetails certificateDetailsOf(const QSslCertificate &certificate, const QString &host,
                                        const QList<QSslError> &errors)
{
    CertificateDetails details;
    details.host = host;
    details.subject = distinguishedName(certificate, false);
    details.issuer = distinguishedName(certificate, true);
    details.notBefore = certificate.effectiveDate();
    details.notAfter = certificate.expiryDate();
    details.sha256 = certificateSha256(certificate);
    // Errors with the same text are listed once, in the order first seen.
    for (const QSslError &error : errors) {
        if (!details.problems.contains(error.errorString()))
            details.problems.append(error.errorString());
    }
    return details;
}
