#include "model/keyringpasswords.h"

#include "privatesecretservice.h"
#include "unreachablekeyring.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(UnreachableKeyring::Way)

namespace {

using Operation = KeyringPasswords::Operation;
using Outcome = SecretStore::Outcome;

const QString kService = QStringLiteral("Skerrypull-async-test");
// How long a test waits for anything that should come at once or after a
// short time-out; far above either.
constexpr int kPatienceMs = 20000;
// The time-out of a request to a keyring that does not answer.
constexpr int kShortTimeoutMs = 2000;

QString newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct Answer
{
    quint64 request = 0;
    Operation operation = Operation::Read;
    QString key;
    SecretStore::Result result;
    QThread *thread = nullptr; // where answered() was received
    int pendingThen = -1;      // pending() while it was being received
    qint64 atMs = -1;          // since the Answers began listening
};

// Everything one KeyringPasswords says, in order.
class Answers : public QObject
{
public:
    explicit Answers(KeyringPasswords &keyring)
    {
        m_clock.start();
        connect(&keyring, &KeyringPasswords::answered, this,
                [this, &keyring](quint64 request, Operation operation, const QString &key,
                                 const SecretStore::Result &result) {
                    list.append(Answer{request, operation, key, result, QThread::currentThread(),
                                       keyring.pending(), m_clock.elapsed()});
                });
        connect(&keyring, &KeyringPasswords::idle, this, [this] { idleAfter.append(int(list.size())); });
    }

    // Runs the event loop until `count` answers have come; false when they
    // do not within the patience.
    bool waitFor(int count, int patienceMs = kPatienceMs)
    {
        return QTest::qWaitFor([this, count] { return list.size() >= count; }, patienceMs);
    }

    QList<Answer> list;
    QList<int> idleAfter; // how many answers had come each time idle() was sent

private:
    QElapsedTimer m_clock;
};

// A timer that ticks every 50 ms on the caller's thread, and the largest gap
// between its ticks: anything that holds the caller's thread up shows there.
class CallerTicks : public QObject
{
public:
    CallerTicks()
    {
        m_clock.start();
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_largestGap = qMax(m_largestGap, now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_timer.start();
    }

    qint64 largestGapMs() const { return qMax(m_largestGap, m_clock.elapsed() - m_last); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_largestGap = 0;
    int m_ticks = 0;
};

// A keyring that keeps requests waiting, for the lifetime of the object:
// - Everything: the keyring's daemon is frozen, so the checks made when a
//   batch starts get no answer either;
// - JobsOnly: the checks are answered but the QtKeychain job is not. GLib,
//   which QtKeychain's jobs go through, keeps its connection to the bus it
//   met first for the whole process; with a second keyring's bus named in
//   the environment, the checks reach that one while the jobs still reach
//   the first, which is frozen.
// The destructor thaws the keyring first, whatever happened.
class SilentKeyring
{
public:
    enum class Silence { Everything, JobsOnly };

    SilentKeyring(PrivateSecretService &keyring, Silence silence)
        : m_keyring(keyring)
    {
        if (silence == Silence::JobsOnly && !startSecondKeyring())
            return;
        if (!m_keyring.setFrozen(true))
            m_error = QStringLiteral("the keyring could not be frozen");
    }
    ~SilentKeyring() { thaw(); }
    SilentKeyring(const SilentKeyring &) = delete;
    SilentKeyring &operator=(const SilentKeyring &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    bool thaw() { return m_keyring.setFrozen(false); }

private:
    bool startSecondKeyring()
    {
        // GLib's connection is made by the first job of the process, if none
        // was made before: to the first keyring's bus, still named here.
        KeyringPasswords warmUp(kService);
        Answers answers(warmUp);
        warmUp.read(newKey());
        if (!answers.waitFor(1) || answers.list.first().result.outcome != Outcome::NotFound) {
            m_error = QStringLiteral("the first keyring did not answer a job");
            return false;
        }
        m_checks = std::make_unique<PrivateSecretService>();
        if (!m_checks->isValid())
            m_error = m_checks->errorString();
        return m_checks->isValid();
    }

    PrivateSecretService &m_keyring;
    std::unique_ptr<PrivateSecretService> m_checks;
    QString m_error;
};

} // namespace

Q_DECLARE_METATYPE(SilentKeyring::Silence)

// KeyringPasswords against a real GNOME Keyring on a private session bus,
// where no keyring answers, and where one answers nothing while the caller's
// thread goes on.
class TestKeyringPasswordsAsync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void anotherProgramSeesTheEntries();
    void writeReplacesAndServicesAreSeparate();
    void servedWithoutTheCallersEventLoop();
    void requestAskedWhileAnsweringJoinsTheBatch();
    void objectsOneAfterAnother();
    void objectsSideBySide();
    void lockedKeyringRefusesUntilUnlocked();
    void noKeyring_data();
    void noKeyring();
    void keyringThatAppearsIsUsedByTheNextBatch();
    void silentKeyring_data();
    void silentKeyring();
    void destroyedWhileTheKeyringIsSilent_data();
    void destroyedWhileTheKeyringIsSilent();

private:
    PrivateSecretService *m_keyring = nullptr;
};

// The keyring thread listens to GLib's connection to this keyring's bus
// until the application object ends: the keyring goes only after that.
void TestKeyringPasswordsAsync::initTestCase()
{
    auto keyring = std::make_unique<PrivateSecretService>();
    QVERIFY2(keyring->isValid(), qPrintable(keyring->errorString()));
    m_keyring = keyring.get();
    PrivateSecretService::stopAtApplicationEnd(std::move(keyring));
}

// A test that failed while the keyring was frozen or locked leaves neither
// behind.
void TestKeyringPasswordsAsync::init()
{
    QVERIFY(m_keyring->setFrozen(false));
    QString problem;
    QVERIFY2(m_keyring->unlockKeyring(&problem), qPrintable(problem));
}

void TestKeyringPasswordsAsync::roundTrip_data()
{
    QTest::addColumn<QString>("secret");

    QTest::newRow("ascii") << QStringLiteral("secret");
    QTest::newRow("non-ascii") << QStringLiteral("pässwörd €uro 漢字 🙂");
    QTest::newRow("long") << QString(500, QLatin1Char('k'));
}

// Asked in one go: answered in the order asked, on the caller's thread, with
// the numbers the calls returned, and idle() once, after the last.
void TestKeyringPasswordsAsync::roundTrip()
{
    QFETCH(QString, secret);
    const QString key = newKey();
    KeyringPasswords keyring(kService);
    Answers answers(keyring);

    const QList<quint64> requests = {keyring.write(key, secret), keyring.read(key), keyring.remove(key),
                                     keyring.read(key)};
    QCOMPARE(requests, (QList<quint64>{1, 2, 3, 4}));
    QCOMPARE(keyring.pending(), 4);
    QVERIFY(answers.waitFor(4));

    const QList<Operation> operations = {Operation::Write, Operation::Read, Operation::Remove,
                                         Operation::Read};
    const QList<Outcome> outcomes = {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::NotFound};
    for (int i = 0; i < 4; ++i) {
        const Answer &answer = answers.list.at(i);
        QCOMPARE(answer.request, requests.at(i));
        QCOMPARE(answer.operation, operations.at(i));
        QCOMPARE(answer.key, key);
        QVERIFY2(answer.result.outcome == outcomes.at(i), qPrintable(answer.result.reason));
        QCOMPARE(answer.result.reason.isEmpty(), answer.result.isOk());
        QCOMPARE(answer.thread, QThread::currentThread());
        QCOMPARE(answer.pendingThen, 3 - i);
    }
    QCOMPARE(answers.list.at(1).result.secret, secret);
    QVERIFY(answers.list.at(0).result.secret.isEmpty());
    QVERIFY(answers.list.at(3).result.secret.isEmpty());
    QCOMPARE(answers.idleAfter, QList<int>{4});
    QCOMPARE(keyring.pending(), 0);
    QCOMPARE(m_keyring->lookup(kService, key), QString());
}

// The entries are where QtKeychain files them, and one stored by another
// program is read.
// A second write replaces the secret; another program's entries under the
// same key are its own, and removing what is not there is no failure.
void TestKeyringPasswordsAsync::writeReplacesAndServicesAreSeparate()
{
    const QString key = newKey();
    KeyringPasswords ours(kService);
    KeyringPasswords other(QStringLiteral("Some other program"));
    Answers oursSaid(ours);
    Answers otherSaid(other);

    ours.write(key, QStringLiteral("first"));
    ours.write(key, QStringLiteral("second"));
    QVERIFY(oursSaid.waitFor(2));
    other.read(key);
    other.remove(key);
    QVERIFY(otherSaid.waitFor(2));
    ours.read(key);
    ours.remove(key);
    QVERIFY(oursSaid.waitFor(4));

    QCOMPARE(otherSaid.list.at(0).result.outcome, Outcome::NotFound);
    QVERIFY(!otherSaid.list.at(0).result.reason.isEmpty());
    QVERIFY2(otherSaid.list.at(1).result.isOk(), qPrintable(otherSaid.list.at(1).result.reason));
    QCOMPARE(oursSaid.list.at(2).result.secret, QStringLiteral("second"));
    QVERIFY2(oursSaid.list.at(3).result.isOk(), qPrintable(oursSaid.list.at(3).result.reason));
}

void TestKeyringPasswordsAsync::anotherProgramSeesTheEntries()
{
    const QString written = newKey();
    const QString stored = newKey();
    QVERIFY(m_keyring->store(kService, stored, QStringLiteral("from elsewhere")));
    KeyringPasswords keyring(kService);
    Answers answers(keyring);

    keyring.write(written, QStringLiteral("from here"));
    keyring.read(stored);
    QVERIFY(answers.waitFor(2));
    QVERIFY2(answers.list.at(0).result.isOk(), qPrintable(answers.list.at(0).result.reason));
    QCOMPARE(m_keyring->lookup(kService, written), QStringLiteral("from here"));
    QCOMPARE(answers.list.at(1).result.secret, QStringLiteral("from elsewhere"));

    keyring.remove(written);
    keyring.remove(stored);
    keyring.remove(stored); // nothing left to remove
    QVERIFY(answers.waitFor(5));
    for (int i = 2; i < 5; ++i)
        QVERIFY2(answers.list.at(i).result.isOk(), qPrintable(answers.list.at(i).result.reason));
    QCOMPARE(m_keyring->lookup(kService, written), QString());
    QCOMPARE(m_keyring->lookup(kService, stored), QString());
}

// The caller's thread runs no event loop at all here, only delivers what was
// posted to it: the keyring is asked, and answers, entirely elsewhere.
void TestKeyringPasswordsAsync::servedWithoutTheCallersEventLoop()
{
    const QString key = newKey();
    KeyringPasswords keyring(kService);
    Answers answers(keyring);

    keyring.write(key, QStringLiteral("no loop here"));
    keyring.read(key);
    keyring.remove(key);
    QDeadlineTimer deadline(kPatienceMs);
    while (answers.list.size() < 3 && !deadline.hasExpired()) {
        QThread::msleep(20);
        QCoreApplication::sendPostedEvents();
    }
    QCOMPARE(answers.list.size(), 3);
    QVERIFY2(answers.list.at(0).result.isOk(), qPrintable(answers.list.at(0).result.reason));
    QCOMPARE(answers.list.at(1).result.secret, QStringLiteral("no loop here"));
    QVERIFY2(answers.list.at(2).result.isOk(), qPrintable(answers.list.at(2).result.reason));
}

// A request asked from answered() keeps the object busy: idle() waits for
// its answer too.
void TestKeyringPasswordsAsync::requestAskedWhileAnsweringJoinsTheBatch()
{
    const QString key = newKey();
    KeyringPasswords keyring(kService);
    Answers answers(keyring);
    quint64 askedLater = 0;
    connect(&keyring, &KeyringPasswords::answered, this, [&](quint64 request) {
        if (request == 1)
            askedLater = keyring.remove(key);
    });

    keyring.write(key, QStringLiteral("short-lived"));
    QVERIFY(answers.waitFor(2));
    QCOMPARE(askedLater, quint64(2));
    QCOMPARE(answers.list.at(1).request, askedLater);
    QVERIFY2(answers.list.at(1).result.isOk(), qPrintable(answers.list.at(1).result.reason));
    QCOMPARE(answers.idleAfter, QList<int>{2});
    QCOMPARE(m_keyring->lookup(kService, key), QString());
}

// Each object numbers and answers its own requests, whichever came before.
void TestKeyringPasswordsAsync::objectsOneAfterAnother()
{
    for (int round = 0; round < 3; ++round) {
        const QString key = newKey();
        const QString secret = QStringLiteral("round %1").arg(round);
        KeyringPasswords keyring(kService);
        Answers answers(keyring);
        QCOMPARE(keyring.write(key, secret), quint64(1));
        QCOMPARE(keyring.read(key), quint64(2));
        QCOMPARE(keyring.remove(key), quint64(3));
        QVERIFY2(answers.waitFor(3), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(answers.list.at(1).result.secret, secret);
        QVERIFY(answers.list.at(2).result.isOk());
    }
}

void TestKeyringPasswordsAsync::objectsSideBySide()
{
    const QString key = newKey();
    KeyringPasswords first(kService);
    KeyringPasswords second(kService);
    Answers firstAnswers(first);
    Answers secondAnswers(second);

    first.write(key, QStringLiteral("first"));
    second.read(newKey());
    first.read(key);
    second.read(newKey());
    first.remove(key);
    QVERIFY(firstAnswers.waitFor(3));
    QVERIFY(secondAnswers.waitFor(2));

    QCOMPARE(firstAnswers.list.at(1).request, quint64(2));
    QCOMPARE(firstAnswers.list.at(1).result.secret, QStringLiteral("first"));
    QVERIFY(firstAnswers.list.at(2).result.isOk());
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(secondAnswers.list.at(i).request, quint64(i + 1));
        QCOMPARE(secondAnswers.list.at(i).result.outcome, Outcome::NotFound);
    }
    QCOMPARE(firstAnswers.idleAfter, QList<int>{3});
    QCOMPARE(secondAnswers.idleAfter, QList<int>{2});
}

// The lock is asked when a batch starts: one object sees it come and go.
void TestKeyringPasswordsAsync::lockedKeyringRefusesUntilUnlocked()
{
    const QString key = newKey();
    QVERIFY(m_keyring->store(kService, key, QStringLiteral("kept")));
    KeyringPasswords keyring(kService);
    Answers answers(keyring);

    QString problem;
    QVERIFY2(m_keyring->lockKeyring(&problem), qPrintable(problem));
    keyring.read(key);
    keyring.write(key, QStringLiteral("replaced"));
    keyring.remove(key);
    QVERIFY(answers.waitFor(3));
    for (const Answer &answer : answers.list) {
        QCOMPARE(answer.result.outcome, Outcome::Refused);
        QVERIFY(answer.result.secret.isEmpty());
        QVERIFY2(answer.result.reason.contains(QLatin1String("locked")), qPrintable(answer.result.reason));
    }
    QVERIFY2(m_keyring->unlockKeyring(&problem), qPrintable(problem));

    keyring.read(key);
    keyring.remove(key);
    QVERIFY(answers.waitFor(5));
    QCOMPARE(answers.list.at(3).result.secret, QStringLiteral("kept"));
    QVERIFY(answers.list.at(4).result.isOk());
}

void TestKeyringPasswordsAsync::noKeyring_data()
{
    QTest::addColumn<UnreachableKeyring::Way>("way");

    QTest::newRow("no session bus address") << UnreachableKeyring::Way::NoBusAddress;
    QTest::newRow("no bus at the address") << UnreachableKeyring::Way::NothingListens;
    QTest::newRow("a bus without a keyring") << UnreachableKeyring::Way::BusWithoutKeyring;
}

void TestKeyringPasswordsAsync::noKeyring()
{
    QFETCH(UnreachableKeyring::Way, way);
    UnreachableKeyring unreachable(way);
    QVERIFY2(unreachable.isValid(), qPrintable(unreachable.errorString()));

    // A time-out far beyond the test's patience: the answers must come from
    // the bus, not from waiting.
    KeyringPasswords keyring(kService, 10 * kPatienceMs);
    Answers answers(keyring);
    QElapsedTimer clock;
    clock.start();
    keyring.read(QStringLiteral("k"));
    keyring.write(QStringLiteral("k"), QStringLiteral("s"));
    keyring.remove(QStringLiteral("k"));
    QVERIFY(answers.waitFor(3));
    QVERIFY(clock.elapsed() < kPatienceMs);

    const QString reason = answers.list.first().result.reason;
    QVERIFY(!reason.isEmpty());
    for (const Answer &answer : answers.list) {
        QCOMPARE(answer.result.outcome, Outcome::NoService);
        QCOMPARE(answer.result.reason, reason);
    }
    QCOMPARE(answers.idleAfter, QList<int>{3});
}

void TestKeyringPasswordsAsync::keyringThatAppearsIsUsedByTheNextBatch()
{
    const QString key = newKey();
    QVERIFY(m_keyring->store(kService, key, QStringLiteral("there all along")));
    KeyringPasswords keyring(kService);
    Answers answers(keyring);
    {
        UnreachableKeyring unreachable(UnreachableKeyring::Way::BusWithoutKeyring);
        QVERIFY2(unreachable.isValid(), qPrintable(unreachable.errorString()));
        keyring.read(key);
        QVERIFY(answers.waitFor(1));
        QCOMPARE(answers.list.at(0).result.outcome, Outcome::NoService);
    }
    keyring.read(key);
    keyring.remove(key);
    QVERIFY(answers.waitFor(3));
    QCOMPARE(answers.list.at(1).result.secret, QStringLiteral("there all along"));
    QVERIFY(answers.list.at(2).result.isOk());
}

void TestKeyringPasswordsAsync::silentKeyring_data()
{
    QTest::addColumn<SilentKeyring::Silence>("silence");

    QTest::newRow("frozen keyring") << SilentKeyring::Silence::Everything;
    QTest::newRow("keyring silent on the job") << SilentKeyring::Silence::JobsOnly;
}

// The caller's thread goes on while the keyring keeps a request waiting; the
// request fails after its time-out, the rest of its batch at once, and a job
// that answers late goes unheard.
void TestKeyringPasswordsAsync::silentKeyring()
{
    QFETCH(SilentKeyring::Silence, silence);
    const QString key = newKey();
    KeyringPasswords keyring(kService, kShortTimeoutMs);
    Answers answers(keyring);
    {
        SilentKeyring silent(*m_keyring, silence);
        QVERIFY2(silent.isValid(), qPrintable(silent.errorString()));
        CallerTicks ticks;
        QElapsedTimer clock;
        clock.start();
        keyring.read(key);
        keyring.write(key, QStringLiteral("never stored"));
        keyring.remove(key);

        QVERIFY(answers.waitFor(1));
        const qint64 firstAnswerMs = clock.elapsed();
        QVERIFY(answers.waitFor(3, 1000));
        QVERIFY2(firstAnswerMs >= kShortTimeoutMs - 100 && firstAnswerMs < kShortTimeoutMs + 3000,
                 qPrintable(QString::number(firstAnswerMs)));
        QVERIFY2(ticks.largestGapMs() < 1000, qPrintable(QString::number(ticks.largestGapMs())));
        QVERIFY(ticks.ticks() >= 10);

        const QString reason = answers.list.first().result.reason;
        QVERIFY2(reason.contains(QLatin1String("no answer within 2 seconds")), qPrintable(reason));
        for (const Answer &answer : answers.list) {
            QCOMPARE(answer.result.outcome, Outcome::Failed);
            QCOMPARE(answer.result.reason, reason);
        }
        QCOMPARE(answers.idleAfter, QList<int>{3});

        QVERIFY(silent.thaw());
        QTest::qWait(500);
        QCOMPARE(answers.list.size(), 3);
    }

    // A new batch, with the keyring answering again.
    keyring.write(key, QStringLiteral("stored after all"));
    keyring.read(key);
    keyring.remove(key);
    QVERIFY(answers.waitFor(6));
    QVERIFY2(answers.list.at(3).result.isOk(), qPrintable(answers.list.at(3).result.reason));
    QCOMPARE(answers.list.at(4).result.secret, QStringLiteral("stored after all"));
    QVERIFY2(answers.list.at(5).result.isOk(), qPrintable(answers.list.at(5).result.reason));
    QCOMPARE(answers.idleAfter, (QList<int>{3, 6}));
}

void TestKeyringPasswordsAsync::destroyedWhileTheKeyringIsSilent_data()
{
    silentKeyring_data();
}

// The destructor does not wait for the keyring, and what it left unanswered
// stays unanswered; the next object is served once the keyring answers again.
void TestKeyringPasswordsAsync::destroyedWhileTheKeyringIsSilent()
{
    QFETCH(SilentKeyring::Silence, silence);
    const QString key = newKey();
    {
        SilentKeyring silent(*m_keyring, silence);
        QVERIFY2(silent.isValid(), qPrintable(silent.errorString()));
        auto keyring = std::make_unique<KeyringPasswords>(kService);
        Answers answers(*keyring);
        keyring->write(key, QStringLiteral("never stored"));
        keyring->read(key);
        // Long enough for the request to be on its way to the keyring.
        QTest::qWait(300);
        QCOMPARE(keyring->pending(), 2);

        QElapsedTimer clock;
        clock.start();
        keyring.reset();
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(silent.thaw());
        QTest::qWait(500);
        QVERIFY(answers.list.isEmpty());
    }

    KeyringPasswords next(kService);
    Answers answers(next);
    next.read(key);
    next.remove(key);
    QVERIFY(answers.waitFor(2));
    // The write may have reached the keyring when it thawed; nothing else did.
    QVERIFY2(answers.list.at(0).result.outcome == Outcome::NotFound
                 || answers.list.at(0).result.secret == QStringLiteral("never stored"),
             qPrintable(answers.list.at(0).result.reason));
    QVERIFY2(answers.list.at(1).result.isOk(), qPrintable(answers.list.at(1).result.reason));
    QCOMPARE(m_keyring->lookup(kService, key), QString());
}

QTEST_GUILESS_MAIN(TestKeyringPasswordsAsync)
#include "tst_keyringpasswords_async.moc"
