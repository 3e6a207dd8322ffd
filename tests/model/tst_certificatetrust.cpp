/*
 * Table-driven tests check how judgeCertificate combines a job's stored SHA-256 pin, its pin-only
 * flag, its policy for unknown certificates and the system's own verdict. They also check that
 * certificateAccepted accepts exactly the SystemTrusted, Pinned and FirstUse verdicts. A second
 * table feeds fingerprints in hex, colon-separated, spaced and OpenSSH base64 spellings to
 * normalisedFingerprint. For each input that parses, it checks that displayedFingerprint and
 * openSshFingerprint give forms that normalise back to the same stored value.
 */
#include "model/certificatetrust.h"

#include <QtTest>

// Registers the enums so that QTest columns and QFETCH can carry them as QVariant values.
Q_DECLARE_METATYPE(UnknownCertificate)
Q_DECLARE_METATYPE(CertificateVerdict)

namespace {
// 64 hex digits, the length of a SHA-256 fingerprint in hex; every judge row presents this one
// certificate.
const QString presented = QStringLiteral("ab").repeated(32);
// Same length but different digits, so as a stored pin it never matches the presented certificate.
const QString another = QStringLiteral("cd").repeated(32);
} // namespace

class TestCertificateTrust : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void fingerprints_data();
    void fingerprints();
};

void TestCertificateTrust::judge_data()
{
    QTest::addColumn<QString>("pinned");
    QTest::addColumn<bool>("pinOnly");
    QTest::addColumn<UnknownCertificate>("unknown");
    QTest::addColumn<bool>("systemTrusted");
    QTest::addColumn<CertificateVerdict>("verdict");

    using U = UnknownCertificate;
    using V = CertificateVerdict;
    // Each row gives, in addColumn order: the stored pin, pinOnly, the unknown policy,
    // systemTrusted and the expected verdict.
    QTest::newRow("system trust, nothing stored") << "" << false << U::Refuse << true << V::SystemTrusted;
    // A certificate the system vouches for passes even when the job stored
    // an earlier one: a renewed certificate from a real authority.
    QTest::newRow("system trust beats an older stored one") << another << false << U::Ask << true << V::SystemTrusted;
    QTest::newRow("stored one presented") << presented << false << U::Refuse << false << V::Pinned;
    // An upper-case pin still matches, so the comparison cannot be a plain string equality on the
    // stored text.
    QTest::newRow("stored in another spelling")
        << presented.toUpper() << false << U::Refuse << false << V::Pinned;
    QTest::newRow("another stored") << another << false << U::TrustOnFirstUse << false << V::Mismatch;
    // "xyz" is not a fingerprint, so the row gets FirstUse from its policy instead of the Mismatch
    // a valid other pin gives.
    QTest::newRow("unreadable stored value counts as none")
        << "xyz" << false << U::TrustOnFirstUse << false << V::FirstUse;
    QTest::newRow("nothing stored: ask") << "" << false << U::Ask << false << V::NeedsDecision;
    QTest::newRow("nothing stored: first use") << "" << false << U::TrustOnFirstUse << false << V::FirstUse;
    QTest::newRow("nothing stored: refuse") << "" << false << U::Refuse << false << V::Untrusted;
    QTest::newRow("pin only: the pinned one") << presented << true << U::Refuse << false << V::Pinned;
    // With pinOnly set, a pin that does not match gives Mismatch even though systemTrusted is
    // true, unlike the second row.
    QTest::newRow("pin only: system trust is not enough") << another << true << U::Refuse << true << V::Mismatch;
}

void TestCertificateTrust::judge()
{
    QFETCH(QString, pinned);
    QFETCH(bool, pinOnly);
    QFETCH(UnknownCertificate, unknown);
    QFETCH(bool, systemTrusted);
    QFETCH(CertificateVerdict, verdict);
    // A fresh CertificateTrust per row, so no field carries over from an earlier row.
    CertificateTrust trust;
    trust.pinnedSha256 = pinned;
    trust.pinOnly = pinOnly;
    trust.unknown = unknown;
    QCOMPARE(judgeCertificate(trust, systemTrusted, presented), verdict);
    // Worked out apart from certificateAccepted, so both functions must agree for every verdict
    // the table produces.
    const bool accepted =
        verdict == CertificateVerdict::SystemTrusted || verdict == CertificateVerdict::Pinned
        || verdict == CertificateVerdict::FirstUse;
    QCOMPARE(certificateAccepted(verdict), accepted);
}

void TestCertificateTrust::fingerprints_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");

    // An empty stored value means the input must be rejected.
    QTest::newRow("as stored") << presented << presented;
    QTest::newRow("upper case with colons")
        << QStringLiteral("AB:").repeated(31) + QStringLiteral("AB") << presented;
    QTest::newRow("spaces") << QStringLiteral("ab ").repeated(32) << presented;
    // Both 63 and 65 digits are rejected, so the length must be exactly 64.
    QTest::newRow("one digit short") << presented.left(63) << "";
    QTest::newRow("one digit long") << presented + QLatin1Char('a') << "";
    QTest::newRow("not hex") << QStringLiteral("zz").repeated(32) << "";
    QTest::newRow("empty") << "" << "";
    // As ssh-keygen -l prints a host key's: base64 without its padding.
    QTest::newRow("OpenSSH form") << QStringLiteral("SHA256:q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s") << presented;
    QTest::newRow("OpenSSH form with padding") << QStringLiteral("SHA256:q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=") << presented;
    // Too short a base64 body to hold a full digest, so it is rejected.
    QTest::newRow("OpenSSH form cut short") << QStringLiteral("SHA256:q6urq6urq6urq6urq6urq6urq6urq6urq6urq6") << "";
    QTest::newRow("OpenSSH form, not base64") << QStringLiteral("SHA256:*******************************************") << "";
}

void TestCertificateTrust::fingerprints()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QCOMPARE(normalisedFingerprint(text), stored);
    // Only accepted inputs have display forms; rejected ones must give empty strings from both
    // formatters.
    if (!stored.isEmpty()) {
        const QString shown = displayedFingerprint(text);
        // 32 two-digit groups and 31 colons make 95 characters, upper case as the prefix check
        // shows.
        QCOMPARE(shown.size(), 95);
        QVERIFY(shown.startsWith(QLatin1String("AB:AB:")));
        // Each formatted form fed back into normalisedFingerprint must give the stored value, so
        // the three forms round-trip.
        QCOMPARE(normalisedFingerprint(shown), stored);
        const QString openSsh = openSshFingerprint(text);
        QCOMPARE(openSsh, QStringLiteral("SHA256:q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s"));
        QCOMPARE(normalisedFingerprint(openSsh), stored);
    } else {
        QVERIFY(displayedFingerprint(text).isEmpty());
        QVERIFY(openSshFingerprint(text).isEmpty());
    }
}

// Runs without a GUI application object; the moc include supplies the Q_OBJECT code for a class
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCertificateTrust)
#include "tst_certificatetrust.moc"
