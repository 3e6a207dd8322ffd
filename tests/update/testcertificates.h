#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// A certificate authority made for one test run with openssl, and a server
// certificate it signed for 127.0.0.1 and localhost. Nothing outside the test
// process trusts it.
class TestCertificates
{
public:
    // Writes the files into `folder`; false with a reason when openssl fails.
    bool create(const QString &folder, QString *error);

    QString serverCertificatePath() const { return serverCertificate; }
    QString serverKeyPath() const { return serverKey; }
    QList<QSslCertificate> authority() const;

private:
    QString authorityCertificate;
    QString serverCertificate;
    QString serverKey;
};
