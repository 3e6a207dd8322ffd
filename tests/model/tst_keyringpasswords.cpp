#include "model/appsettings.h"

#include "isolatedsettings.h"
#include "privatesecretservice.h"
#include "unreachablekeyring.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

// Lets the data table carry the enum that picks how the keyring is made unreachable.
Q_DECLARE_METATYPE(UnreachableKeyring::Way)

namespace {

// Every keyring entry the tests look up is under this service, keyed by the job id.
const QString kService = QStringLiteral("Skerrypull");

// Gives an empty array when the file cannot be opened, which fileHoldsNoTraceOf turns into false.
QByteArray readRawFile(const IsolatedSettings &isolated)
{
    QFile file(isolated.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeRawFile(const IsolatedSettings &isolated, const QByteArray &contents)
{
    // Makes the parent directory first, because this file is written before any AppSettings save
    // has created it.
    QDir().mkpath(QFileInfo(isolated.filePath()).absolutePath());
    QFile file(isolated.filePath());
    // True only if the open succeeds and every byte is written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

MirrorJob jobWithPassword(const QString &name, const QString &password)
{
    MirrorJob job;
    // A fresh id per job is the keyring key, so jobs from different tests or rows never share an
    // entry.
    job.id = newJobId();
    job.name = name;
    job.config.host = QStringLiteral("ftp.example.com");
    job.config.localDir = QStringLiteral("/tmp/mirror-") + name;
    job.config.password = password;
    return job;
}

// Until the keyring has answered every request of the object.
bool settle(const AppSettings &settings)
{
    // Processes events while waiting so keyring replies can arrive; gives false after 20000 ms,
    // which callers check with QVERIFY.
    return QTest::qWaitFor([&settings] { return !settings.keyringBusy(); }, 20000);
}

// The settle result is ignored here, so a timeout shows up later as a missing or pending password
// in the caller's checks.
AppSettings loaded()
{
    AppSettings settings;
    settings.load();
    settle(settings);
    return settings;
}

// Neither the password nor its obfuscated form is anywhere in the file.
bool fileHoldsNoTraceOf(const IsolatedSettings &isolated, const QString &password)
{
    // An empty or unreadable file gives false, so the check cannot pass just because nothing was
    // saved.
    const QByteArray raw = readRawFile(isolated);
    return !raw.isEmpty() && !raw.contains(password.toUtf8())
           && !raw.contains(AppSettings::obfuscatePassword(password).toLatin1());
}

} // namespace

// AppSettings with a real GNOME Keyring on a private session bus, and where
// no keyring answers.
class TestKeyringPasswords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void passwordGoesToTheKeyring_data();
    void passwordGoesToTheKeyring();
    void renamedJobKeepsItsPassword();
    void newPasswordReachesTheFileOnceTheKeyringTookIt();
    void loadedJobWaitsForItsPassword();
    void obfuscatedPasswordMovesIntoTheKeyring();
    void withoutKeyringPasswordsStayInTheFile_data();
    void withoutKeyringPasswordsStayInTheFile();
    void lockedKeyringKeepsThePassword();
    void lockedKeyringKeepsNewPasswordsInTheFile();
    void removedJobLosesItsEntry_data();
    void removedJobLosesItsEntry();
    void clearedPasswordLosesItsEntry();
    void turningSavePasswordsOffRemovesEntries();

private:
    // A plain pointer only; initTestCase hands ownership to stopAtApplicationEnd.
    PrivateSecretService *m_keyring = nullptr; // lives until the application object ends
};

void TestKeyringPasswords::initTestCase()
{
    // If the private service cannot start, QVERIFY2 fails initTestCase with its errorString, and
    // the tests do not run.
    auto keyring = std::make_unique<PrivateSecretService>();
    QVERIFY2(keyring->isValid(), qPrintable(keyring->errorString()));
    m_keyring = keyring.get();
    PrivateSecretService::stopAtApplicationEnd(std::move(keyring));
}

// A test that failed while the keyring was locked leaves no lock behind.
void TestKeyringPasswords::init()
{
    QString problem;
    // Without this, a test that fails between lockKeyring and unlockKeyring would leave every
    // later test facing a locked keyring.
    QVERIFY2(m_keyring->unlockKeyring(&problem), qPrintable(problem));
}

void TestKeyringPasswords::passwordGoesToTheKeyring_data()
{
    QTest::addColumn<QString>("password");

    QTest::newRow("ascii") << QStringLiteral("secret-in-keyring");
    QTest::newRow("non-ascii") << QStringLiteral("pässwörd €uro 漢字 🙂");
    // Equals signs, semicolons, commas, backslashes, quotes and percent signs must not reach the
    // file in any form either.
    QTest::newRow("characters that matter to ini files") << QStringLiteral("a=b;c,d\\e\"f%g");
}

void TestKeyringPasswords::passwordGoesToTheKeyring()
{
    QFETCH(QString, password);
    IsolatedSettings isolated;
    AppSettings settings;
    const MirrorJob job = jobWithPassword(QStringLiteral("Photos"), password);
    settings.jobs = {job};
    settings.save();
    QVERIFY(settle(settings));

    QCOMPARE(settings.passwordStorage(), AppSettings::PasswordStorage::Keyring);
    QVERIFY(!settings.passwordsObfuscatedInFile());
    QVERIFY(settings.takeWarnings().isEmpty());
    QVERIFY(fileHoldsNoTraceOf(isolated, password));
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // QSettings numbers array entries from 1, so the only job sits under jobs/1; the flag is set
    // and the password key is empty.
    QCOMPARE(store.value(QStringLiteral("jobs/1/passwordInKeyring")).toBool(), true);
    QCOMPARE(store.value(QStringLiteral("jobs/1/password")).toString(), QString());
    // The entry is keyed by the job's id, not its name.
    QCOMPARE(m_keyring->lookup(kService, job.id), password);

    // A separate object must get the password back from the keyring, with no passwordProblem and a
    // job that validates.
    AppSettings restored = loaded();
    QCOMPARE(restored.passwordStorage(), AppSettings::PasswordStorage::Keyring);
    QCOMPARE(restored.jobs.first().config.password, password);
    QVERIFY(restored.jobs.first().passwordProblem.isEmpty());
    QVERIFY(validateJob(restored.jobs.first()));
    QVERIFY(restored.takeWarnings().isEmpty());
}

void TestKeyringPasswords::renamedJobKeepsItsPassword()
{
    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs = {jobWithPassword(QStringLiteral("Before"), QStringLiteral("kept-over-rename"))};
    settings.save();
    QVERIFY(settle(settings));

    // Loaded, so the job keeps its id; since the id keys the entry, the rename leaves the password
    // reachable.
    AppSettings renamed = loaded();
    renamed.jobs.first().name = QStringLiteral("After");
    renamed.save();
    QVERIFY(settle(renamed));

    const AppSettings restored = loaded();
    QCOMPARE(restored.jobs.first().name, QStringLiteral("After"));
    QCOMPARE(restored.jobs.first().config.password, QStringLiteral("kept-over-rename"));
    QCOMPARE(m_keyring->lookup(kService, restored.jobs.first().id), QStringLiteral("kept-over-rename"));
}

// Nothing waits for the keyring: a new password is the job's at once, the
// file keeps saying where the old one is until the keyring has taken the
// new one, and then says so with a save of its own.
void TestKeyringPasswords::newPasswordReachesTheFileOnceTheKeyringTookIt()
{
    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs = {jobWithPassword(QStringLiteral("Kept"), QStringLiteral("first-secret"))};
    settings.save();
    QVERIFY(settle(settings));
    const QString id = settings.jobs.first().id;
    // Read after the first save so it can be compared once the changed password has reached the
    // keyring.
    const QString firstStamp = QSettings(isolated.filePath(), QSettings::IniFormat)
                                   .value(QStringLiteral("jobs/1/passwordStamp"))
                                   .toString();
    QVERIFY(!firstStamp.isEmpty());

    settings.jobs.first().config.password = QStringLiteral("changed-secret");
    settings.save();
    // Checked before settle: save does not wait for the keyring before the job holds the new
    // password.
    QCOMPARE(settings.jobs.first().config.password, QStringLiteral("changed-secret"));
    QVERIFY(settle(settings));
    QCOMPARE(m_keyring->lookup(kService, id), QStringLiteral("changed-secret"));
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    QVERIFY(store.value(QStringLiteral("jobs/1/passwordInKeyring")).toBool());
    // The other programs sharing the file learn that the keyring holds a new one.
    QVERIFY(store.value(QStringLiteral("jobs/1/passwordStamp")).toString() != firstStamp);
    QVERIFY(fileHoldsNoTraceOf(isolated, QStringLiteral("changed-secret")));
    QCOMPARE(loaded().jobs.first().config.password, QStringLiteral("changed-secret"));
}

// A program that loads the file while the keyring is slow has the job wait
// for its password, never run with none.
void TestKeyringPasswords::loadedJobWaitsForItsPassword()
{
    IsolatedSettings isolated;
    AppSettings first;
    first.jobs = {jobWithPassword(QStringLiteral("Slow"), QStringLiteral("on-its-way"))};
    first.save();
    QVERIFY(settle(first));

    AppSettings settings;
    settings.load();
    // Loaded without settle, so the keyring has not answered yet: the job is marked pending and
    // has an empty password.
    QVERIFY(settings.jobs.first().passwordPending);
    QVERIFY(settings.jobs.first().config.password.isEmpty());
    // A save meanwhile keeps the keyring entry and the file's word for it.
    settings.save();
    QVERIFY(settle(settings));
    // Once settled, the pending flag is cleared and the password from the keyring is filled in.
    QVERIFY(!settings.jobs.first().passwordPending);
    QCOMPARE(settings.jobs.first().config.password, QStringLiteral("on-its-way"));
    QCOMPARE(m_keyring->lookup(kService, settings.jobs.first().id), QStringLiteral("on-its-way"));
    QVERIFY(QSettings(isolated.filePath(), QSettings::IniFormat)
                .value(QStringLiteral("jobs/1/passwordInKeyring"))
                .toBool());
}

void TestKeyringPasswords::obfuscatedPasswordMovesIntoTheKeyring()
{
    IsolatedSettings isolated;
    const QString id = newJobId();
    const QString password = QStringLiteral("moving-into-the-keyring");
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\name=Old\n1\\host=h\n1\\id=" + id.toLatin1() + "\n1\\password="
                                       + AppSettings::obfuscatePassword(password).toLatin1() + "\nsize=1\n"));

    AppSettings settings = loaded();
    QCOMPARE(settings.jobs.first().config.password, password);
    // Loading alone does not move the password; the keyring stays empty until the save below.
    QCOMPARE(m_keyring->lookup(kService, id), QString());

    settings.save();

    QVERIFY(settle(settings));
    QCOMPARE(m_keyring->lookup(kService, id), password);
    QVERIFY(fileHoldsNoTraceOf(isolated, password));
    QCOMPARE(loaded().jobs.first().config.password, password);
}

void TestKeyringPasswords::withoutKeyringPasswordsStayInTheFile_data()
{
    QTest::addColumn<UnreachableKeyring::Way>("way");

    QTest::newRow("no session bus address") << UnreachableKeyring::Way::NoBusAddress;
    QTest::newRow("no bus at the address") << UnreachableKeyring::Way::NothingListens;
    QTest::newRow("a bus without a keyring") << UnreachableKeyring::Way::BusWithoutKeyring;
}

void TestKeyringPasswords::withoutKeyringPasswordsStayInTheFile()
{
    QFETCH(UnreachableKeyring::Way, way);
    IsolatedSettings isolated;
    UnreachableKeyring unreachable(way);
    // If the unreachable setup cannot be made, the row fails with its errorString before anything
    // is saved.
    QVERIFY2(unreachable.isValid(), qPrintable(unreachable.errorString()));

    const QString password = QStringLiteral("stays-obfuscated");
    AppSettings settings;
    const MirrorJob job = jobWithPassword(QStringLiteral("Offline"), password);
    settings.jobs = {job};
    settings.save();
    QVERIFY(settle(settings));

    QCOMPARE(settings.passwordStorage(), AppSettings::PasswordStorage::SettingsFile);
    QVERIFY(settings.passwordsObfuscatedInFile());
    // No keyring is the normal case of such a machine, not worth a warning per save.
    QVERIFY(settings.takeWarnings().isEmpty());
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("jobs/1/password")).toString(),
             AppSettings::obfuscatePassword(password));
    // The flag key is absent, not merely false.
    QVERIFY(!store.contains(QStringLiteral("jobs/1/passwordInKeyring")));

    AppSettings restored = loaded();
    QVERIFY(restored.passwordsObfuscatedInFile());
    QCOMPARE(restored.jobs.first().config.password, password);
    QVERIFY(restored.jobs.first().passwordProblem.isEmpty());
    // The shared private keyring must get no entry while it is unreachable to AppSettings.
    QCOMPARE(m_keyring->lookup(kService, job.id), QString());
}

void TestKeyringPasswords::lockedKeyringKeepsThePassword()
{
    IsolatedSettings isolated;
    AppSettings settings;
    const MirrorJob job = jobWithPassword(QStringLiteral("Locked out"), QStringLiteral("behind-the-lock"));
    settings.jobs = {job};
    settings.save();
    QVERIFY(settle(settings));

    QString problem;
    // Locked only after the save, so the entry exists but cannot be read by the load below.
    QVERIFY2(m_keyring->lockKeyring(&problem), qPrintable(problem));
    AppSettings locked = loaded();
    const MirrorJob &loadedJob = locked.jobs.first();
    QVERIFY(loadedJob.config.password.isEmpty());
    // The password stays empty, and passwordProblem mentions the lock, so the failure is reported
    // rather than treated as no password.
    QVERIFY2(loadedJob.passwordProblem.contains(QLatin1String("locked")),
             qPrintable(loadedJob.passwordProblem));
    QString message;
    // validateJob fails and builds the exact message below, quoting the job name, the
    // passwordProblem text and the command-line options.
    QVERIFY(!validateJob(loadedJob, &message));
    QCOMPARE(message, QStringLiteral("'Locked out': the password could not be read from the keyring (%1); give it "
                                     "one with `skerrypull-cli job edit 'Locked out' --ask-password`, "
                                     "`--password-file FILE` or `--password-command CMD`.")
                          .arg(loadedJob.passwordProblem));
    const QStringList warnings = locked.takeWarnings();
    // One warning for the one job whose password could not be read.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("Locked out")), qPrintable(warnings.first()));

    // A save in between, as after any change, neither writes an empty
    // password over the entry nor removes it.
    locked.jobs.first().config.remoteDir = QStringLiteral("/changed while locked");
    locked.save();
    QVERIFY(settle(locked));
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // The flag stays set and the password key empty, so the locked entry is still the one the file
    // points to.
    QCOMPARE(store.value(QStringLiteral("jobs/1/passwordInKeyring")).toBool(), true);
    QCOMPARE(store.value(QStringLiteral("jobs/1/password")).toString(), QString());

    QVERIFY2(m_keyring->unlockKeyring(&problem), qPrintable(problem));
    // Unlocking shows the entry survived the save made while locked.
    QCOMPARE(m_keyring->lookup(kService, job.id), QStringLiteral("behind-the-lock"));
    const AppSettings unlocked = loaded();
    QCOMPARE(unlocked.jobs.first().config.password, QStringLiteral("behind-the-lock"));
    // The change saved while locked is kept alongside the recovered password.
    QCOMPARE(unlocked.jobs.first().config.remoteDir, QStringLiteral("/changed while locked"));
    QVERIFY(validateJob(unlocked.jobs.first()));
}

void TestKeyringPasswords::lockedKeyringKeepsNewPasswordsInTheFile()
{
    IsolatedSettings isolated;
    QString problem;
    // Locked before any save, so the new password cannot go into the keyring.
    QVERIFY2(m_keyring->lockKeyring(&problem), qPrintable(problem));
    AppSettings settings;
    const QString password = QStringLiteral("typed-while-locked");
    settings.jobs = {jobWithPassword(QStringLiteral("New"), password)};
    settings.save();
    QVERIFY(settle(settings));
    const QStringList warnings = settings.takeWarnings();
    // Unlocked at once, before the checks below, so a failing check does not leave the keyring
    // locked.
    QVERIFY2(m_keyring->unlockKeyring(&problem), qPrintable(problem));

    QVERIFY(settings.passwordsObfuscatedInFile());
    QCOMPARE(warnings.size(), 1);
    // One warning, naming the job in quotes.
    QVERIFY2(warnings.first().contains(QLatin1String("'New'")), qPrintable(warnings.first()));
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("jobs/1/password")).toString(),
             AppSettings::obfuscatePassword(password));
    QVERIFY(!store.contains(QStringLiteral("jobs/1/passwordInKeyring")));

    // Unlocked again, the next save moves it.
    AppSettings restored = loaded();
    QCOMPARE(restored.jobs.first().config.password, password);
    // With the keyring unlocked, this save moves the password out of the file and into the
    // keyring.
    restored.save();
    QVERIFY(settle(restored));
    QVERIFY(fileHoldsNoTraceOf(isolated, password));
    QCOMPARE(m_keyring->lookup(kService, restored.jobs.first().id), password);
}

void TestKeyringPasswords::removedJobLosesItsEntry_data()
{
    QTest::addColumn<bool>("sameObject");

    // true copies the object that saved both jobs; false uses a fresh object that never saw the
    // removed job but must still delete its entry.
    QTest::newRow("removed from the loaded list") << true;
    // The list last saved decides, not what this object happened to load.
    QTest::newRow("a new list saved by a new object") << false;
}

void TestKeyringPasswords::removedJobLosesItsEntry()
{
    QFETCH(bool, sameObject);
    IsolatedSettings isolated;
    AppSettings settings;
    const MirrorJob kept = jobWithPassword(QStringLiteral("Kept"), QStringLiteral("kept-password"));
    const MirrorJob removed = jobWithPassword(QStringLiteral("Removed"), QStringLiteral("removed-password"));
    settings.jobs = {kept, removed};
    settings.save();
    QVERIFY(settle(settings));
    QCOMPARE(m_keyring->lookup(kService, removed.id), QStringLiteral("removed-password"));

    AppSettings next;
    if (sameObject)
        next = settings;
    next.jobs = {kept};
    next.save();
    QVERIFY(settle(next));

    // The dropped job's entry is gone, while the kept job's entry is untouched.
    QCOMPARE(m_keyring->lookup(kService, removed.id), QString());
    QCOMPARE(m_keyring->lookup(kService, kept.id), QStringLiteral("kept-password"));
    // Removing an entry produces no warning.
    QVERIFY(next.takeWarnings().isEmpty());
    QCOMPARE(loaded().jobs.first().config.password, QStringLiteral("kept-password"));
}

void TestKeyringPasswords::clearedPasswordLosesItsEntry()
{
    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs = {jobWithPassword(QStringLiteral("Anonymous later"), QStringLiteral("soon-gone"))};
    settings.save();
    QVERIFY(settle(settings));
    const QString id = settings.jobs.first().id;

    settings.jobs.first().config.password.clear();
    settings.save();
    QVERIFY(settle(settings));
    // An emptied password deletes the keyring entry and drops the flag from the file.
    QCOMPARE(m_keyring->lookup(kService, id), QString());
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    QVERIFY(!store.contains(QStringLiteral("jobs/1/passwordInKeyring")));
    const AppSettings restored = loaded();
    QVERIFY(restored.jobs.first().config.password.isEmpty());
    // Reload gives an empty password with no passwordProblem, so having no password is not
    // reported as a keyring failure.
    QVERIFY(restored.jobs.first().passwordProblem.isEmpty());
}

void TestKeyringPasswords::turningSavePasswordsOffRemovesEntries()
{
    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs = {jobWithPassword(QStringLiteral("One"), QStringLiteral("first-password")),
                     jobWithPassword(QStringLiteral("Two"), QStringLiteral("second-password"))};
    settings.save();
    QVERIFY(settle(settings));

    settings.savePasswords = false;
    settings.save();
    QVERIFY(settle(settings));
    QCOMPARE(settings.passwordStorage(), AppSettings::PasswordStorage::None);
    QVERIFY(!settings.passwordsObfuscatedInFile());
    for (const MirrorJob &job : settings.jobs) {
        QCOMPARE(m_keyring->lookup(kService, job.id), QString());
        // Checked for both jobs: no keyring entry and no trace of the password in the file.
        QVERIFY(fileHoldsNoTraceOf(isolated, job.config.password));
    }
    // The flag name must not appear anywhere in the raw file.
    QVERIFY(!readRawFile(isolated).contains("passwordInKeyring"));
    // The passwords typed in this session stay for it.
    QCOMPARE(settings.jobs.first().config.password, QStringLiteral("first-password"));
}

// Runs without a GUI application object; the moc include supplies the Q_OBJECT code for a class
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestKeyringPasswords)
#include "tst_keyringpasswords.moc"
