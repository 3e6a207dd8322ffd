/*
 * Tests the job model's defaults and free functions: validateJob and the order in which it reports
 * problems, duplicateLocalFolder, uniqueJobName, the serverLabel, transferLabel and countLabel
 * strings, hasUsableSchedule, and how MirrorConfig travels through Qt's meta-type system. Each
 * data-driven slot builds a fresh MirrorJob, MirrorConfig or AppSettings from its defaults, sets
 * only the fields a row varies, and compares one function's result with the expected value. The
 * defaults slot pins those starting values, and the other slots lean on them, as when a job with
 * only a host and a full path passes validation because the default port 21 is already valid.
 */
#include "model/appsettings.h"
#include "model/countlabel.h"
#include "model/mirrorconfig.h"
#include "model/mirrorjob.h"

#include <QMetaType>
#include <QtTest>

class TestMirrorJob : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void validateJob_data();
    void validateJob();
    void validateJobWithoutMessagePointer();
    void validateJobWithKeyringProblem_data();
    void validateJobWithKeyringProblem();
    void duplicateLocalFolder_data();
    void duplicateLocalFolder();
    void uniqueJobName_data();
    void uniqueJobName();
    void serverLabel_data();
    void serverLabel();
    void transferLabel_data();
    void transferLabel();
    void countLabel_data();
    void countLabel();
    void hasUsableSchedule_data();
    void hasUsableSchedule();
    void configTravelsAsNamedMetaType();
};

void TestMirrorJob::defaults()
{
    // A default-built job is enabled and uses FTP on port 21 at remote "/", asks about unknown
    // certificates, and holds exactly one schedule rule with the values checked below.
    const MirrorJob job;
    QVERIFY(job.name.isEmpty());
    QVERIFY(job.enabled);
    QCOMPARE(job.config.port, quint16(21));
    QCOMPARE(job.config.protocol, RemoteProtocol::Ftp);
    QVERIFY(job.config.certificateTrust.pinnedSha256.isEmpty());
    QCOMPARE(job.config.certificateTrust.unknown, UnknownCertificate::Ask);
    QCOMPARE(job.config.timeoutMs, 30000);
    QCOMPARE(job.config.remoteDir, QStringLiteral("/"));
    QCOMPARE(job.config.syncMode, SyncMode::NewAndChanged);
    QCOMPARE(job.config.compareBy, CompareBy::SizeAndTime);
    QVERIFY(!job.config.deleteExtraneous);
    QVERIFY(job.config.recursive);
    QCOMPARE(job.scheduleMode, ScheduleMode::Interval);
    QCOMPARE(job.intervalMins, 60);
    QCOMPARE(job.rules.size(), 1);
    QCOMPARE(job.rules.first().days, quint8(0x7F));
    QCOMPARE(job.rules.first().hours, quint32(0xFFFFFF));
    QCOMPARE(job.rules.first().minutes, QList<int>{0});
    // A stored result that is not valid still reads as ok, so a job that has never run shows no
    // failure.
    QVERIFY(!job.storedResult.isValid());
    QVERIFY(job.storedResult.ok);
}

void TestMirrorJob::validateJob_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("localDir");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");

    // %1 is filled with the folder exactly as typed, so the message repeats the relative path
    // unchanged.
    const QString relative =
        QStringLiteral("'Photos' has a relative local folder ('%1'); choose a full path.");
    const QString noPort = QStringLiteral("'Photos' has no valid port (1 to 65535).");

    QTest::newRow("complete") << "ftp.example.com" << "/tmp/mirror" << 21 << true << "";
    QTest::newRow("no host") << "" << "/tmp/mirror" << 21 << false << "'Photos' has no FTP host set.";
    // Whitespace-only values count as empty, and the host is checked before the folder, so only
    // the host is reported.
    QTest::newRow("blank host, blank folder: host reported")
        << "   " << " " << 21 << false << "'Photos' has no FTP host set.";
    QTest::newRow("no local folder") << "ftp.example.com" << "" << 21 << false
                                     << "'Photos' has no local folder set.";
    QTest::newRow("blank local folder") << "ftp.example.com" << "\t " << 21 << false
                                        << "'Photos' has no local folder set.";
    QTest::newRow("relative local folder") << "ftp.example.com" << "relative/dir" << 21 << false
                                           << relative.arg(QStringLiteral("relative/dir"));
    // A leading "./" still makes the path relative.
    QTest::newRow("folder under the working folder") << "ftp.example.com" << "./mirror" << 21 << false
                                                     << relative.arg(QStringLiteral("./mirror"));
    // "~" is not expanded to the home folder, so "~/Mirror" counts as relative.
    QTest::newRow("home shorthand is not expanded") << "ftp.example.com" << "~/Mirror" << 21 << false
                                                    << relative.arg(QStringLiteral("~/Mirror"));
    // Port 0 is rejected; 65535, the top of the range, passes in the next row.
    QTest::newRow("no port") << "ftp.example.com" << "/tmp/mirror" << 0 << false << noPort;
    QTest::newRow("highest port") << "ftp.example.com" << "/tmp/mirror" << 65535 << true << "";
    // Checks run host first, then local folder (empty, then relative), then port, and only the
    // first failure is reported.
    QTest::newRow("no host and no port: host reported")
        << "" << "/tmp/mirror" << 0 << false << "'Photos' has no FTP host set.";
    QTest::newRow("no folder and no port: folder reported")
        << "ftp.example.com" << "" << 0 << false << "'Photos' has no local folder set.";
    QTest::newRow("relative folder and no port: folder reported")
        << "ftp.example.com" << "mirror" << 0 << false << relative.arg(QStringLiteral("mirror"));
}

void TestMirrorJob::validateJob()
{
    QFETCH(QString, host);
    QFETCH(QString, localDir);
    QFETCH(int, port);
    QFETCH(bool, valid);
    QFETCH(QString, message);

    // Only the name, host, folder and port are set; everything else keeps the defaults checked
    // above.
    MirrorJob job;
    job.name = QStringLiteral("Photos");
    job.config.host = host;
    job.config.localDir = localDir;
    job.config.port = quint16(port);

    // Seeded with a marker so a valid job can be shown to leave the message untouched rather than
    // clearing it.
    QString reported = QStringLiteral("untouched");
    QCOMPARE(::validateJob(job, &reported), valid);
    QCOMPARE(reported, valid ? QStringLiteral("untouched") : message);
}

void TestMirrorJob::validateJobWithoutMessagePointer()
{
    MirrorJob job;
    // With the message pointer left out, a default job fails because it has no host or folder;
    // setting both is enough, since the default port 21 is already valid.
    QVERIFY(!::validateJob(job));
    job.config.host = QStringLiteral("h");
    job.config.localDir = QStringLiteral("/l");
    QVERIFY(::validateJob(job));
}

void TestMirrorJob::validateJobWithKeyringProblem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("unrecognised"); // the file's password is in no form this version reads
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");

    // %1 is the job name as a shell needs it in the command, so the hint can be pasted as shown.
    const QString cliHint = QStringLiteral("; give it one with `skerrypull-cli job edit %1 --ask-password`, "
                                           "`--password-file FILE` or `--password-command CMD`.");
    QTest::newRow("password read") << "Photos" << "secret" << "" << false << "" << "ftp.example.com" << true << "";
    // An empty password with no problem recorded is not an error.
    QTest::newRow("no password, none expected")
        << "Photos" << "" << "" << false << "" << "ftp.example.com" << true << "";
    QTest::newRow("password not read")
        << "Photos" << "" << "the keyring is locked" << false << "" << "ftp.example.com" << false
        << "'Photos': the password could not be read from the keyring (the keyring is locked)" + cliHint.arg("Photos");
    // A name with a single quote is wrapped in single quotes, each inner quote becoming '\'', so
    // Bob's files gives 'Bob'\''s files'; the name inside the message stays as typed.
    QTest::newRow("password not read, name quoted for a shell")
        << "Bob's files" << "" << "the keyring is locked" << false << "" << "ftp.example.com" << false
        << "'Bob's files': the password could not be read from the keyring (the keyring is locked)"
               + cliHint.arg("'Bob'\\''s files'");
    // The user typed a new one: it replaces the one the keyring kept.
    QTest::newRow("new password typed")
        << "Photos" << "typed" << "the keyring is locked" << false << "" << "ftp.example.com" << true << "";
    // The host check comes before the keyring check, so a missing host hides the keyring problem.
    QTest::newRow("no host reported first")
        << "Photos" << "" << "the keyring is locked" << false << "" << "" << false << "'Photos' has no FTP host set.";
    // With no typed password, a stored password in an unrecognised form fails with its own
    // message; a typed password, as in the next row, overrides it.
    QTest::newRow("password in no known form")
        << "Photos" << "" << "" << true << "" << "ftp.example.com" << false
        << "'Photos': the password in the settings file is neither the program's stored form nor marked as plain: "
           "write password=plain:YOUR-PASSWORD, or use passwordFile / passwordCommand.";
    QTest::newRow("password in no known form, new one typed")
        << "Photos" << "typed" << "" << true << "" << "ftp.example.com" << true << "";
    // Asked at each run: neither the keyring nor the file's value matters.
    QTest::newRow("keyring unreadable, password file set")
        << "Photos" << "" << "the keyring is locked" << false << "/home/me/.ftp-pass" << "ftp.example.com" << true
        << "";
    QTest::newRow("password in no known form, password file set")
        << "Photos" << "" << "" << true << "/home/me/.ftp-pass" << "ftp.example.com" << true << "";
}

void TestMirrorJob::validateJobWithKeyringProblem()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    QFETCH(bool, unrecognised);
    QFETCH(QString, passwordFile);
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QFETCH(QString, message);

    MirrorJob job;
    job.name = name;
    job.config.host = host;
    job.config.localDir = QStringLiteral("/tmp/mirror");
    job.config.password = password;
    // passwordProblem holds the keyring's reason; a non-empty value marks the stored password as
    // unreadable.
    job.passwordProblem = problem;
    job.passwordUnrecognised = unrecognised;
    job.passwordFile = passwordFile;
    // reported starts empty, and valid rows expect it to stay empty.
    QString reported;
    QCOMPARE(::validateJob(job, &reported), valid);
    QCOMPARE(reported, message);
}

void TestMirrorJob::duplicateLocalFolder_data()
{
    QTest::addColumn<QString>("localDir");
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("expected");
    // The new folder sits beside the original, in its parent, and is named after the job:
    // /srv/mirror/photos gives /srv/mirror/Photos (2).
    QTest::newRow("beside the original") << "/srv/mirror/photos" << "Photos (2)" << "/srv/mirror/Photos (2)";
    // A trailing slash does not change which folder counts as the parent.
    QTest::newRow("trailing slash") << "/srv/mirror/photos/" << "Photos (2)" << "/srv/mirror/Photos (2)";
    // A slash in the job name would make a subfolder, so it is replaced by a dash.
    QTest::newRow("slash in the name") << "/data/a" << "Site A/B (2)" << "/data/Site A-B (2)";
    // When the job name equals the original folder's name the result would be the same folder, so
    // " (copy)" is added to the folder's name.
    QTest::newRow("name equal to the folder") << "/data/Docs" << "Docs" << "/data/Docs (copy)";
    // ".." would name the parent, so the original folder's name with " (copy)" is used instead.
    QTest::newRow("name of dots") << "/data/docs" << ".." << "/data/docs (copy)";
    // At the root the parent is "/", giving /Docs (2).
    QTest::newRow("at the root") << "/docs" << "Docs (2)" << "/Docs (2)";
}

void TestMirrorJob::duplicateLocalFolder()
{
    QFETCH(QString, localDir);
    QFETCH(QString, jobName);
    QFETCH(QString, expected);
    QCOMPARE(::duplicateLocalFolder(localDir, jobName), expected);
}

void TestMirrorJob::uniqueJobName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<int>("editedIndex");
    QTest::addColumn<QString>("expected");

    // Surrounding spaces are trimmed from a name that is free.
    QTest::newRow("free name kept and trimmed") << QStringList{"Backup"} << "  Photos " << -1 << "Photos";
    // Comparison ignores case and skips numbered forms already taken: Archive clashes with
    // archive, Archive (2) is taken, so the result is Archive (3).
    QTest::newRow("clash ignoring case, numbered form taken too")
        << QStringList{"archive", "Archive (2)"} << "Archive" << -1 << "Archive (3)";
    // editedIndex is the position of the job being renamed; its own current name does not count as
    // a clash, and -1 means no job is being edited.
    QTest::newRow("editing the only job of that name keeps it")
        << QStringList{"Archive", "Other"} << "Archive" << 0 << "Archive";
    // Index 1 is Other, so Archive at index 0 still clashes; the suffix goes on the proposal as
    // typed, keeping its lower case.
    QTest::newRow("editing another job still clashes")
        << QStringList{"Archive", "Other"} << "archive" << 1 << "archive (2)";
    // An empty or blank proposal becomes New job, which is then numbered like any other name, case
    // ignored.
    QTest::newRow("empty proposal") << QStringList{"Backup"} << "" << -1 << "New job";
    QTest::newRow("blank proposal with a New job present")
        << QStringList{"new JOB"} << "   " << -1 << "New job (2)";
    // Numbering continues past taken numbers whatever their case: (2) and (3) are taken, so Data
    // (4).
    QTest::newRow("numbered candidates skip taken numbers ignoring case")
        << QStringList{"Data", "DATA (2)", "data (3)"} << "Data" << -1 << "Data (4)";

    // Builds Full and Full (2) through Full (999), 999 names in all, so every numbered candidate
    // up to 999 is taken.
    QStringList everyCandidate{"Full"};
    for (int n = 2; n <= 999; ++n)
        everyCandidate.append(QStringLiteral("Full (%1)").arg(n));
    // With no free candidate left, the proposal comes back unchanged even though it clashes.
    QTest::newRow("all candidates up to 999 taken: base unchanged") << everyCandidate << "Full" << -1 << "Full";
}

void TestMirrorJob::uniqueJobName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, proposed);
    QFETCH(int, editedIndex);
    QFETCH(QString, expected);

    // Only the names of the jobs matter here, so each job is otherwise default.
    AppSettings settings;
    for (const QString &name : existing) {
        MirrorJob job;
        job.name = name;
        settings.jobs.append(job);
    }
    QCOMPARE(::uniqueJobName(settings, proposed, editedIndex), expected);
}

void TestMirrorJob::serverLabel_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");

    const QString host = QStringLiteral("ftp.example.com");
    // Port 21 is left out of the label; any other port is appended after a colon.
    QTest::newRow("bare host") << host << "" << 21 << "ftp.example.com";
    QTest::newRow("host and port") << host << "" << 2121 << "ftp.example.com:2121";
    // A user, when set, goes before the host with an "@".
    QTest::newRow("user, host and port") << host << "alice" << 990 << "alice@ftp.example.com:990";
    QTest::newRow("user and host") << host << "bob" << 21 << "bob@ftp.example.com";
    // The last group of an IPv6 address would read as the port.
    QTest::newRow("IPv6 host and port") << "2001:db8::1" << "" << 2121 << "[2001:db8::1]:2121";
    // Without a port the IPv6 address stays bare, with no brackets.
    QTest::newRow("IPv6 host") << "::1" << "" << 21 << "::1";
    // Brackets the user already typed are kept, not doubled.
    QTest::newRow("IPv6 host typed in brackets, and port") << "[::1]" << "" << 2121 << "[::1]:2121";
}

void TestMirrorJob::serverLabel()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(QString, expected);

    MirrorConfig config;
    config.host = host;
    config.user = user;
    config.port = quint16(port);
    QCOMPARE(::serverLabel(config), expected);
}

void TestMirrorJob::transferLabel_data()
{
    QTest::addColumn<SyncMode>("syncMode");
    QTest::addColumn<bool>("prune");
    QTest::addColumn<QString>("expected");

    // The mode gives the words, and " + PRUNE" is appended when deleteExtraneous is set.
    QTest::newRow("new and changed") << SyncMode::NewAndChanged << false << "NEW + CHANGED";
    QTest::newRow("new only") << SyncMode::NewOnly << false << "NEW ONLY";
    QTest::newRow("full sync pruned") << SyncMode::FullSync << true << "FULL SYNC + PRUNE";
    // Modes read from a settings file that this version has no name for.
    QTest::newRow("unknown mode pruned") << SyncMode(7) << true << "NEW + CHANGED + PRUNE";
    QTest::newRow("negative mode") << SyncMode(-1) << false << "NEW + CHANGED";
}

void TestMirrorJob::transferLabel()
{
    QFETCH(SyncMode, syncMode);
    QFETCH(bool, prune);
    QFETCH(QString, expected);

    MirrorConfig config;
    config.syncMode = syncMode;
    config.deleteExtraneous = prune;
    QCOMPARE(::transferLabel(config), expected);
}

void TestMirrorJob::countLabel_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");

    // Only exactly 1 takes the singular; 0 and negative counts take the plural, and the number is
    // printed as given.
    QTest::newRow("zero takes the plural") << 0 << "0 jobs";
    QTest::newRow("one takes the singular") << 1 << "1 job";
    QTest::newRow("two") << 2 << "2 jobs";
    QTest::newRow("negative") << -1 << "-1 jobs";
}

void TestMirrorJob::countLabel()
{
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(::countLabel(count, QStringLiteral("job"), QStringLiteral("jobs")), expected);
}

void TestMirrorJob::hasUsableSchedule_data()
{
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<QList<ScheduleRule>>("rules");
    QTest::addColumn<bool>("usable");

    // Each of these rules clears one part of an otherwise default rule; a default rule is usable,
    // as the mixed row below shows.
    ScheduleRule noMinutes;
    noMinutes.minutes.clear();
    ScheduleRule noDays;
    noDays.days = 0;
    ScheduleRule noHours;
    noHours.hours = 0;

    const ScheduleMode interval = ScheduleMode::Interval;
    const ScheduleMode atSetTimes = ScheduleMode::AtSetTimes;
    // In interval mode the rules are not consulted, so no rules or an unusable one still give a
    // usable schedule.
    QTest::newRow("interval, no rules") << interval << QList<ScheduleRule>{} << true;
    QTest::newRow("interval, unusable rule") << interval << QList<ScheduleRule>{noMinutes} << true;
    // At set times, at least one rule needs days, hours and minutes all set; a rule lacking any
    // one of them counts for nothing.
    QTest::newRow("set times, only rule has no minutes")
        << atSetTimes << QList<ScheduleRule>{noMinutes} << false;
    QTest::newRow("set times, no days / no hours")
        << atSetTimes << QList<ScheduleRule>{noDays, noHours} << false;
    QTest::newRow("set times, one usable among unusable")
        << atSetTimes << QList<ScheduleRule>{noDays, ScheduleRule()} << true;
    // ScheduleMode(5) is handled as set times, so with no rules the schedule is not usable.
    QTest::newRow("any non-zero mode means set times") << ScheduleMode(5) << QList<ScheduleRule>{} << false;
}

void TestMirrorJob::hasUsableSchedule()
{
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(QList<ScheduleRule>, rules);
    QFETCH(bool, usable);

    MirrorJob job;
    job.scheduleMode = scheduleMode;
    job.rules = rules;
    QCOMPARE(::hasUsableSchedule(job), usable);
}

void TestMirrorJob::configTravelsAsNamedMetaType()
{
    // MirrorConfig must be registered under exactly that name, so a lookup by name yields the same
    // type as fromType.
    const QMetaType type = QMetaType::fromName("MirrorConfig");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<MirrorConfig>());

    MirrorConfig config;
    config.host = QStringLiteral("h");
    config.excludes = {QStringLiteral("*.tmp")};
    // Wrapping the config in a QVariant and reading it back keeps its fields, including the
    // excludes list.
    const QVariant carried = QVariant::fromValue(config);
    QCOMPARE(carried.value<MirrorConfig>().host, QStringLiteral("h"));
    QCOMPARE(carried.value<MirrorConfig>().excludes, QStringList{QStringLiteral("*.tmp")});
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestMirrorJob)
#include "tst_mirrorjob.moc"
