#pragma once

#include <QString>

// What to do with a server certificate that neither the system trusts for the
// host name nor matches the fingerprint stored with the job.
enum class UnknownCertificate {
    Ask,             // end before logging in; the user decides and runs again
    TrustOnFirstUse, // take it, and report its fingerprint so it can be stored
    Refuse,          // end before logging in
};

// How a server's certificate is judged, on the control connection before the
// user name and password are sent.
struct CertificateTrust
{
    QString pinnedSha256; // fingerprint stored with the job (64 hex digits); empty: none
    bool pinOnly = false; // only the pinned certificate passes, not even one the system trusts
    UnknownCertificate unknown = UnknownCertificate::Ask;
};

enum class CertificateVerdict {
    SystemTrusted, // valid for the host name by the system's trust store
    Pinned,        // the fingerprint stored with the job
    FirstUse,      // nothing stored yet, taken on first use
    NeedsDecision, // nothing stored yet, the user is to decide
    Mismatch,      // another certificate than the one stored
    Untrusted,     // nothing stored, and unknown certificates are refused
};

CertificateVerdict judgeCertificate(const CertificateTrust &trust, bool systemTrusted, const QString &sha256);

// Whether the verdict lets the login go on.
bool certificateAccepted(CertificateVerdict verdict);

// A fingerprint as stored: 64 lower-case hex digits. Accepts upper case and
// colons or spaces between the bytes, and "SHA256:" with the digest in
// base64 as OpenSSH prints a host key's; anything else gives "".
QString normalisedFingerprint(const QString &text);

// "AB:CD:…", the way certificate viewers show a fingerprint.
QString displayedFingerprint(const QString &sha256);
// "SHA256:" and the digest in base64 without padding, the way ssh-keygen -l
// shows a host key's fingerprint; "" when sha256 is not one.
QString openSshFingerprint(const QString &sha256);
