#pragma once

#include <QString>
#include <QTemporaryDir>

// A self-signed certificate for "localhost" and its private key, made with
// the openssl tool when first asked for and kept for the life of the test
// process. Servers read the two PEM files; clients that want to verify it can
// load the certificate as a trusted CA.
class TestCertificate
{
public:
    static const TestCertificate &instance();

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString certificatePath() const;
    QString keyPath() const;

private:
    TestCertificate();

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
};
