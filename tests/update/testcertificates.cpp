/*
 * Builds a throwaway certificate authority and a server certificate by running the openssl tool
 * three times in the target folder: a self-signed CA, then a server key with a signing request,
 * then the CA's signature over that request, using extensions from a file written first. create
 * sets the three path members before anything runs, so they are filled even when it fails.
 * authority() only reads the CA file back, so it yields a certificate only after create has
 * succeeded.
 */
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Merges stdout and stderr so the whole output can go into the error text; a run counts only when
// it ends normally with exit code 0 within 60 seconds.
bool runOpenssl(const QString &folder, const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral(SKERRYPULL_OPENSSL), arguments);
    const bool done = openssl.waitForFinished(60000);
    if (done && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0)
        return true;
    // A process still running after the wait is killed before its output is read into the error.
    if (!done)
        openssl.kill();
    *error = QStringLiteral("openssl %1 failed: %2")
                 .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
    return false;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // True only when the file opens and every byte is written; Truncate drops any earlier
    // contents.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Options shared by both key-making steps: a new P-256 elliptic-curve key, stored without a
// passphrase (-nodes).
const QStringList kNewEcKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

bool TestCertificates::create(const QString &folder, QString *error)
{
    const QDir dir(folder);
    authorityCertificate = dir.filePath(QStringLiteral("ca.pem"));
    serverCertificate = dir.filePath(QStringLiteral("server.pem"));
    serverKey = dir.filePath(QStringLiteral("server.key"));

    // The bare file names resolve against the working directory that runOpenssl sets to folder.
    const QStringList authority =
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")} + kNewEcKey
        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                      QStringLiteral("-out"),    QStringLiteral("ca.pem"),
                      QStringLiteral("-days"),   QStringLiteral("2"),
                      QStringLiteral("-subj"),   QStringLiteral("/CN=Skerrypull test CA"),
                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
    const QStringList request = QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kNewEcKey
                                + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                              QStringLiteral("-out"),    QStringLiteral("server.csr"),
                                              QStringLiteral("-subj"),   QStringLiteral("/CN=127.0.0.1")};
    const QStringList sign = {
        QStringLiteral("x509"),       QStringLiteral("-req"),       QStringLiteral("-in"),
        QStringLiteral("server.csr"), QStringLiteral("-CA"),        QStringLiteral("ca.pem"),
        QStringLiteral("-CAkey"),     QStringLiteral("ca.key"),     QStringLiteral("-CAcreateserial"),
        QStringLiteral("-out"),       QStringLiteral("server.pem"), QStringLiteral("-days"),
        QStringLiteral("2"),          QStringLiteral("-extfile"),   QStringLiteral("server.ext")};
    const QByteArray extensions = "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                  "basicConstraints=critical,CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature\n"
                                  "extendedKeyUsage=serverAuth\n";

    if (!writeFile(dir.filePath(QStringLiteral("server.ext")), extensions)) {
        *error = QStringLiteral("cannot write %1").arg(dir.filePath(QStringLiteral("server.ext")));
        return false;
    }
    // && stops at the first failing step and leaves its error in place; each step needs files that
    // the earlier ones wrote.
    return runOpenssl(folder, authority, error) && runOpenssl(folder, request, error)
           && runOpenssl(folder, sign, error);
}

QList<QSslCertificate> TestCertificates::authority() const
{
    return QSslCertificate::fromPath(authorityCertificate, QSsl::Pem);
}
