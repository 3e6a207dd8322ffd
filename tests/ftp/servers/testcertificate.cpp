/*
 * Creates throwaway TLS material for the test servers by running the openssl command-line tool
 * into a private temporary folder. It can make a self-signed certificate with its key, a second
 * self-signed certificate with a key of its own, or a certificate signed by an authority made for
 * the purpose. The static of() builds all three kinds together on its first call and keeps them
 * for the rest of the process. The constructor does not throw: it sets m_valid on success or
 * leaves the reason in m_error, so callers check isValid() and errorString(). Every path is
 * derived from the object's temporary folder, and sha256() reads the finished certificate back
 * through Qt's TLS classes.
 */
#include "testcertificate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>

const TestCertificate &TestCertificate::of(Kind kind)
{
    // Function-local statics are initialised the first time control passes them, so the first call
    // builds all three whatever kind it asks for. That is five openssl runs: one for each
    // self-signed kind and three for the authority-signed one. Later calls only return references,
    // and C++11 makes the first initialisation thread-safe.
    static const TestCertificate selfSigned(Kind::SelfSigned);
    static const TestCertificate other(Kind::OtherSelfSigned);
    static const TestCertificate authoritySigned(Kind::AuthoritySigned);
    switch (kind) {
    case Kind::OtherSelfSigned:
        return other;
    case Kind::AuthoritySigned:
        return authoritySigned;
    // SelfSigned breaks out to the return after the switch, so any other value also gets the
    // self-signed certificate.
    case Kind::SelfSigned:
        break;
    }
    return selfSigned;
}

TestCertificate::TestCertificate(Kind kind)
    : m_kind(kind)
{
    // QTemporaryDir removes its folder when the object is destroyed, which for these statics is at
    // process exit. Without a folder nothing can be written, so the object stays invalid.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a folder for the test certificate");
        return;
    }
    // Readable by the servers' unprivileged processes as well.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::ExeOther);
    // On failure, runOpenssl or makeAuthoritySigned has already stored the reason in m_error, and
    // m_valid stays false.
    if (!(kind == Kind::AuthoritySigned ? makeAuthoritySigned() : makeSelfSigned()))
        return;
    // The key is widened to mode 0644 only once it exists, for the same reason as the folder:
    // server processes running as another user must be able to load it.
    QFile::setPermissions(keyPath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    m_valid = true;
}

bool TestCertificate::runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    // Merged channels let readAll() return openssl's error output along with its normal output
    // when a run fails.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A minute at most. A timeout, a process that never started, a crash or a non-zero exit code
    // all count as failure.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: %1 %2")
                      .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificate::makeSelfSigned()
{
    // One run makes both files: a new 2048-bit RSA key without a passphrase (-nodes), and a
    // certificate valid for two days whose name is localhost in the subject and in a DNS
    // subjectAltName, which host-name checks look at.
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"),
                       QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), certificatePath()});
}

bool TestCertificate::makeAuthoritySigned()
{
    const QString authorityKey = m_dir.filePath(QStringLiteral("ca-key.pem"));
    const QString request = m_dir.filePath(QStringLiteral("request.pem"));
    const QString extensions = m_dir.filePath(QStringLiteral("extensions.cnf"));
    QFile extensionFile(extensions);
    // x509 -req does not copy extensions from the request, so this file gives the signed
    // certificate its host name and marks it as no authority itself.
    if (!extensionFile.open(QIODevice::WriteOnly)
        || extensionFile.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n") < 0) {
        m_error = QStringLiteral("cannot write %1").arg(extensions);
        return false;
    }
    extensionFile.close();
    // Three runs chained with &&, each made only if the one before succeeded. The first makes the
    // authority's own self-signed certificate, the second a key and a signing request for
    // localhost, and the third has the authority sign that request into cert.pem. -CAcreateserial
    // writes a serial-number file into the same folder.
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Skerrypull test authority"),
                       QStringLiteral("-keyout"), authorityKey, QStringLiteral("-out"), authorityPath()})
        && runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), request})
        && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                       QStringLiteral("-CA"), authorityPath(), QStringLiteral("-CAkey"), authorityKey,
                       QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), certificatePath()});
}

QString TestCertificate::certificatePath() const
{
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

QString TestCertificate::keyPath() const
{
    return m_dir.filePath(QStringLiteral("key.pem"));
}

QString TestCertificate::authorityPath() const
{
    // A self-signed certificate is its own authority, so callers can hand authorityPath() to a
    // client's trust store whatever the kind.
    return m_kind == Kind::AuthoritySigned ? m_dir.filePath(QStringLiteral("ca.pem")) : certificatePath();
}

QString TestCertificate::sha256() const
{
    // If the file is missing or holds no parsable certificate, the list is empty and an empty
    // string is returned.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath());
    if (certificates.isEmpty())
        return QString();
    // toHex writes lower-case digits, two for each byte, so the 32-byte SHA-256 digest becomes 64
    // characters.
    return QString::fromLatin1(certificates.first().digest(QCryptographicHash::Sha256).toHex());
}
