/*
 * Decides whether a server certificate or host key is accepted under a job's trust settings, and
 * reduces SHA-256 fingerprints written as hex (with or without colons or spaces) or in OpenSSH's
 * "SHA256:" base64 form to 64 lower-case hex digits, from which both display forms are rebuilt.
 */
#include "model/certificatetrust.h"

#include <QByteArray>
#include <QRegularExpression>

// Order matters: pinOnly ignores system trust, system trust outranks a pin, a pin decides next,
// and only without a usable pin does the unknown-certificate policy apply.
CertificateVerdict judgeCertificate(const CertificateTrust &trust, bool systemTrusted, const QString &sha256)
{
    const QString pinned = normalisedFingerprint(trust.pinnedSha256);
    // An empty or unparsable pin never matches, so pinOnly without one always gives Mismatch.
    const bool matchesPin = !pinned.isEmpty() && pinned == normalisedFingerprint(sha256);
    if (trust.pinOnly)
        return matchesPin ? CertificateVerdict::Pinned : CertificateVerdict::Mismatch;
    if (systemTrusted)
        return CertificateVerdict::SystemTrusted;
    if (!pinned.isEmpty())
        return matchesPin ? CertificateVerdict::Pinned : CertificateVerdict::Mismatch;
    switch (trust.unknown) {
    case UnknownCertificate::TrustOnFirstUse:
        return CertificateVerdict::FirstUse;
    case UnknownCertificate::Refuse:
        return CertificateVerdict::Untrusted;
    case UnknownCertificate::Ask:
        break;
    }
    return CertificateVerdict::NeedsDecision;
}

bool certificateAccepted(CertificateVerdict verdict)
{
    // Mismatch, Untrusted and NeedsDecision are refused.
    return verdict == CertificateVerdict::SystemTrusted || verdict == CertificateVerdict::Pinned
        || verdict == CertificateVerdict::FirstUse;
}

QString normalisedFingerprint(const QString &text)
{
    const QLatin1String openSshPrefix("SHA256:");
    if (text.startsWith(openSshPrefix)) {
        const auto digest = QByteArray::fromBase64Encoding(text.mid(openSshPrefix.size()).trimmed().toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        // Anything that does not decode to exactly 32 bytes yields an empty string.
        return digest && (*digest).size() == 32 ? QString::fromLatin1((*digest).toHex()) : QString();
    }
    static const QRegularExpression separators(QStringLiteral("[:\\s]"));
    static const QRegularExpression sha256Hex(QStringLiteral("^[0-9a-f]{64}$"));
    QString hex = text.toLower();
    // Any result other than 64 hex digits here is rejected as empty.
    hex.remove(separators);
    return sha256Hex.match(hex).hasMatch() ? hex : QString();
}

QString displayedFingerprint(const QString &sha256)
{
    const QString hex = normalisedFingerprint(sha256).toUpper();
    QStringList bytes;
    // An empty input yields no pairs, so the result is "".
    for (int i = 0; i + 1 < hex.size(); i += 2)
        bytes.append(hex.mid(i, 2));
    return bytes.join(QLatin1Char(':'));
}

QString openSshFingerprint(const QString &sha256)
{
    const QString hex = normalisedFingerprint(sha256);
    if (hex.isEmpty())
        return QString();
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(QByteArray::fromHex(hex.toLatin1())
                                     .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}
