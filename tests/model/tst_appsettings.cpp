/*
 * Tests AppSettings, which keeps jobs and options in an INI file. The tests cover the defaults,
 * round trips of every stored field, reading files written by hand or by earlier formats, how
 * out-of-range numbers are bounded, the stored password form, file permissions, job ids, merging
 * saves from two processes, refusing files that cannot be used, and checking the home folder. Each
 * test first builds an IsolatedSettings and relies on a default AppSettings reading and writing
 * the file at its filePath(). writeRawFile and QSettings put exact bytes or keys in that file, and
 * loaded() and readRawFile read back what a save produced.
 */
#include "model/appsettings.h"

#include "isolatedsettings.h"
#include "jobfixture.h"
#include "scopedenvironmentvariable.h"
#include "scopedumask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QUuid>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes a settings file by hand, the way an earlier version or a user might
// have left it.
bool writeRawFile(const IsolatedSettings &isolated, const QByteArray &contents)
{
    // QFile does not create missing folders, so the parent folder is made first. The result is
    // false when open fails, for example when a folder stands at the path, or when fewer bytes
    // than given were written.
    QDir().mkpath(QFileInfo(isolated.filePath()).absolutePath());
    QFile file(isolated.filePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QByteArray readRawFile(const IsolatedSettings &isolated)
{
    QFile file(isolated.filePath());
    // A file that cannot be opened reads as an empty array, so a contains() check on it finds
    // nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The SettingsLoad that load returns is dropped here. Tests that care about the outcome call load
// themselves.
AppSettings loaded()
{
    AppSettings settings;
    settings.load();
    return settings;
}

// Every stored field of two jobs; the run-time fields are not stored.
} // namespace

// A slot with a _data twin runs once for each row that twin adds, and takes its columns by name
// through QFETCH.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults();
    void jobWithOnlyHost();
    void roundTripOfThreeJobs();
    void optionsRoundTrip();
    void lastResultOfAnEarlierVersion_data();
    void lastResultOfAnEarlierVersion();
    void rulesAsListOrString_data();
    void rulesAsListOrString();
    void olderScheduleKeys_data();
    void olderScheduleKeys();
    void savingRemovesOlderKeysAndKeepsGeometry();
    void shorterListLeavesNoStaleElements();
    void passwordObfuscation_data();
    void passwordObfuscation();
    void passwordFormatIsStable();
    void passwordsNotSaved();
    void timeoutTruncatedToSeconds();
    void corruptValues();
    void numbersOutOfRange_data();
    void numbersOutOfRange();
    void storedModes_data();
    void storedModes();
    void protocols_data();
    void protocols();
    void jobCountBoundedByElements_data();
    void jobCountBoundedByElements();
    void windowGeometryRoundTrip();
    void fileKeptPrivate_data();
    void fileKeptPrivate();
    void savingGoesOnWhenTheFileCannotBeMadePrivate();
    void jobIds_data();
    void jobIds();
    void jobsMadeWithoutIdsGetStableOnes();
    void savesMergeWhatOthersChanged_data();
    void savesMergeWhatOthersChanged();
    void handWrittenJobIsNotDoubledByTwoWriters();
    void unreadableFileIsNotOverwritten();
    void refusedFiles_data();
    void refusedFiles();
    void readableYesAndNo_data();
    void readableYesAndNo();
    void excludesKeepEveryPattern_data();
    void excludesKeepEveryPattern();
    void idsDerivedAtLoadWriteNothing();
    void passwordsWrittenByHand_data();
    void passwordsWrittenByHand();
    void storedPasswordForm_data();
    void storedPasswordForm();
    void passwordSourcesAreStoredAndMerged();
    void homeFolder_data();
    void homeFolder();
};

void TestAppSettings::missingFileGivesDefaults()
{
    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs.append(MirrorJob()); // load replaces the list
    settings.load();

    QVERIFY(settings.jobs.isEmpty());
    QVERIFY(settings.savePasswords);
    QVERIFY(!settings.runOnStart);
    QVERIFY(settings.minimiseToTray);
    QVERIFY(!settings.verbose);
    QVERIFY(settings.checkForUpdates);
    QVERIFY(settings.updateEndpoint.isEmpty());
    QVERIFY(settings.skippedVersion.isEmpty());
    QVERIFY(!settings.lastUpdateCheck.isValid());
}

void TestAppSettings::jobWithOnlyHost()
{
    IsolatedSettings isolated;
    // Job 2 has only a host, so everything else must come from defaults. Its missing name becomes
    // "Job 2", taken from its position in the list.
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\name=First\n2\\host=ftp.example.com\nsize=2\n"));

    const AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 2);
    QCOMPARE(settings.jobs.at(0).name, QStringLiteral("First"));
    const MirrorJob &job = settings.jobs.at(1);
    QCOMPARE(job.name, QStringLiteral("Job 2"));
    QCOMPARE(job.config.host, QStringLiteral("ftp.example.com"));
    QVERIFY(job.enabled);
    QCOMPARE(job.config.port, quint16(21));
    QCOMPARE(job.config.timeoutMs, 30000);
    QCOMPARE(job.config.remoteDir, QStringLiteral("/"));
    QVERIFY(job.config.recursive);
    QVERIFY(job.config.excludes.isEmpty());
    QCOMPARE(job.scheduleMode, ScheduleMode::Interval);
    QCOMPARE(job.intervalMins, 60);
    QCOMPARE(job.rules, QList<ScheduleRule>{ScheduleRule()});
    QVERIFY(!job.storedResult.isValid());
    QVERIFY(job.storedResult.ok);
}

void TestAppSettings::roundTripOfThreeJobs()
{
    IsolatedSettings isolated;

    MirrorJob hourly;
    hourly.name = QStringLiteral("Photos");
    hourly.config.host = QStringLiteral("ftp.example.com");
    hourly.config.user = QStringLiteral("jörg");
    // The password and paths mix non-ASCII text, so the round trip also checks encoding. The raw
    // file must not hold the password in plain text.
    hourly.config.password = QStringLiteral("pässwörd €uro 漢字");
    hourly.config.localDir = QStringLiteral("/home/jörg/Bilder");
    hourly.config.remoteDir = QStringLiteral("/pub/photos");
    // The leading space in " cache*" must survive the save and the load.
    hourly.config.excludes = {QStringLiteral("*.tmp"), QStringLiteral(" cache*")};
    hourly.intervalMins = 90;
    hourly.passwordFile = QStringLiteral("/home/jörg/.ftp password");
    hourly.storedResult.finished = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 15));
    hourly.storedResult.line = QStringLiteral("3 downloaded, 10 up to date");

    MirrorJob atTimes;
    atTimes.name = QStringLiteral("Reports");
    atTimes.enabled = false;
    atTimes.config.host = QStringLiteral("192.0.2.7");
    atTimes.config.port = 2121;
    atTimes.config.protocol = RemoteProtocol::Ftps;
    // The string is 32 copies of "0f", which makes a 64-character hex fingerprint.
    atTimes.config.certificateTrust.pinnedSha256 = QStringLiteral("0f").repeated(32);
    atTimes.config.timeoutMs = 120000;
    atTimes.config.limitKBps = 750;
    atTimes.config.parallelDownloads = 2;
    atTimes.config.localDir = QStringLiteral("/srv/reports");
    atTimes.config.syncMode = SyncMode::FullSync;
    atTimes.config.compareBy = CompareBy::TimeOnly;
    atTimes.config.deleteExtraneous = true;
    atTimes.config.recursive = false;
    atTimes.passwordCommand = QStringLiteral("pass show ftp/reports | head -n 1; echo \"done=1\"");
    atTimes.scheduleMode = ScheduleMode::AtSetTimes;
    // The second rule's masks are 0x7F = 127 and 0x7FFC0 = 524224, with minutes {0, 30}. That rule
    // is written as the string "127:524224:0+30", and the raw-file check below looks for it.
    atTimes.rules = {makeRule(0x1F, 1u << 9, {30}), makeRule(0x7F, 0x7FFC0, {0, 30})};
    atTimes.storedResult.finished = QDateTime(QDate(2026, 11, 30), QTime(23, 59, 59));
    atTimes.storedResult.ok = false;
    atTimes.storedResult.line = QStringLiteral("Connection refused");
    atTimes.storedResult.message =
        QStringLiteral("Cannot connect to ftp.example.com:21 (Connection refused)");

    MirrorJob unusable;
    unusable.name = QStringLiteral("Never");
    unusable.config.host = QStringLiteral("h");
    unusable.config.password = QString();
    unusable.scheduleMode = ScheduleMode::AtSetTimes;
    // The day mask is zero, so this rule can never fire. It must still be stored and read back
    // unchanged.
    unusable.rules = {makeRule(0, 1, {5})};

    AppSettings original;
    original.jobs = {hourly, atTimes, unusable};
    original.save();

    const AppSettings restored = loaded();
    QCOMPARE(restored.jobs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        compareStoredJobFields(restored.jobs.at(i), original.jobs.at(i));
        // A failure recorded inside the helper does not end this loop, so the test checks for it
        // here and then names the job that differs.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("job %1 differs").arg(i)));
        // The unknown-certificate policy is never set on these jobs, so every job must load with
        // the Ask policy.
        QCOMPARE(restored.jobs.at(i).config.certificateTrust.unknown, UnknownCertificate::Ask);
    }

    const QByteArray raw = readRawFile(isolated);
    QVERIFY(!raw.contains("pässwörd"));
    QVERIFY(raw.contains("127:524224:0+30"));
}

void TestAppSettings::lastResultOfAnEarlierVersion_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("good run") << true
                              << QStringLiteral(
                                     "3 NEW \u00B7 10 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 1.5 KB")
                              << QString();
    QTest::newRow("failed run") << false << QStringLiteral("FAILED \u00B7 Login rejected")
                                << QStringLiteral("Login rejected by the server");
    QTest::newRow("failed in another language")
        << false << QStringLiteral("FEHLER \u00B7 Anmeldung abgelehnt")
        << QStringLiteral("Anmeldung abgelehnt");
}

// Versions before the run history kept each job's last result in the file:
// it still loads, goes back as it was read, and leaves once dropped.
void TestAppSettings::lastResultOfAnEarlierVersion()
{
    QFETCH(bool, ok);
    QFETCH(QString, line);
    QFETCH(QString, message);
    IsolatedSettings isolated;
    const QDateTime finished(QDate(2026, 5, 4), QTime(3, 2, 1));
    {
        // The QSettings object is closed at the end of this block, which writes the keys to disk
        // before load() reads them.
        QSettings store(isolated.filePath(), QSettings::IniFormat);
        store.setValue(QStringLiteral("jobs/size"), 2);
        store.setValue(QStringLiteral("jobs/1/name"), QStringLiteral("Ran"));
        // lastRun, lastOk, lastSummary and lastMessage are the older key names. They load into
        // storedResult's finished, ok, line and message.
        store.setValue(QStringLiteral("jobs/1/lastRun"), finished);
        store.setValue(QStringLiteral("jobs/1/lastOk"), ok);
        store.setValue(QStringLiteral("jobs/1/lastSummary"), line);
        store.setValue(QStringLiteral("jobs/1/lastMessage"), message);
        store.setValue(QStringLiteral("jobs/2/name"), QStringLiteral("Never ran"));
    }

    AppSettings settings = loaded();
    const StoredResult &stored = settings.jobs.at(0).storedResult;
    QCOMPARE(stored.finished, finished);
    QCOMPARE(stored.ok, ok);
    QCOMPARE(stored.line, line);
    QCOMPARE(stored.message, message);
    QVERIFY(!settings.jobs.at(1).storedResult.isValid());

    settings.save();
    QCOMPARE(loaded().jobs.at(0).storedResult.line, line);
    QCOMPARE(loaded().jobs.at(0).storedResult.finished, finished);
    // Job 2 never ran, so the save must not invent an empty lastRun for it.
    QVERIFY(!readRawFile(isolated).contains("2\\lastRun"));

    // Once the result is cleared, the save must drop all four older keys from the file.
    settings.jobs[0].storedResult = StoredResult();
    settings.save();
    const QByteArray raw = readRawFile(isolated);
    for (const char *key : {"lastRun", "lastOk", "lastSummary", "lastMessage"})
        QVERIFY2(!raw.contains(key), key);
}

void TestAppSettings::optionsRoundTrip()
{
    IsolatedSettings isolated;
    AppSettings original;
    // Every option is set to something other than its default, so a load that just returns
    // defaults cannot pass.
    original.savePasswords = false;
    original.runOnStart = true;
    original.autoWasOn = true;
    original.minimiseToTray = false;
    original.verbose = true;
    original.checkForUpdates = false;
    original.updateEndpoint = QStringLiteral("https://updates.example.com/check");
    original.skippedVersion = QStringLiteral("1.2.0");
    original.lastUpdateCheck = QDateTime(QDate(2026, 11, 30), QTime(8, 0));
    original.save();

    const AppSettings restored = loaded();
    QCOMPARE(restored.savePasswords, false);
    QCOMPARE(restored.runOnStart, true);
    QCOMPARE(restored.autoWasOn, true);
    QCOMPARE(restored.minimiseToTray, false);
    QCOMPARE(restored.verbose, true);
    QCOMPARE(restored.checkForUpdates, false);
    QCOMPARE(restored.updateEndpoint, original.updateEndpoint);
    QCOMPARE(restored.skippedVersion, original.skippedVersion);
    QCOMPARE(restored.lastUpdateCheck, original.lastUpdateCheck);
}

void TestAppSettings::rulesAsListOrString_data()
{
    QTest::addColumn<QByteArray>("rulesLine");
    QTest::addColumn<QList<ScheduleRule>>("rules");

    // A rule is written as days:hours:minutes, with the masks in decimal. This row has a day mask
    // of 7, an hour mask of 2 and minute 5.
    QTest::newRow("one rule, plain string") << QByteArray("1\\rules=7:2:5")
                                            << QList<ScheduleRule>{makeRule(7, 2, {5})};
    QTest::newRow("one rule, quoted string") << QByteArray("1\\rules=\"7:1:5\"")
                                             << QList<ScheduleRule>{makeRule(7, 1, {5})};
    // The value is quoted, so the ';' between rules stays inside it. Spaces and a trailing ';' are
    // tolerated.
    QTest::newRow("two rules separated by ;") << QByteArray("1\\rules=\"7:2:5; 96:1:0+30;\"")
                                              << QList<ScheduleRule>{makeRule(7, 2, {5}), makeRule(96, 1, {0, 30})};
    // Without quotes the comma makes QSettings read a list. "abc" is not a number, so that rule's
    // day mask reads as 0.
    QTest::newRow("two rules as a list") << QByteArray("1\\rules=7:2:5, abc:1:5")
                                         << QList<ScheduleRule>{makeRule(7, 2, {5}), makeRule(0, 1, {5})};
    // An empty value still yields the one default rule, never an empty list.
    QTest::newRow("empty: default rule") << QByteArray("1\\rules=") << QList<ScheduleRule>{ScheduleRule()};
}

void TestAppSettings::rulesAsListOrString()
{
    QFETCH(QByteArray, rulesLine);
    QFETCH(QList<ScheduleRule>, rules);

    IsolatedSettings isolated;
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\scheduleMode=1\n" + rulesLine + "\nsize=1\n"));
    const AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().scheduleMode, ScheduleMode::AtSetTimes);
    QCOMPARE(settings.jobs.first().rules, rules);
}

void TestAppSettings::olderScheduleKeys_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<QList<ScheduleRule>>("rules");

    const ScheduleMode interval = ScheduleMode::Interval;
    const ScheduleMode atSetTimes = ScheduleMode::AtSetTimes;
    // In the three-key form the minutes are sorted and duplicates dropped. "45, 15, 15" becomes
    // {15, 45}.
    QTest::newRow("three keys, minutes as a list")
        << QByteArray("1\\scheduleMode=1\n1\\days=31\n1\\hours=512\n1\\minutes=45, 15, 15\n") << atSetTimes
        << QList<ScheduleRule>{makeRule(31, 512, {15, 45})};
    // With days and hours missing, every bit is set: 0x7F for the seven days and 0xFFFFFF for the
    // 24 hours.
    QTest::newRow("three keys, one minute as a string")
        << QByteArray("1\\scheduleMode=1\n1\\minutes=\"30\"\n") << atSetTimes
        << QList<ScheduleRule>{makeRule(0x7F, 0xFFFFFF, {30})};
    QTest::newRow("three keys missing: default rule")
        << QByteArray("1\\scheduleMode=0\n") << interval << QList<ScheduleRule>{ScheduleRule()};
    // 255 is cut to 0x7F and 4294967295 to 0xFFFFFF. Minute 99 is out of range and loads as minute
    // 0.
    QTest::newRow("masks cut to their bits")
        << QByteArray("1\\scheduleMode=1\n1\\days=255\n1\\hours=4294967295\n1\\minutes=99\n") << atSetTimes
        << QList<ScheduleRule>{makeRule(0x7F, 0xFFFFFF, {0})};
    // daily=true turns into a set-times rule on every day, with hour bit 6 set and minute 30,
    // which is 06:30.
    QTest::newRow("daily at 06:30") << QByteArray("1\\daily=true\n1\\dailyTime=06:30\n") << atSetTimes
                                    << QList<ScheduleRule>{makeRule(0x7F, 1u << 6, {30})};
    // A daily job with no readable time falls back to 03:00, which is hour bit 3 and minute 0.
    QTest::newRow("daily without a time: 03:00")
        << QByteArray("1\\daily=true\n") << atSetTimes << QList<ScheduleRule>{makeRule(0x7F, 1u << 3, {0})};
    QTest::newRow("daily with an unreadable time: 03:00")
        << QByteArray("1\\daily=true\n1\\dailyTime=late\n") << atSetTimes
        << QList<ScheduleRule>{makeRule(0x7F, 1u << 3, {0})};
    // daily=false leaves the job on an interval, and the time given is ignored.
    QTest::newRow("daily false: interval, default rule") << QByteArray("1\\daily=false\n1\\dailyTime=06:30\n")
                                                         << interval << QList<ScheduleRule>{ScheduleRule()};
}

void TestAppSettings::olderScheduleKeys()
{
    QFETCH(QByteArray, element);
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(QList<ScheduleRule>, rules);

    IsolatedSettings isolated;
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\host=h\n" + element + "size=1\n"));
    const AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().scheduleMode, scheduleMode);
    QCOMPARE(settings.jobs.first().rules, rules);
}

void TestAppSettings::savingRemovesOlderKeysAndKeepsGeometry()
{
    IsolatedSettings isolated;
    // The file holds both the daily keys and the three-key form. The expected rule after the
    // reload is the daily 06:30, so the daily keys win.
    QVERIFY(writeRawFile(isolated, "[General]\ngeometry=@ByteArray(abc)\n\n"
                                   "[jobs]\n1\\host=h\n1\\daily=true\n1\\dailyTime=06:30\n"
                                   "1\\days=3\n1\\hours=4\n1\\minutes=5\nsize=1\n"));
    AppSettings settings = loaded();
    settings.save();

    const QByteArray raw = readRawFile(isolated);
    // Each older key is looked for with its "1\" prefix and "=" around it, so the new rules key
    // cannot match by accident.
    for (const char *key : {"daily", "dailyTime", "days", "hours", "minutes"})
        QVERIFY2(!raw.contains(QByteArray(QByteArray("1\\") + key + '=')), key);
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // geometry sits under [General], which QSettings reads as a top-level key. The job save must
    // keep it.
    QCOMPARE(store.value(QStringLiteral("geometry")).toByteArray(), QByteArray("abc"));

    const AppSettings again = loaded();
    QCOMPARE(again.jobs.first().scheduleMode, ScheduleMode::AtSetTimes);
    QCOMPARE(again.jobs.first().rules, QList<ScheduleRule>{makeRule(0x7F, 1u << 6, {30})});
}

void TestAppSettings::shorterListLeavesNoStaleElements()
{
    IsolatedSettings isolated;
    AppSettings settings;
    for (const char *name : {"One", "Two", "Three"}) {
        MirrorJob job;
        job.name = QLatin1String(name);
        job.config.host = QStringLiteral("host-") + job.name;
        settings.jobs.append(job);
    }
    settings.save();
    QVERIFY(readRawFile(isolated).contains("3\\name=Three"));

    // Removing the middle job leaves two, so the old third element has to be removed from the file
    // rather than left behind.
    settings.jobs.removeAt(1);
    settings.save();

    const QByteArray raw = readRawFile(isolated);
    // No "3\" key may remain, and "Three" is now written as element 2.
    QVERIFY(!raw.contains("3\\"));
    QVERIFY(!raw.contains("Two"));
    const AppSettings restored = loaded();
    QCOMPARE(restored.jobs.size(), 2);
    QCOMPARE(restored.jobs.at(1).name, QStringLiteral("Three"));
}

void TestAppSettings::passwordObfuscation_data()
{
    QTest::addColumn<QString>("password");

    QTest::newRow("ascii") << QStringLiteral("secret");
    QTest::newRow("longer than the key stream") << QStringLiteral("correct horse battery staple 0123456789");
    QTest::newRow("non-ascii") << QStringLiteral("pässwörd €uro 漢字 🙂");
    QTest::newRow("characters that matter to ini files") << QStringLiteral("a=b;c,d\\e\"f%g");
    // An empty password must stay empty in both directions.
    QTest::newRow("empty") << QString();
}

void TestAppSettings::passwordObfuscation()
{
    QFETCH(QString, password);

    const QString stored = AppSettings::obfuscatePassword(password);
    // Only an empty password gives an empty stored form. A non-empty one must never show up
    // verbatim inside it.
    QCOMPARE(stored.isEmpty(), password.isEmpty());
    if (!password.isEmpty())
        QVERIFY(!stored.contains(password));
    QCOMPARE(AppSettings::deobfuscatePassword(stored), password);

    // The same value also goes through a full save and load, not just the two static functions.
    IsolatedSettings isolated;
    AppSettings settings;
    MirrorJob job;
    job.config.password = password;
    settings.jobs = {job};
    settings.save();
    QCOMPARE(loaded().jobs.first().config.password, password);
}

// Files written by one version must be read by the next: pin the format.
void TestAppSettings::passwordFormatIsStable()
{
    // These exact strings pin the stored form, so a change to the encoding fails here first.
    QCOMPARE(AppSettings::obfuscatePassword(QStringLiteral("a")), QStringLiteral("Ow=="));
    QCOMPARE(AppSettings::deobfuscatePassword(QStringLiteral("Ow==")), QStringLiteral("a"));
    // Characters outside the Base64 alphabet are skipped when reading.
    QCOMPARE(AppSettings::deobfuscatePassword(QStringLiteral(" O\nw=*=")), QStringLiteral("a"));
    const QString longer = AppSettings::obfuscatePassword(QStringLiteral("aaaaaaaaaaaaaa"));
    // For a run of fourteen equal characters, decoded byte 13 must equal byte 0 while byte 1
    // differs. A change in how each byte depends on its position breaks this check.
    QCOMPARE(QByteArray::fromBase64(longer.toLatin1()).at(0), QByteArray::fromBase64(longer.toLatin1()).at(13));
    QVERIFY(QByteArray::fromBase64(longer.toLatin1()).at(0) != QByteArray::fromBase64(longer.toLatin1()).at(1));
}

void TestAppSettings::passwordsNotSaved()
{
    IsolatedSettings isolated;
    // savePasswords=false, so the stored password that is present must be ignored at load.
    QVERIFY(writeRawFile(isolated, "[General]\nsavePasswords=false\n\n[jobs]\n1\\host=h\n1\\password=Ow==\nsize=1\n"));

    AppSettings settings = loaded();
    QVERIFY(!settings.savePasswords);
    QVERIFY(settings.jobs.first().config.password.isEmpty());

    settings.jobs.first().config.password = QStringLiteral("typed in this session");
    settings.save();
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // With saving turned off, the save writes no password and clears the one that was there. The
    // password typed in this session stays in memory only.
    QCOMPARE(store.value(QStringLiteral("jobs/1/password")).toString(), QString());
    QVERIFY(!readRawFile(isolated).contains("Ow=="));
    QCOMPARE(settings.jobs.first().config.password, QStringLiteral("typed in this session"));
}

void TestAppSettings::timeoutTruncatedToSeconds()
{
    IsolatedSettings isolated;
    AppSettings settings;
    MirrorJob job;
    // 45500 ms is stored in whole seconds as 45, which loads back as 45000 ms. The half second is
    // lost.
    job.config.timeoutMs = 45500;
    settings.jobs = {job};
    settings.save();

    QSettings store(isolated.filePath(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("jobs/1/timeout")).toInt(), 45);
    QCOMPARE(loaded().jobs.first().config.timeoutMs, 45000);
}

void TestAppSettings::corruptValues()
{
    IsolatedSettings isolated;
    // Words where numbers belong are refused (see refusedFiles); what is
    // left empty or out of range loads as it always did.
    QVERIFY(writeRawFile(isolated, "[General]\nrunOnStart=\n\n"
                                   "[jobs]\n1\\port=\n1\\timeout=\n2\\port=70000\n2\\timeout=99999999999\n"
                                   "3\\timeout=-5\n3\\excludes=\";;*.bak;;\"\n1\\certSha256=not-a-fingerprint\n"
                                   "1\\limitKBps=-5\n2\\limitKBps=99999999999\n3\\limitKBps=\n"
                                   "1\\parallelDownloads=0\n2\\parallelDownloads=9\n3\\parallelDownloads=\n"
                                   "2\\certSha256=\"" + QByteArray("AB:").repeated(31) + "AB\"\nsize=3\n"));
    // Each job checks several keys at once: job 1 holds the empty and too-low values, job 2 the
    // too-high ones and job 3 the rest.
    const AppSettings settings = loaded();
    QVERIFY(!settings.runOnStart);
    QCOMPARE(settings.jobs.size(), 3);
    // An empty port and port 70000 both load as 0 and are not wrapped.
    QCOMPARE(settings.jobs.at(0).config.port, quint16(0));
    QCOMPARE(settings.jobs.at(0).config.timeoutMs, 30000);
    QCOMPARE(settings.jobs.at(1).config.port, quint16(0));
    // An empty timeout loads as 30000. 99999999999 s is capped at 3600 s, which is 3600000 ms, and
    // -5 is raised to 1 s, which is 1000 ms.
    QCOMPARE(settings.jobs.at(1).config.timeoutMs, 3600000);
    QCOMPARE(settings.jobs.at(2).config.timeoutMs, 1000);
    // The quoted ";;*.bak;;" splits on ';', and the empty pieces are dropped, leaving only
    // "*.bak".
    QCOMPARE(settings.jobs.at(2).config.excludes, QStringList{QStringLiteral("*.bak")});
    // The limit is bounded to 0..1000000 KB/s, and an empty value reads as 0, which means no
    // limit.
    QCOMPARE(settings.jobs.at(0).config.limitKBps, 0);
    QCOMPARE(settings.jobs.at(1).config.limitKBps, 1000000);
    QCOMPARE(settings.jobs.at(2).config.limitKBps, 0);
    // Parallel downloads are bounded to 1..8. An empty value gives the default of 4.
    QCOMPARE(settings.jobs.at(0).config.parallelDownloads, 1);
    QCOMPARE(settings.jobs.at(1).config.parallelDownloads, 8);
    QCOMPARE(settings.jobs.at(2).config.parallelDownloads, 4);
    // An unreadable fingerprint counts as none: the user is asked again.
    QVERIFY(settings.jobs.at(0).config.certificateTrust.pinnedSha256.isEmpty());
    // Colons are removed and the hex is lowercased: 31 "AB:" plus "AB" become 32 "ab", which is a
    // 64-character fingerprint.
    QCOMPARE(settings.jobs.at(1).config.certificateTrust.pinnedSha256, QStringLiteral("ab").repeated(32));
}

void TestAppSettings::numbersOutOfRange_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("intervalMins");

    // Columns: the raw key line for job 1, then the port, timeout in ms and interval in minutes
    // that it must load as.
    QTest::newRow("nothing stored: defaults") << QByteArray() << 21 << 30000 << 60;

    // A port outside 1..65535 is never wrapped: it loads as 0, which fails validation.
    QTest::newRow("port beyond 16 bits") << QByteArray("port=67658") << 0 << 30000 << 60;
    QTest::newRow("port 65536") << QByteArray("port=65536") << 0 << 30000 << 60;
    QTest::newRow("port 0") << QByteArray("port=0") << 0 << 30000 << 60;
    QTest::newRow("port -1") << QByteArray("port=-1") << 0 << 30000 << 60;
    // This value is 2^64 + 21. Wrapping would give the default-looking 21, and the test expects 0.
    QTest::newRow("port beyond 64 bits") << QByteArray("port=18446744073709551637") << 0 << 30000 << 60;
    QTest::newRow("empty port") << QByteArray("port=") << 0 << 30000 << 60;
    // A fraction makes the port unreadable, unlike the timeout, whose fraction is cut off.
    QTest::newRow("port with a fraction") << QByteArray("port=21.5") << 0 << 30000 << 60;
    QTest::newRow("lowest port") << QByteArray("port=1") << 1 << 30000 << 60;
    QTest::newRow("highest port") << QByteArray("port=65535") << 65535 << 30000 << 60;

    // The time-out is stored in seconds and brought into 1..3600.
    QTest::newRow("huge time-out") << QByteArray("timeout=999999999") << 21 << 3600000 << 60;
    QTest::newRow("time-out beyond 64 bits")
        << QByteArray("timeout=99999999999999999999999") << 21 << 3600000 << 60;
    QTest::newRow("negative time-out") << QByteArray("timeout=-5") << 21 << 1000 << 60;
    QTest::newRow("zero time-out") << QByteArray("timeout=0") << 21 << 1000 << 60;
    QTest::newRow("empty time-out") << QByteArray("timeout=") << 21 << 30000 << 60;
    QTest::newRow("time-out 45") << QByteArray("timeout=45") << 21 << 45000 << 60;
    QTest::newRow("decimal time-out cut to seconds") << QByteArray("timeout=45.5") << 21 << 45000 << 60;
    // 0.5 s is cut to 0 and then raised to the lowest value, 1 s.
    QTest::newRow("time-out below a second") << QByteArray("timeout=0.5") << 21 << 1000 << 60;
    QTest::newRow("longest time-out") << QByteArray("timeout=3600") << 21 << 3600000 << 60;

    // The interval is stored in minutes and brought into 1 minute..7 days.
    QTest::newRow("negative interval") << QByteArray("intervalMins=-5") << 21 << 30000 << 1;
    QTest::newRow("zero interval") << QByteArray("intervalMins=0") << 21 << 30000 << 1;
    // The top bound is 7 × 24 × 60 = 10080 minutes.
    QTest::newRow("huge interval") << QByteArray("intervalMins=99999999") << 21 << 30000 << 10080;
    // This value is 2^32 + 60. Wrapping to 32 bits would give 60, but the test expects the cap of
    // 10080.
    QTest::newRow("interval beyond 32 bits") << QByteArray("intervalMins=4294967356") << 21 << 30000 << 10080;
    QTest::newRow("empty interval") << QByteArray("intervalMins=") << 21 << 30000 << 60;
    QTest::newRow("interval of a week") << QByteArray("intervalMins=10080") << 21 << 30000 << 10080;
    QTest::newRow("interval of 90 minutes") << QByteArray("intervalMins=90") << 21 << 30000 << 90;
}

void TestAppSettings::numbersOutOfRange()
{
    QFETCH(QByteArray, line);
    QFETCH(int, port);
    QFETCH(int, timeoutMs);
    QFETCH(int, intervalMins);

    IsolatedSettings isolated;
    // An empty row adds no key at all, which is different from a key with an empty value.
    const QByteArray element = line.isEmpty() ? QByteArray() : "1\\" + line + '\n';
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\host=h\n" + element + "size=1\n"));

    const AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 1);
    const MirrorJob &job = settings.jobs.first();
    QCOMPARE(int(job.config.port), port);
    QCOMPARE(job.config.timeoutMs, timeoutMs);
    QCOMPARE(job.intervalMins, intervalMins);
    // Files from before parallel downloads get the default.
    QCOMPARE(job.config.parallelDownloads, 4);
}

void TestAppSettings::storedModes_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<SyncMode>("syncMode");
    QTest::addColumn<CompareBy>("compareBy");
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<QString>("transfer"); // how the sync mode is labelled
    QTest::addColumn<QList<int>>("saved"); // syncMode, compareBy, scheduleMode as written back

    // Every mode is missing, so each falls back to the first value of its enum, and a save writes
    // 0 for all three.
    QTest::newRow("nothing stored: first of each")
        << QByteArray() << SyncMode::NewAndChanged << CompareBy::SizeAndTime << ScheduleMode::Interval
        << "NEW + CHANGED" << QList<int>{0, 0, 0};
    QTest::newRow("zeros") << QByteArray("syncMode=0\ncompareBy=0\nscheduleMode=0\n")
                           << SyncMode::NewAndChanged << CompareBy::SizeAndTime << ScheduleMode::Interval
                           << "NEW + CHANGED" << QList<int>{0, 0, 0};
    QTest::newRow("ones") << QByteArray("syncMode=1\ncompareBy=1\nscheduleMode=1\n") << SyncMode::NewOnly
                          << CompareBy::SizeOnly << ScheduleMode::AtSetTimes << "NEW ONLY"
                          << QList<int>{1, 1, 1};
    QTest::newRow("twos") << QByteArray("syncMode=2\ncompareBy=2\nscheduleMode=0\n") << SyncMode::FullSync
                          << CompareBy::TimeOnly << ScheduleMode::Interval << "FULL SYNC"
                          << QList<int>{2, 2, 0};

    // Every schedule mode but 0 has always meant set times.
    QTest::newRow("schedule mode 5 means set times")
        << QByteArray("scheduleMode=5\n") << SyncMode::NewAndChanged << CompareBy::SizeAndTime
        << ScheduleMode::AtSetTimes << "NEW + CHANGED" << QList<int>{0, 0, 1};
    QTest::newRow("schedule mode -1 means set times")
        << QByteArray("scheduleMode=-1\n") << SyncMode::NewAndChanged << CompareBy::SizeAndTime
        << ScheduleMode::AtSetTimes << "NEW + CHANGED" << QList<int>{0, 0, 1};
    QTest::newRow("empty schedule mode: interval")
        << QByteArray("scheduleMode=\n") << SyncMode::NewAndChanged << CompareBy::SizeAndTime
        << ScheduleMode::Interval << "NEW + CHANGED" << QList<int>{0, 0, 0};

    // Words a person writes; numbers are what a save writes back, so that
    // older versions keep reading the file.
    QTest::newRow("words")
        << QByteArray("syncMode=full\ncompareBy=time\nscheduleMode=set-times\n") << SyncMode::FullSync
        << CompareBy::TimeOnly << ScheduleMode::AtSetTimes << "FULL SYNC" << QList<int>{2, 2, 1};
    QTest::newRow("words in another case, with spaces")
        << QByteArray("syncMode= New-Only \ncompareBy=SIZE\nscheduleMode=Interval\n") << SyncMode::NewOnly
        << CompareBy::SizeOnly << ScheduleMode::Interval << "NEW ONLY" << QList<int>{1, 1, 0};
    QTest::newRow("first words")
        << QByteArray("syncMode=new-and-changed\ncompareBy=size-and-time\nscheduleMode=interval\n")
        << SyncMode::NewAndChanged << CompareBy::SizeAndTime << ScheduleMode::Interval << "NEW + CHANGED"
        << QList<int>{0, 0, 0};

    // Transfer and compare modes without a name are kept, and written back,
    // as they are; they work as the first mode of each.
    QTest::newRow("sync mode 7 kept, works as new and changed")
        << QByteArray("syncMode=7\n") << SyncMode(7) << CompareBy::SizeAndTime << ScheduleMode::Interval
        << "NEW + CHANGED" << QList<int>{7, 0, 0};
    QTest::newRow("negative sync and compare modes kept")
        << QByteArray("syncMode=-1\ncompareBy=-3\n") << SyncMode(-1) << CompareBy(-3)
        << ScheduleMode::Interval << "NEW + CHANGED" << QList<int>{-1, -3, 0};
    QTest::newRow("compare mode 9 kept")
        << QByteArray("syncMode=1\ncompareBy=9\n") << SyncMode::NewOnly << CompareBy(9)
        << ScheduleMode::Interval << "NEW ONLY" << QList<int>{1, 9, 0};
    QTest::newRow("empty modes: the first")
        << QByteArray("syncMode=\ncompareBy=\n") << SyncMode::NewAndChanged << CompareBy::SizeAndTime
        << ScheduleMode::Interval << "NEW + CHANGED" << QList<int>{0, 0, 0};
}

void TestAppSettings::protocols_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<RemoteProtocol>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("usesTlsWritten"); // what versions that know only useTls read

    // With neither protocol nor useTls, the job is FTP on port 21, and useTls is written back as
    // false.
    QTest::newRow("nothing: FTP") << QByteArray() << RemoteProtocol::Ftp << 21 << "false";
    QTest::newRow("an earlier version's FTPS") << QByteArray("useTls=true\n") << RemoteProtocol::Ftps << 21 << "true";
    // Implicit FTPS without a port takes 990, and SFTP takes 22. The protocol name is read
    // case-insensitively.
    QTest::newRow("implicit FTPS on its port") << QByteArray("protocol=implicit-ftps\nuseTls=true\n")
                                               << RemoteProtocol::ImplicitFtps << 990 << "true";
    QTest::newRow("SFTP on its port") << QByteArray("protocol=SFTP\n") << RemoteProtocol::Sftp << 22 << "false";
    // An explicit protocol name beats useTls, and an explicit port is kept over the protocol's
    // default.
    QTest::newRow("the name wins over useTls") << QByteArray("protocol=ftp\nuseTls=true\nport=2121\n")
                                               << RemoteProtocol::Ftp << 2121 << "false";
}

// A job's protocol by name, or for files of earlier versions from useTls;
// written back by name, with useTls beside it for those versions.
void TestAppSettings::protocols()
{
    QFETCH(QByteArray, lines);
    QFETCH(RemoteProtocol, protocol);
    QFETCH(int, port);
    QFETCH(QString, usesTlsWritten);

    IsolatedSettings isolated;
    QByteArray element;
    // Each non-empty line of the row becomes a key of job 1.
    for (const QByteArray &line : lines.split('\n')) {
        if (!line.isEmpty())
            element += "1\\" + line + '\n';
    }
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\host=h\n" + element + "size=1\n"));
    AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().config.protocol, protocol);
    QCOMPARE(int(settings.jobs.first().config.port), port);

    settings.jobs[0].name = QStringLiteral("Saved");
    settings.save();
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // The protocol is written by name, and useTls is written beside it as usesTlsWritten for
    // versions that only read that key.
    QCOMPARE(store.value(QStringLiteral("jobs/1/protocol")).toString(), remoteProtocolName(protocol));
    QCOMPARE(store.value(QStringLiteral("jobs/1/useTls")).toString(), usesTlsWritten);
    QCOMPARE(loaded().jobs.first().config.protocol, protocol);
}

// The numbers in the file are the format: a mode loads as the value those
// numbers have always stood for and is written back as a plain number.
void TestAppSettings::storedModes()
{
    QFETCH(QByteArray, lines);
    QFETCH(SyncMode, syncMode);
    QFETCH(CompareBy, compareBy);
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(QString, transfer);
    QFETCH(QList<int>, saved);

    IsolatedSettings isolated;
    QByteArray element;
    for (const QByteArray &line : lines.split('\n')) {
        if (!line.isEmpty())
            element += "1\\" + line + '\n';
    }
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\host=h\n" + element + "size=1\n"));

    AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 1);
    const MirrorJob &job = settings.jobs.first();
    QCOMPARE(job.config.syncMode, syncMode);
    QCOMPARE(job.config.compareBy, compareBy);
    QCOMPARE(job.scheduleMode, scheduleMode);
    // transferLabel shows how a kept unnamed mode is treated: as the first mode.
    QCOMPARE(transferLabel(job.config), transfer);

    settings.save();
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    const char *const keys[] = {"jobs/1/syncMode", "jobs/1/compareBy", "jobs/1/scheduleMode"};
    // Each key must be written as a plain number, even when the row gave a word such as "full".
    for (int i = 0; i < 3; ++i)
        QCOMPARE(store.value(QLatin1String(keys[i])).toString(), QString::number(saved.at(i)));

    // A second load of the saved numbers must give back the same modes.
    const MirrorJob again = loaded().jobs.first();
    QCOMPARE(again.config.syncMode, syncMode);
    QCOMPARE(again.config.compareBy, compareBy);
    QCOMPARE(again.scheduleMode, scheduleMode);
}

void TestAppSettings::jobCountBoundedByElements_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QStringList>("names");

    // size is 2147483647 but only two elements exist, so exactly those two load.
    QTest::newRow("largest size, two elements")
        << QByteArray("1\\name=A\n2\\name=B\nsize=2147483647\n") << QStringList{"A", "B"};
    QTest::newRow("largest size and largest index")
        << QByteArray("1\\name=A\n2147483647\\name=Last\nsize=2147483647\n") << QStringList{"A", "Last"};
    // size=2 stops the read after two elements, so element 3 is never read.
    QTest::newRow("size below the elements present")
        << QByteArray("1\\name=A\n2\\name=B\n3\\name=C\nsize=2\n") << QStringList{"A", "B"};
    // Element 2 is missing and is skipped. Element 3 keeps "Job 3" as its default name, since that
    // comes from its position, not from the count of jobs loaded.
    QTest::newRow("missing element skipped, position kept in the name")
        << QByteArray("1\\name=A\n3\\host=h\nsize=3\n") << QStringList{"A", "Job 3"};
    // Indexes are read as numbers, so 10 comes after 2 even though the lines are in another order.
    QTest::newRow("elements read in index order")
        << QByteArray("10\\name=Ten\n2\\name=Two\n1\\name=One\nsize=10\n")
        << QStringList{"One", "Two", "Ten"};
    // "01" does not count as index 1, and the size of 5 adds no jobs of its own.
    QTest::newRow("padded element index ignored")
        << QByteArray("01\\name=Padded\n1\\name=A\nsize=5\n") << QStringList{"A"};
    // A negative or missing size loads no jobs, even when elements are present.
    QTest::newRow("negative size") << QByteArray("1\\name=A\nsize=-1\n") << QStringList{};
    QTest::newRow("no size") << QByteArray("1\\name=A\n") << QStringList{};
}

void TestAppSettings::jobCountBoundedByElements()
{
    QFETCH(QByteArray, section);
    QFETCH(QStringList, names);

    IsolatedSettings isolated;
    QVERIFY(writeRawFile(isolated, "[jobs]\n" + section));

    const AppSettings settings = loaded();
    QStringList loadedNames;
    for (const MirrorJob &job : settings.jobs)
        loadedNames.append(job.name);
    QCOMPARE(loadedNames, names);
}

void TestAppSettings::windowGeometryRoundTrip()
{
    IsolatedSettings isolated;
    // No file exists yet, so the geometry is empty.
    QVERIFY(AppSettings::loadWindowGeometry().isEmpty());

    AppSettings settings;
    settings.jobs = {MirrorJob()};
    settings.save();
    // The geometry is ten bytes long, control bytes included, and is written after the jobs. The
    // reload shows the job list survived that write.
    AppSettings::saveWindowGeometry(QByteArray("\x01\x02geometry", 10));

    QCOMPARE(AppSettings::loadWindowGeometry(), QByteArray("\x01\x02geometry", 10));
    QCOMPARE(loaded().jobs.size(), 1);
}

void TestAppSettings::fileKeptPrivate_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<bool>("viaGeometry");

    for (bool viaGeometry : {false, true}) {
        const char *writer = viaGeometry ? "window geometry" : "save";
        // Each writer gets six rows. A umask of 0277 even removes the owner's write bit from new
        // files.
        QTest::addRow("%s, new file", writer) << 0022 << -1 << viaGeometry;
        QTest::addRow("%s, new file, permissive umask", writer) << 0000 << -1 << viaGeometry;
        QTest::addRow("%s, new file, umask without owner write", writer) << 0277 << -1 << viaGeometry;
        QTest::addRow("%s, existing 0644 file", writer) << 0022 << 0644 << viaGeometry;
        QTest::addRow("%s, existing 0666 file", writer) << 0000 << 0666 << viaGeometry;
        QTest::addRow("%s, existing 0600 file", writer) << 0022 << 0600 << viaGeometry;
    }
}

// QSettings replaces the file through QSaveFile, which gives the new file the
// old file's permissions; what matters is the mode of the file on disk after
// the write, and that the write still happened.
void TestAppSettings::fileKeptPrivate()
{
    QFETCH(int, mask);
    QFETCH(int, existingMode);
    QFETCH(bool, viaGeometry);

    IsolatedSettings isolated;
    // A umask set here shapes the mode of every file created while it is in effect.
    const ScopedUmask scopedUmask(static_cast<mode_t>(mask));
    if (existingMode >= 0) {
        QVERIFY(writeRawFile(isolated, "[jobs]\n1\\name=Old\nsize=1\n"));
        // The existing file is given the row's mode, which is then checked before the write.
        QVERIFY(::chmod(QFile::encodeName(isolated.filePath()).constData(), mode_t(existingMode)) == 0);
        QCOMPARE(fileMode(isolated.filePath()), existingMode);
    }

    if (viaGeometry) {
        AppSettings::saveWindowGeometry(QByteArray("saved geometry"));
    } else {
        AppSettings settings;
        MirrorJob job;
        job.name = QStringLiteral("Saved");
        job.config.password = QStringLiteral("secret");
        settings.jobs = {job};
        settings.save();
    }

    // Whatever the umask or the old mode was, the file must end at 0600, and the value written
    // must read back.
    QCOMPARE(fileMode(isolated.filePath()), 0600);
    if (viaGeometry)
        QCOMPARE(AppSettings::loadWindowGeometry(), QByteArray("saved geometry"));
    else
        QCOMPARE(loaded().jobs.first().config.password, QStringLiteral("secret"));
}

// A symbolic link in the file's place is not followed to change permissions;
// the settings must still be saved, and the problem reported.
void TestAppSettings::savingGoesOnWhenTheFileCannotBeMadePrivate()
{
    IsolatedSettings isolated;
    // The real file goes elsewhere in the folder, and a symbolic link is placed at the settings
    // path.
    const QString target = isolated.folder() + QStringLiteral("/elsewhere.ini");
    QVERIFY(QDir().mkpath(QFileInfo(isolated.filePath()).absolutePath()));
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::WriteOnly));
    targetFile.close();
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
    QVERIFY(QFile::link(target, isolated.filePath()));

    // QtTest fails the test if no warning matching "symbolic link" is emitted, so the problem must
    // be reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("symbolic link")));
    AppSettings settings;
    MirrorJob job;
    job.name = QStringLiteral("Saved");
    settings.jobs = {job};
    settings.save();

    QCOMPARE(loaded().jobs.first().name, QStringLiteral("Saved"));
    // The link's target keeps its 0644 mode, since it was not changed through the link. The job
    // was still saved.
    QCOMPARE(fileMode(target), 0644);
}

void TestAppSettings::jobIds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("keptIds"); // per job: the id kept, or empty for a new one

    // Two well-formed UUIDs are used in the rows.
    const QByteArray a = "0f6d1e4a-8a3b-4f0e-9c55-1b2c3d4e5f60";
    const QByteArray b = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    QTest::newRow("file without ids") << QByteArray("[jobs]\n1\\name=One\n2\\name=Two\nsize=2\n")
                                      << QStringList{QString(), QString()};
    QTest::newRow("ids kept") << QByteArray("[jobs]\n1\\name=One\n1\\id=" + a + "\n2\\name=Two\n2\\id=" + b
                                            + "\nsize=2\n")
                              << QStringList{QString::fromLatin1(a), QString::fromLatin1(b)};
    // Braces around a UUID are accepted, and the id is kept without them.
    QTest::newRow("braces tolerated")
        << QByteArray("[jobs]\n1\\name=One\n1\\id={" + a + "}\nsize=1\n") << QStringList{QString::fromLatin1(a)};
    QTest::newRow("simple id kept") << QByteArray("[jobs]\n1\\name=One\n1\\id=job-1\nsize=1\n")
                                    << QStringList{QStringLiteral("job-1")};
    // Ids name files and keyring entries: nothing that could be a path.
    QTest::newRow("neither a UUID nor a simple id")
        << QByteArray("[jobs]\n1\\name=One\n1\\id=../up\n2\\name=Two\n2\\id=..\n3\\name=Three\n3\\id="
                      + QByteArray(65, 'a') + "\nsize=3\n")
        << QStringList{QString(), QString(), QString()};
    // A copied element: the first keeps the id, the second gets its own.
    QTest::newRow("the same id twice")
        << QByteArray("[jobs]\n1\\name=One\n1\\id=" + a + "\n2\\name=Two\n2\\id=" + a + "\nsize=2\n")
        << QStringList{QString::fromLatin1(a), QString()};
}

void TestAppSettings::jobIds()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, keptIds);

    IsolatedSettings isolated;
    QVERIFY(writeRawFile(isolated, file));
    AppSettings first = loaded();
    QCOMPARE(first.jobs.size(), keptIds.size());
    QSet<QString> distinct;
    for (int i = 0; i < keptIds.size(); ++i) {
        const QString id = first.jobs.at(i).id;
        // Where no id is expected to be kept, the new one must parse as a UUID.
        if (keptIds.at(i).isEmpty())
            QVERIFY2(!QUuid::fromString(id).isNull(), qPrintable(id));
        else
            QCOMPARE(id, keptIds.at(i));
        distinct.insert(id);
        // Each id must lead jobIndexById back to the job's own index.
        QCOMPARE(jobIndexById(first.jobs, id), i);
    }
    // No two jobs may share an id, including the row where the file gives the same id twice.
    QCOMPARE(distinct.size(), keptIds.size());

    // From the next save on, every load gives the same ids.
    first.save();
    const AppSettings second = loaded();
    const AppSettings third = loaded();
    for (int i = 0; i < keptIds.size(); ++i) {
        QCOMPARE(second.jobs.at(i).id, first.jobs.at(i).id);
        QCOMPARE(third.jobs.at(i).id, first.jobs.at(i).id);
    }
    // An id that no job has gives -1.
    QCOMPARE(jobIndexById(second.jobs, QStringLiteral("no-such-id")), -1);
}

void TestAppSettings::jobsMadeWithoutIdsGetStableOnes()
{
    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs = {MirrorJob(), MirrorJob()};
    settings.jobs[0].config.host = QStringLiteral("one.example.com");
    settings.jobs[1].config.host = QStringLiteral("two.example.com");
    // These jobs are made in memory with no id set. After the save, both loads must agree on two
    // different ids.
    settings.save();
    const AppSettings first = loaded();
    const AppSettings second = loaded();
    QCOMPARE(first.jobs.size(), 2);
    QVERIFY(!first.jobs.at(0).id.isEmpty());
    QVERIFY(first.jobs.at(0).id != first.jobs.at(1).id);
    QCOMPARE(second.jobs.at(0).id, first.jobs.at(0).id);
    QCOMPARE(second.jobs.at(1).id, first.jobs.at(1).id);
}

namespace {

// What a second process does to the shared file between this one's load and save.
enum class Elsewhere { ChangesAnotherKey, ChangesTheSameKey, RemovesTheJob, AddsAJob, AddsAKeyOfANewerVersion };

// The localDir differs per name, so two named jobs never compare as the same stored job.
MirrorJob namedJob(const QString &name)
{
    MirrorJob job;
    job.name = name;
    job.config.host = QStringLiteral("h");
    job.config.localDir = QStringLiteral("/data/") + name;
    return job;
}

// The pointer points into settings.jobs and is null when no job has that name. A change to the
// list can leave it dangling.
MirrorJob *byName(AppSettings &settings, const QString &name)
{
    for (MirrorJob &job : settings.jobs) {
        if (job.name == name)
            return &job;
    }
    return nullptr;
}

} // namespace

void TestAppSettings::savesMergeWhatOthersChanged_data()
{
    QTest::addColumn<Elsewhere>("elsewhere");
    QTest::addColumn<bool>("editedHere");
    // Five changes made elsewhere times edited-or-not here gives ten rows.
    for (bool edited : {false, true}) {
        const char *here = edited ? "edited here" : "untouched here";
        QTest::addRow("another key, %s", here) << Elsewhere::ChangesAnotherKey << edited;
        QTest::addRow("the same key, %s", here) << Elsewhere::ChangesTheSameKey << edited;
        QTest::addRow("job removed, %s", here) << Elsewhere::RemovesTheJob << edited;
        QTest::addRow("job added, %s", here) << Elsewhere::AddsAJob << edited;
        QTest::addRow("key of a newer version, %s", here) << Elsewhere::AddsAKeyOfANewerVersion << edited;
    }
}

// Two programs load the file; the second saves first. The first one's save
// keeps what the second did, except where both changed the same key: the
// later save wins there.
void TestAppSettings::savesMergeWhatOthersChanged()
{
    QFETCH(Elsewhere, elsewhere);
    QFETCH(bool, editedHere);
    IsolatedSettings isolated;
    AppSettings initial;
    initial.jobs = {namedJob(QStringLiteral("Shared")), namedJob(QStringLiteral("Other"))};
    initial.save();

    // Two objects loaded from the same file stand in for two processes. there saves first and here
    // saves last.
    AppSettings here = loaded();
    AppSettings there = loaded();
    switch (elsewhere) {
    case Elsewhere::ChangesAnotherKey:
        byName(there, QStringLiteral("Shared"))->config.certificateTrust.pinnedSha256 = QString(64, QLatin1Char('e'));
        break;
    case Elsewhere::ChangesTheSameKey:
        byName(there, QStringLiteral("Shared"))->config.remoteDir = QStringLiteral("/there");
        break;
    case Elsewhere::RemovesTheJob:
        // Shared is the first job, so removeFirst removes it.
        there.jobs.removeFirst();
        break;
    case Elsewhere::AddsAJob:
        there.jobs.append(namedJob(QStringLiteral("Added there")));
        break;
    case Elsewhere::AddsAKeyOfANewerVersion:
        break;
    }
    there.save();
    // These keys are written behind AppSettings' back after there has saved, so here's save has to
    // keep keys it does not know.
    if (elsewhere == Elsewhere::AddsAKeyOfANewerVersion) {
        QSettings raw(isolated.filePath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("jobs/1/futureOption"), QStringLiteral("kept"));
        raw.setValue(QStringLiteral("futureTopLevel"), 42);
    }
    if (editedHere)
        byName(here, QStringLiteral("Shared"))->config.remoteDir = QStringLiteral("/here");
    // verbose is changed in every row, so here always has something of its own to save.
    here.verbose = true;
    here.save();
    QVERIFY(here.takeWarnings().isEmpty());

    AppSettings stored = loaded();
    QVERIFY(stored.verbose);
    QVERIFY(byName(stored, QStringLiteral("Other")));
    // Whoever saves last holds the file as stored.
    QCOMPARE(here.jobs.size(), stored.jobs.size());
    MirrorJob *shared = byName(stored, QStringLiteral("Shared"));
    if (elsewhere == Elsewhere::RemovesTheJob) {
        QVERIFY2(!shared, "a job removed elsewhere came back");
        return;
    }
    QVERIFY(shared);
    // The expected remoteDir is "/here" when here edited it, otherwise "/there" when there changed
    // that key, and otherwise the default "/".
    const QString expectedDir = editedHere ? QStringLiteral("/here")
                                : elsewhere == Elsewhere::ChangesTheSameKey ? QStringLiteral("/there")
                                                                             : QStringLiteral("/");
    QCOMPARE(shared->config.remoteDir, expectedDir);
    if (elsewhere == Elsewhere::ChangesAnotherKey)
        QCOMPARE(shared->config.certificateTrust.pinnedSha256, QString(64, QLatin1Char('e')));
    if (elsewhere == Elsewhere::AddsAJob)
        QVERIFY(byName(stored, QStringLiteral("Added there")));
    if (elsewhere == Elsewhere::AddsAKeyOfANewerVersion) {
        QSettings raw(isolated.filePath(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("jobs/1/futureOption")).toString(), QStringLiteral("kept"));
        QCOMPARE(raw.value(QStringLiteral("futureTopLevel")).toInt(), 42);
    }
}

// Two programs load a hand-written job without an id: both give it the
// same, and after both saved there is still one job, under that id.
void TestAppSettings::handWrittenJobIsNotDoubledByTwoWriters()
{
    IsolatedSettings isolated;
    QVERIFY(writeRawFile(isolated, "[jobs]\n1\\name=By hand\n1\\host=h\nsize=1\n"));
    AppSettings first = loaded();
    AppSettings second = loaded();
    // Both loads derive the same id for the hand-written job, which has none in the file.
    QCOMPARE(second.jobs.first().id, first.jobs.first().id);
    first.save();
    second.save();
    const AppSettings stored = loaded();
    QCOMPARE(stored.jobs.size(), 1);
    QCOMPARE(stored.jobs.first().id, first.jobs.first().id);
    // After its own save, the second object also holds a single job, so the save brings its list
    // in line with the file.
    QCOMPARE(second.jobs.size(), 1);
    QCOMPARE(second.jobs.first().id, first.jobs.first().id);
}

// Something that cannot be read in the file's place is neither replaced nor
// written into; the save says why.
void TestAppSettings::unreadableFileIsNotOverwritten()
{
    IsolatedSettings isolated;
    // A folder at the settings path can be neither read nor replaced.
    QVERIFY(QDir().mkpath(isolated.filePath()));
    // writeRawFile cannot open a folder for writing, so it must fail.
    QVERIFY(writeRawFile(isolated, QByteArray()) == false);
    AppSettings settings;
    settings.load();
    QVERIFY(!settings.takeWarnings().isEmpty());
    settings.jobs = {namedJob(QStringLiteral("Lost?"))};
    settings.save();
    QVERIFY(!settings.takeWarnings().isEmpty());
    // Both load and save leave a warning, and the folder is still a folder afterwards.
    QVERIFY(QFileInfo(isolated.filePath()).isDir());
}

namespace {

// How a refused file is put in the settings file's place.
enum class BadPlace { Bytes, Folder, PathThroughFile, NoPermission };

QByteArray hashOf(const QString &path)
{
    QFile file(path);
    // A path that cannot be read hashes to the fixed value "none", so before-and-after checks also
    // work for folders and unreadable files.
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray("none");
}

// Every file under `folder`, with its size and time: what a reader must
// leave as it found it.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden entries and subfolders are included, so a temporary or backup file left anywhere
    // shows up.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.append(QStringLiteral("%1 %2 %3")
                         .arg(info.filePath(), QString::number(info.size()),
                              QString::number(info.lastModified().toMSecsSinceEpoch())));
    }
    // The list is sorted, so the comparison does not depend on directory order.
    files.sort();
    return files;
}

} // namespace

void TestAppSettings::refusedFiles_data()
{
    QTest::addColumn<BadPlace>("place");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("named"); // words the problem holds, besides the file's name

    const BadPlace bytes = BadPlace::Bytes;
    QTest::newRow("a folder") << BadPlace::Folder << QByteArray() << QStringList{"folder"};
    // The settings file is a regular file, and the path asked for goes through it as if it were a
    // folder.
    QTest::newRow("a path through a file") << BadPlace::PathThroughFile << QByteArray()
                                           << QStringList{"Not a directory"};
    QTest::newRow("no permission to read")
        << BadPlace::NoPermission << QByteArray("[jobs]\n1\\name=A\nsize=1\n") << QStringList{"ermission"};
    QTest::newRow("Latin-1 bytes") << bytes
                                   << QByteArray("[jobs]\n1\\name=Caf\xe9\n1\\localDir=/home/j\xf6rg\nsize=1\n")
                                   << QStringList{"line 2", "UTF-8"};
    // The length of 16 is given explicitly so the zero bytes are kept.
    QTest::newRow("binary") << bytes << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16)
                            << QStringList{"binary", "line 1"};
    QTest::newRow("text that is no settings")
        << bytes << QByteArray("[jobs]\n1\\name=A\nsize=1\nthis line means nothing\n")
        << QStringList{"line 4", "key=value"};
    // The lines do parse as settings, but none of the keys belong to this program.
    QTest::newRow("no key of this program")
        << bytes << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\n") << QStringList{"none of"};
    // Keys under [jobs] with no element number are refused. The problem names 'host', the numbered
    // list and the manual page.
    QTest::newRow("[jobs] written as one job")
        << bytes << QByteArray("[jobs]\nname=Backup\nhost=ftp.example.com\n")
        << QStringList{"'host'", "numbered list", "skerrypull-settings(5)"};
    // "+2" is not a plain element number, so the key is refused.
    QTest::newRow("signed element number")
        << bytes << QByteArray("[jobs]\n1\\name=A\n+2\\name=Signed\nsize=2\n") << QStringList{"'+2\\name'"};
    QTest::newRow("option not yes or no")
        << bytes << QByteArray("[General]\nrunOnStart=maybe\n") << QStringList{"runOnStart=maybe", "yes or no"};

    // A value this version cannot read for a key it knows, in the second job.
    const struct
    {
        const char *line;
        const char *expected;
    } values[] = {
        {"enabled=maybe", "yes or no"},
        {"useTls=sometimes", "yes or no"},
        {"syncMode=sideways", "new-and-changed, new-only or full"},
        {"compareBy=colour", "size-and-time, size or time"},
        {"scheduleMode=soon", "interval or set-times"},
        {"port=abc", "a number"},
        {"port=1,2", "a number"},
        {"timeout=x", "a number"},
        {"intervalMins=nan", "a number"},
        {"parallelDownloads=lots", "a number"},
        {"limitKBps=fast", "a number"},
    };
    // The key is the text before '='. A comma is shown with a space after it, so "port=1,2" must
    // appear as "port=1, 2", next to "2\port", "'Backup'" and the accepted values.
    for (const auto &value : values) {
        const QByteArray line(value.line);
        const QString key = QString::fromLatin1(line.left(line.indexOf('=')));
        const QString shown = QString::fromLatin1(line).replace(QLatin1Char(','), QStringLiteral(", "));
        QTest::addRow("%s", value.line)
            << bytes << QByteArray("[jobs]\n1\\name=Fine\n2\\name=Backup\n2\\" + line + "\nsize=2\n")
            << QStringList{"'Backup'", shown, "2\\" + key, QLatin1String(value.expected)};
    }
}

// A file that cannot be used is refused: the reason names it and what is
// wrong, the object keeps what it held, and neither the load nor a later
// save changes a byte of the file.
void TestAppSettings::refusedFiles()
{
    QFETCH(BadPlace, place);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, named);

    IsolatedSettings isolated;
    QString file = isolated.filePath();
    switch (place) {
    case BadPlace::Folder:
        QVERIFY(QDir().mkpath(file));
        break;
    case BadPlace::PathThroughFile:
        QVERIFY(writeRawFile(isolated, "[jobs]\nsize=0\n"));
        file += QStringLiteral("/inside.conf");
        break;
    case BadPlace::NoPermission:
        // root can read a file whatever its mode, so the row is skipped there.
        if (::geteuid() == 0)
            QSKIP("root reads a file whatever its mode; 'a path through a file' stands in for it");
        QVERIFY(writeRawFile(isolated, bytes));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0) == 0);
        break;
    case BadPlace::Bytes:
        QVERIFY(writeRawFile(isolated, bytes));
        break;
    }
    // The hash is taken of the settings path, not of `file`. For the path-through-a-file row, that
    // is the regular file in the way.
    const QByteArray before = hashOf(isolated.filePath());
    const QStringList filesBefore = filesUnder(isolated.folder());

    AppSettings settings;
    // verbose and a held job are set before the load, so the test can check that a refused load
    // leaves them.
    settings.setFileName(file);
    settings.verbose = true;
    settings.jobs = {namedJob(QStringLiteral("Held"))};
    const SettingsLoad load = settings.load();
    QCOMPARE(load.outcome, SettingsLoad::Outcome::Refused);
    QVERIFY2(load.problem.contains(QDir::toNativeSeparators(file)), qPrintable(load.problem));
    for (const QString &word : named)
        QVERIFY2(load.problem.contains(word), qPrintable(QStringLiteral("%1 / %2").arg(word, load.problem)));
    // The only warning is the same problem text that the load returned.
    QCOMPARE(settings.takeWarnings(), QStringList{load.problem});
    QVERIFY(settings.verbose);
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().name, QStringLiteral("Held"));
    QCOMPARE(filesUnder(isolated.folder()), filesBefore);

    // A save after a refusal must also refuse, with exactly one warning saying the settings were
    // not saved.
    settings.save();
    const QStringList warnings = settings.takeWarnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("not saved")), qPrintable(warnings.first()));
    // The static geometry writer is also run against the refused settings path. The hash must
    // still be unchanged afterwards.
    if (file == isolated.filePath())
        AppSettings::saveWindowGeometry(QByteArray("geometry"));
    QCOMPARE(hashOf(isolated.filePath()), before);
}

void TestAppSettings::readableYesAndNo_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("yes");

    // "yes", "on", "true" and any non-zero number count as yes, in any case and with spaces
    // trimmed.
    for (const char *word : {"yes", "YES", "on", "On", "true", "TRUE", "1", "2", " yes "})
        QTest::addRow("%s", word) << QByteArray(word) << true;
    // "0.0" and the empty value count as no, like "no", "off", "false" and "0".
    for (const char *word : {"no", "No", "off", "OFF", "false", "False", "0", "0.0", ""})
        QTest::addRow("'%s'", word) << QByteArray(word) << false;
}

// Every key that takes a yes or no reads the same words, in the job list
// and among the options; a save writes true or false.
void TestAppSettings::readableYesAndNo()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, yes);

    IsolatedSettings isolated;
    QByteArray element;
    for (const char *key : {"enabled", "useTls", "recursive", "deleteExtraneous"})
        element += QByteArray("1\\") + key + '=' + value + '\n';
    QByteArray options;
    for (const char *key : {"savePasswords", "runOnStart", "minimiseToTray", "verbose", "checkForUpdates"})
        options += QByteArray(key) + '=' + value + '\n';
    QVERIFY(writeRawFile(isolated, "[General]\n" + options + "\n[jobs]\n1\\name=A\n" + element + "size=1\n"));

    AppSettings settings;
    QCOMPARE(settings.load().outcome, SettingsLoad::Outcome::Ok);
    const MirrorJob &job = settings.jobs.first();
    // useTls is read back through usesTls(), since the job holds a protocol rather than that flag.
    for (bool read : {job.enabled, job.config.usesTls(), job.config.recursive, job.config.deleteExtraneous,
                      settings.savePasswords, settings.runOnStart, settings.minimiseToTray, settings.verbose,
                      settings.checkForUpdates})
        QCOMPARE(read, yes);

    settings.jobs[0].name = QStringLiteral("B");
    settings.save();
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // Whatever word was read, a save writes true or false.
    QCOMPARE(store.value(QStringLiteral("jobs/1/enabled")).toString(), QString(yes ? "true" : "false"));
    QCOMPARE(store.value(QStringLiteral("verbose")).toString(), QString(yes ? "true" : "false"));
}

void TestAppSettings::excludesKeepEveryPattern_data()
{
    QTest::addColumn<QByteArray>("line"); // empty: the job is made by the program
    QTest::addColumn<QStringList>("excludes");

    const QStringList two{QStringLiteral("*.txt"), QStringLiteral(".hidden")};
    QTest::newRow("unquoted") << QByteArray("excludes=*.txt;.hidden") << two;
    // Spaces around the key and the value are trimmed.
    QTest::newRow("unquoted, spaces around") << QByteArray("excludes = *.txt;.hidden ") << two;
    QTest::newRow("quoted") << QByteArray("excludes=\"*.txt;.hidden\"") << two;
    // A trailing carriage return is dropped, so files with Windows line ends read the same.
    QTest::newRow("unquoted, Windows line ends") << QByteArray("excludes=*.txt;.hidden\r") << two;
    // Without quotes, QSettings would split at the comma. The comma inside the braces must stay
    // part of one pattern.
    QTest::newRow("unquoted, a comma in a pattern")
        << QByteArray("excludes=*.{jpg,png};tmp") << QStringList{"*.{jpg,png}", "tmp"};
    QTest::newRow("unquoted, one pattern") << QByteArray("excludes=*.txt") << QStringList{"*.txt"};
    QTest::newRow("unquoted, empty patterns skipped") << QByteArray("excludes=;*.txt;;.hidden;") << two;
    QTest::newRow("written by the program") << QByteArray() << two;
    // The program's own save must keep a leading space, a comma and an '=' inside patterns.
    QTest::newRow("written by the program, a space and a comma")
        << QByteArray() << QStringList{QStringLiteral(" cache*"), QStringLiteral("a,b"), QStringLiteral("x=y")};
}

// ';' separates the patterns, though it starts a comment everywhere else
// in the file: a value written by hand without quotes keeps every pattern,
// and what the program writes reads back whole.
void TestAppSettings::excludesKeepEveryPattern()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, excludes);

    IsolatedSettings isolated;
    if (line.isEmpty()) {
        AppSettings made;
        made.jobs = {namedJob(QStringLiteral("A"))};
        made.jobs[0].config.excludes = excludes;
        made.save();
        QVERIFY(made.takeWarnings().isEmpty());
    } else {
        // On any other key, a ';' after the value stays a comment.
        QVERIFY(writeRawFile(isolated, "[jobs]\n1\\name=A\n1\\remoteDir=/pub ; the public folder\n1\\" + line
                                           + "\nsize=1\n"));
    }

    AppSettings settings = loaded();
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().config.excludes, excludes);
    // On remoteDir the ';' still starts a comment, leaving "/pub".
    if (!line.isEmpty())
        QCOMPARE(settings.jobs.first().config.remoteDir, QStringLiteral("/pub"));

    settings.jobs[0].name = QStringLiteral("Renamed");
    settings.save();
    // With two or more patterns the save writes the value in quotes, so a ';' between them is not
    // read as a comment.
    if (excludes.size() > 1)
        QVERIFY2(readRawFile(isolated).contains("excludes=\""), readRawFile(isolated).constData());
    QCOMPARE(loaded().jobs.first().config.excludes, excludes);
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // Read through QSettings, the stored value is the patterns joined by ';'.
    QCOMPARE(store.value(QStringLiteral("jobs/1/excludes")).toString(), excludes.join(QLatin1Char(';')));
}

// Ids of jobs that have none in the file are made from their names: every
// load gives the same ones, so loading needs no save and writes nothing.
void TestAppSettings::idsDerivedAtLoadWriteNothing()
{
    IsolatedSettings isolated;
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // TMPDIR points at an empty folder, so any temporary file the load creates would show up
    // there.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(temporary.path()));
    // Two jobs are named Twin, and two jobs carry the id pub1. Jobs 1, 3 and 5 have no id at all.
    const QByteArray file = "[jobs]\n1\\name=Twin\n2\\name=Kept\n2\\id=pub1\n3\\name=Twin\n4\\name=Copy\n4\\id=pub1\n"
                            "5\\name=Other\nsize=5\n";
    QVERIFY(writeRawFile(isolated, file));
    QVERIFY(::chmod(QFile::encodeName(isolated.filePath()).constData(), 0600) == 0);
    const QStringList before = filesUnder(isolated.folder());

    AppSettings first;
    QCOMPARE(first.load().outcome, SettingsLoad::Outcome::Ok);
    const AppSettings second = loaded();
    // Neither load may change the settings folder or leave anything in the temporary folder.
    QCOMPARE(filesUnder(isolated.folder()), before);
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    QStringList ids;
    for (int i = 0; i < first.jobs.size(); ++i) {
        ids.append(first.jobs.at(i).id);
        QCOMPARE(second.jobs.at(i).id, first.jobs.at(i).id);
    }
    // Job 2 keeps pub1. Job 4 repeats pub1, so it gets derivedJobId("Copy", 1). The two Twin jobs
    // are told apart by their count: 1 and 2.
    QCOMPARE(ids.at(1), QStringLiteral("pub1"));
    QCOMPARE(ids.at(0), derivedJobId(QStringLiteral("Twin"), 1));
    QCOMPARE(ids.at(2), derivedJobId(QStringLiteral("Twin"), 2));
    QCOMPARE(ids.at(3), derivedJobId(QStringLiteral("Copy"), 1));
    QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 5);

    // A later save writes them, and they stay.
    first.jobs[4].config.remoteDir = QStringLiteral("/changed");
    first.save();
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(store.value(QStringLiteral("jobs/%1/id").arg(i + 1)).toString(), ids.at(i));
    const AppSettings after = loaded();
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(after.jobs.at(i).id, ids.at(i));
}

void TestAppSettings::passwordsWrittenByHand_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("unrecognised");

    // The "plain:" prefix marks a password written in clear. Everything after it is the password,
    // commas and spaces included.
    QTest::newRow("plain") << "plain:S3cret" << "S3cret" << false;
    QTest::newRow("plain, with a comma and a space") << "plain:a,b c" << "a,b c" << false;
    // After "plain:", text that looks like the stored form is still taken literally.
    QTest::newRow("plain, with characters of the stored form") << "plain:Ow==" << "Ow==" << false;
    // A value in no known form leaves the password empty and flags it as unrecognised.
    QTest::newRow("unmarked word") << "secret" << "" << true;
    QTest::newRow("unmarked, with punctuation") << "hunter2!" << "" << true;
    // "Ow" lacks the padding of the stored form, so it is not accepted as one.
    QTest::newRow("stored form, padding missing") << "Ow" << "" << true;
    QTest::newRow("the program's stored form") << AppSettings::obfuscatePassword(QStringLiteral("pässword"))
                                               << "pässword" << false;
}

// A password written by hand is read (plain) or refused (in no known form);
// either way saves keep it as written until the user gives a new one.
void TestAppSettings::passwordsWrittenByHand()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QFETCH(bool, unrecognised);

    IsolatedSettings isolated;
    {
        QSettings store(isolated.filePath(), QSettings::IniFormat);
        store.setValue(QStringLiteral("jobs/size"), 1);
        store.setValue(QStringLiteral("jobs/1/name"), QStringLiteral("Hand"));
        store.setValue(QStringLiteral("jobs/1/host"), QStringLiteral("h"));
        store.setValue(QStringLiteral("jobs/1/localDir"), QStringLiteral("/data"));
        store.setValue(QStringLiteral("jobs/1/password"), stored);
    }
    QByteArray storedLine;
    for (const QByteArray &line : readRawFile(isolated).split('\n')) {
        if (line.contains("password="))
            storedLine = line + '\n';
    }
    QVERIFY(!storedLine.isEmpty());

    AppSettings settings = loaded();
    const MirrorJob &job = settings.jobs.first();
    QCOMPARE(job.config.password, password);
    QCOMPARE(job.passwordUnrecognised, unrecognised);
    QString problem;
    // An unrecognised password makes validateJob fail, and the problem points the user to the
    // password=plain: form.
    QCOMPARE(validateJob(job, &problem), !unrecognised);
    if (unrecognised)
        QVERIFY2(problem.contains(QLatin1String("password=plain:")), qPrintable(problem));

    // Another field of the job is edited, so the job is saved again while the password stays as it
    // was given.
    settings.jobs[0].config.remoteDir = QStringLiteral("/elsewhere");
    settings.save();
    // The password line must come through the save unchanged, and no keyring marker may be added.
    QVERIFY2(readRawFile(isolated).contains(storedLine), readRawFile(isolated).constData());
    QVERIFY(!readRawFile(isolated).contains("passwordInKeyring"));
    AppSettings again = loaded();
    QCOMPARE(again.jobs.first().config.password, password);
    QCOMPARE(again.jobs.first().config.remoteDir, QStringLiteral("/elsewhere"));

    // A new password replaces it.
    again.jobs[0].config.password = QStringLiteral("typed");
    again.save();
    QSettings store(isolated.filePath(), QSettings::IniFormat);
    // A new password is written in the program's own stored form, and the job is no longer
    // flagged.
    QCOMPARE(store.value(QStringLiteral("jobs/1/password")).toString(),
             AppSettings::obfuscatePassword(QStringLiteral("typed")));
    QVERIFY(!loaded().jobs.first().passwordUnrecognised);
}

void TestAppSettings::storedPasswordForm_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("isStored");

    // The program's own form of each password, including tabs and ini punctuation, is accepted.
    for (const char *password : {"a", "secret", "pässwörd €uro 漢字 🙂", "with\ttab", "a=b;c,d\\e\"f%g"})
        QTest::addRow("stored form of %s", password) << AppSettings::obfuscatePassword(QString::fromUtf8(password))
                                                     << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not Base64") << "hunter2!" << false;
    QTest::newRow("padding missing") << "Ow" << false;
    QTest::newRow("spaces around") << " Ow== " << false;
    // A character outside Latin-1 cannot belong to Base64 text, so the value is refused.
    QTest::newRow("not Latin-1") << "Ow==€" << false;
    // Valid Base64 that decodes to bytes that are not UTF-8 text.
    QTest::newRow("decodes to no UTF-8") << QString::fromLatin1(QByteArray("\xff\xfe\xfd").toBase64()) << false;
    // The program can produce this form, but it decodes to a newline, so the value is not taken as
    // a stored password.
    QTest::newRow("decodes to a control character")
        << AppSettings::obfuscatePassword(QStringLiteral("a\nb")) << false;
}

void TestAppSettings::storedPasswordForm()
{
    QFETCH(QString, stored);
    QFETCH(bool, isStored);
    QCOMPARE(AppSettings::isStoredPassword(stored), isStored);
}

// The password file and command go into the file and back, count for
// sameStoredJob, and an edit of them merges like any other field.
void TestAppSettings::passwordSourcesAreStoredAndMerged()
{
    // opened is the job as the dialog found it, edited is the dialog's result, and current is the
    // list entry that was changed meanwhile.
    MirrorJob opened = namedJob(QStringLiteral("Job"));
    MirrorJob edited = opened;
    edited.passwordFile = QStringLiteral("/home/me/.pass");
    QVERIFY(!sameStoredJob(opened, edited));
    MirrorJob current = opened;
    current.passwordCommand = QStringLiteral("pass show ftp");
    QVERIFY(!sameStoredJob(opened, current));

    // Each field comes from whichever side changed it: passwordFile from edited and
    // passwordCommand from current.
    const MirrorJob merged = AppSettings::mergedEdit(current, opened, edited);
    QCOMPARE(merged.passwordFile, edited.passwordFile);
    QCOMPARE(merged.passwordCommand, current.passwordCommand);

    IsolatedSettings isolated;
    AppSettings settings;
    settings.jobs = {merged};
    settings.save();
    // The raw key shows the path is written unquoted and plain.
    QVERIFY(readRawFile(isolated).contains("passwordFile=/home/me/.pass"));
    const MirrorJob read = loaded().jobs.first();
    QVERIFY(sameStoredJob(read, settings.jobs.first()));

    // Cleared: the key leaves the file.
    settings.jobs[0].passwordFile.clear();
    settings.save();
    QVERIFY(!readRawFile(isolated).contains("passwordFile"));
    QCOMPARE(loaded().jobs.first().passwordCommand, QStringLiteral("pass show ftp"));
}

void TestAppSettings::homeFolder_data()
{
    QTest::addColumn<QString>("home"); // "<unset>", or relative to a temporary folder when it starts with "./"
    QTest::addColumn<AppSettings::HomeCheck::Outcome>("outcome");

    using Outcome = AppSettings::HomeCheck::Outcome;
    QTest::newRow("unset") << "<unset>" << Outcome::Unset;
    // An empty HOME is treated like an unset one.
    QTest::newRow("empty") << "" << Outcome::Unset;
    QTest::newRow("relative") << "home/me" << Outcome::Relative;
    // A path that does not exist and a path to a regular file both give NotAFolder.
    QTest::newRow("missing") << "./missing" << Outcome::NotAFolder;
    QTest::newRow("a file") << "./file" << Outcome::NotAFolder;
    QTest::newRow("a folder") << "./folder" << Outcome::Usable;
}

void TestAppSettings::homeFolder()
{
    QFETCH(QString, home);
    QFETCH(AppSettings::HomeCheck::Outcome, outcome);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("folder")));
    QFile file(temporary.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // "./" rows are turned into paths inside the temporary folder, where "folder" and "file" were
    // just made.
    if (home.startsWith(QLatin1String("./")))
        home = temporary.filePath(home.mid(2));
    // The one-argument form is used for the "<unset>" row. Every other row sets HOME to the row's
    // path.
    const std::unique_ptr<ScopedEnvironmentVariable> variable =
        home == QLatin1String("<unset>") ? std::make_unique<ScopedEnvironmentVariable>("HOME")
                                         : std::make_unique<ScopedEnvironmentVariable>("HOME", QFile::encodeName(home));

    const AppSettings::HomeCheck check = AppSettings::checkHome();
    QCOMPARE(check.outcome, outcome);
    QCOMPARE(check.usable(), outcome == AppSettings::HomeCheck::Outcome::Usable);
    // A problem text is given exactly when the home folder is not usable.
    QCOMPARE(check.problem.isEmpty(), check.usable());
    // For any row with a path, a problem must name that path.
    if (!home.isEmpty() && home != QLatin1String("<unset>"))
        QVERIFY2(check.problem.contains(home) || check.usable(), qPrintable(check.problem));
}

// The tests need no application object, so the appless main is used.
QTEST_APPLESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
