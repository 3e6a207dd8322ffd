#include "model/secretstore.h"

#include "privatesecretservice.h"
#include "unreachablekeyring.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(UnreachableKeyring::Way)

namespace {
const QString kService = QStringLiteral("Skerrypull-test");
} // namespace

// SecretStore against a real GNOME Keyring on a private session bus, and on
// machines where no keyring answers.
class TestSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void writeReplacesTheSecret();
    void missingEntry();
    void servicesAreSeparate();
    void lockedKeyringRefusesAndKeepsEntries();
    void noKeyring_data();
    void noKeyring();

private:
    std::unique_ptr<PrivateSecretService> m_keyring;
};

void TestSecretStore::initTestCase()
{
    m_keyring = std::make_unique<PrivateSecretService>();
    QVERIFY2(m_keyring->isValid(), qPrintable(m_keyring->errorString()));
}

void TestSecretStore::cleanupTestCase()
{
    m_keyring.reset();
}

void TestSecretStore::roundTrip_data()
{
    QTest::addColumn<QString>("secret");

    QTest::newRow("ascii") << QStringLiteral("secret");
    QTest::newRow("non-ascii") << QStringLiteral("pässwörd €uro 漢字 🙂");
    QTest::newRow("characters that matter to ini files and shells")
        << QStringLiteral("a=b;c,d\\e\"f%g $(x) 'y'");
    QTest::newRow("long") << QString(500, QLatin1Char('k'));
}

void TestSecretStore::roundTrip()
{
    QFETCH(QString, secret);
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);

    SecretStore store(kService);
    QVERIFY(store.isAvailable());
    const SecretStore::Result written = store.write(key, secret);
    QVERIFY2(written.isOk(), qPrintable(written.reason));
    QVERIFY(written.reason.isEmpty());
    // Another program sees the entry where QtKeychain files it.
    QCOMPARE(m_keyring->lookup(kService, key), secret);

    const SecretStore::Result read = store.read(key);
    QVERIFY2(read.isOk(), qPrintable(read.reason));
    QCOMPARE(read.secret, secret);
    // A new object (a later start) finds it too.
    QCOMPARE(SecretStore(kService).read(key).secret, secret);

    const SecretStore::Result removed = store.remove(key);
    QVERIFY2(removed.isOk(), qPrintable(removed.reason));
    QCOMPARE(m_keyring->lookup(kService, key), QString());
    QCOMPARE(store.read(key).outcome, SecretStore::Outcome::NotFound);
}

void TestSecretStore::writeReplacesTheSecret()
{
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretStore store(kService);
    QVERIFY(store.write(key, QStringLiteral("first")).isOk());
    QVERIFY(store.write(key, QStringLiteral("second")).isOk());
    QCOMPARE(store.read(key).secret, QStringLiteral("second"));
    QCOMPARE(m_keyring->lookup(kService, key), QStringLiteral("second"));
    QVERIFY(store.remove(key).isOk());
}

void TestSecretStore::missingEntry()
{
    SecretStore store(kService);
    const SecretStore::Result read = store.read(QStringLiteral("no-such-key"));
    QCOMPARE(read.outcome, SecretStore::Outcome::NotFound);
    QVERIFY(read.secret.isEmpty());
    QVERIFY(!read.reason.isEmpty());
    // Nothing to remove is no failure.
    const SecretStore::Result removed = store.remove(QStringLiteral("no-such-key"));
    QVERIFY2(removed.isOk(), qPrintable(removed.reason));
}

void TestSecretStore::servicesAreSeparate()
{
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretStore ours(kService);
    SecretStore other(QStringLiteral("Some other program"));
    QVERIFY(ours.write(key, QStringLiteral("ours")).isOk());
    QCOMPARE(other.read(key).outcome, SecretStore::Outcome::NotFound);
    QVERIFY(other.remove(key).isOk());
    QCOMPARE(ours.read(key).secret, QStringLiteral("ours"));
    QVERIFY(ours.remove(key).isOk());
}

void TestSecretStore::lockedKeyringRefusesAndKeepsEntries()
{
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(SecretStore(kService).write(key, QStringLiteral("kept")).isOk());

    QString problem;
    QVERIFY2(m_keyring->lockKeyring(&problem), qPrintable(problem));
    {
        SecretStore store(kService);
        const SecretStore::Result read = store.read(key);
        QCOMPARE(read.outcome, SecretStore::Outcome::Refused);
        QVERIFY(read.secret.isEmpty());
        QVERIFY2(read.reason.contains(QLatin1String("locked")), qPrintable(read.reason));
        QCOMPARE(store.write(key, QStringLiteral("replaced")).outcome, SecretStore::Outcome::Refused);
        QCOMPARE(store.remove(key).outcome, SecretStore::Outcome::Refused);
    }
    QVERIFY2(m_keyring->unlockKeyring(&problem), qPrintable(problem));

    SecretStore store(kService);
    QCOMPARE(store.read(key).secret, QStringLiteral("kept"));
    QVERIFY(store.remove(key).isOk());
}

void TestSecretStore::noKeyring_data()
{
    QTest::addColumn<UnreachableKeyring::Way>("way");

    QTest::newRow("no session bus address") << UnreachableKeyring::Way::NoBusAddress;
    QTest::newRow("no bus at the address") << UnreachableKeyring::Way::NothingListens;
    QTest::newRow("a bus without a keyring") << UnreachableKeyring::Way::BusWithoutKeyring;
}

void TestSecretStore::noKeyring()
{
    QFETCH(UnreachableKeyring::Way, way);
    UnreachableKeyring unreachable(way);
    QVERIFY2(unreachable.isValid(), qPrintable(unreachable.errorString()));

    // A time-out far beyond the test's patience: the answer must come from
    // the bus, not from waiting.
    constexpr int kPatienceMs = 60000;
    SecretStore store(kService, 10 * kPatienceMs);
    QElapsedTimer clock;
    clock.start();
    const SecretStore::Result availability = store.availability();
    QCOMPARE(availability.outcome, SecretStore::Outcome::NoService);
    QVERIFY(!availability.reason.isEmpty());
    QVERIFY(!store.isAvailable());
    for (const SecretStore::Result &result :
         {store.read(QStringLiteral("k")), store.write(QStringLiteral("k"), QStringLiteral("s")),
          store.remove(QStringLiteral("k"))}) {
        QCOMPARE(result.outcome, SecretStore::Outcome::NoService);
        QCOMPARE(result.reason, availability.reason);
    }
    QVERIFY(clock.elapsed() < kPatienceMs);
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
