#pragma once

#include <QString>
#include <QTemporaryDir>

// Certificates for the test servers, made once per test process with
// openssl, all for the host name "localhost" (not for 127.0.0.1). Nothing
// outside the test process trusts them.
class TestCertificate
{
public:
    enum class Kind {
        SelfSigned,      // the servers' default
        OtherSelfSigned, // another key: a server that changed its certificate
        AuthoritySigned, // signed by a test authority (authorityPath())
    };

    static const TestCertificate &instance() { return of(Kind::SelfSigned); }
    static const TestCertificate &of(Kind kind);

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString certificatePath() const;
    QString keyPath() const;
    // The authority that signed it; for a self-signed one, the certificate itself.
    QString authorityPath() const;
    // SHA-256 fingerprint of the certificate, 64 lower-case hex digits.
    QString sha256() const;

private:
    explicit TestCertificate(Kind kind);
    bool runOpenssl(const QStringList &arguments);
    bool makeSelfSigned();
    bool makeAuthoritySigned();

    QTemporaryDir m_dir;
    Kind m_kind;
    bool m_valid = false;
    QString m_error;
};
