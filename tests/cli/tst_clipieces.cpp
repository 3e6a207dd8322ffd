// The command line's pieces on their own: reading the arguments, finding
// jobs by name, putting options into a job, and what goes to which stream.

#include "cli/clioptions.h"
#include "cli/consolereporter.h"
#include "cli/jobeditor.h"
#include "cli/joblookup.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Flushes first, so that bytes still held in the stream's buffer reach the file, then rewinds, so
// each call reads the whole file from its start rather than only what came after the last read.
// The bytes are read in 4096-byte chunks until fread gives nothing back and are decoded as UTF-8.
QString readBack(std::FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, int(read));
    return QString::fromUtf8(bytes);
}

// Builds a job with only its name and id set; every other field keeps its default, which is all
// that JobLookup needs in findingJobs.
MirrorJob named(const QString &name, const QString &id)
{
    MirrorJob job;
    job.name = name;
    job.id = id;
    return job;
}

} // namespace

// Each slot with a _data partner is run once per row that the partner adds, with the row's columns
// taken by QFETCH under the same names and types.
class TestCliPieces : public QObject
{
    Q_OBJECT

private slots:
    void parsing_data();
    void parsing();
    void findingJobs_data();
    void findingJobs();
    void jobOptions_data();
    void jobOptions();
    void onlyGivenOptionsChange();
    void streams_data();
    void streams();
    void progressLine_data();
    void progressLine();
};

void TestCliPieces::parsing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("check"); // what else must hold when accepted

    // The options are case-sensitive: lower-case -v turns on verbose and upper-case -V asks for
    // the version, and neither row may set the other flag.
    QTest::newRow("-v is verbose") << QStringList{"run", "-v", "Job"} << "" << "verbose";
    QTest::newRow("-V is the version") << QStringList{"-V"} << "" << "version";
    QTest::newRow("quiet") << QStringList{"-q", "list"} << "" << "quiet";
    QTest::newRow("quiet and verbose") << QStringList{"-q", "-v", "list"} << "exclude each other" << "";
    // The option written as --local=/m must be split at '=' into the same pair as a name followed
    // by a separate value, and the order of the options is kept.
    QTest::newRow("job add with options") << QStringList{"job", "add", "N", "--url", "ftp://h/", "--local=/m"} << ""
                                          << "two job options";
    QTest::newRow("job without action") << QStringList{"job"} << "job needs one of" << "";
    QTest::newRow("unknown job action") << QStringList{"job", "frob", "N"} << "Unknown job action 'frob'" << "";
    QTest::newRow("job options on list") << QStringList{"list", "--url", "ftp://h/"} << "list does not take --url" << "";
    QTest::newRow("schedule on mirror") << QStringList{"mirror", "ftp://h/", "/m", "--schedule", "hourly"}
                                        << "mirror does not take --schedule" << "";
    QTest::newRow("verify on a job") << QStringList{"job", "add", "N", "--verify"} << "job add does not take --verify" << "";
    QTest::newRow("dry run of an edit") << QStringList{"job", "edit", "N", "--dry-run"} << "job edit does not take --dry-run"
                                        << "";
    QTest::newRow("dry run of an add") << QStringList{"job", "add", "N", "--dry-run"} << "" << "reads only";
    QTest::newRow("mirror needs a folder") << QStringList{"mirror", "ftp://h/"} << "a server address and a local folder"
                                           << "";
    QTest::newRow("two jobs to show") << QStringList{"job", "show", "A", "B"} << "job show takes one job." << "";
    QTest::newRow("remove several") << QStringList{"job", "remove", "A", "B"} << "" << "writes";
    QTest::newRow("settings set") << QStringList{"settings", "set", "hook-when", "failure"} << "" << "writes";
    QTest::newRow("settings shown") << QStringList{"settings"} << "" << "reads only";
    QTest::newRow("settings half set") << QStringList{"settings", "set", "hook-when"} << "settings takes nothing" << "";
    QTest::newRow("value missing") << QStringList{"job", "add", "N", "--port"} << "--port needs a value." << "";
    QTest::newRow("list reads only") << QStringList{"list"} << "" << "reads only";
}

void TestCliPieces::parsing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, check);
    // The program name is put in front so that parse gets the list as argv would give it, with the
    // arguments after it.
    const CliOptions options = CliOptions::parse(QStringList{"skerrypull-cli"} + arguments);
    // Rows that must fail check only that the message holds the expected words; no other field of
    // the result is looked at.
    if (!error.isEmpty()) {
        QVERIFY2(options.error.contains(error), qPrintable(options.error));
        return;
    }
    // An accepted row must leave error empty before its own check runs.
    QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
    if (check == QLatin1String("verbose"))
        QVERIFY(options.verbose && !options.version && options.jobs == QStringList{"Job"});
    else if (check == QLatin1String("version"))
        QVERIFY(options.version && !options.verbose);
    else if (check == QLatin1String("quiet"))
        QVERIFY(options.quiet);
    else if (check == QLatin1String("two job options"))
        QCOMPARE(options.jobOptions, (QList<CliOptions::JobOption>{{"--url", "ftp://h/"}, {"--local", "/m"}}));
    else if (check == QLatin1String("writes"))
        QVERIFY(options.writesSettings());
    else if (check == QLatin1String("reads only"))
        QVERIFY(!options.writesSettings());
}

void TestCliPieces::findingJobs_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("id"); // empty: none found
    QTest::addColumn<QString>("problem");

    // The ids and names in these rows refer to the three jobs built in findingJobs.
    QTest::newRow("by id") << "id-2" << "id-2" << "";
    QTest::newRow("exact name first") << "Photos" << "id-2" << "";
    QTest::newRow("the one name in another case") << "papers" << "id-3" << "";
    // "PHOTOS" equals neither name exactly but matches both "photos" and "Photos" once case is
    // ignored, so no single job can be picked.
    QTest::newRow("two names in other cases") << "PHOTOS" << "" << "Several jobs are named 'PHOTOS'";
    QTest::newRow("unknown") << "Music" << "" << "No job is named 'Music'";
}

void TestCliPieces::findingJobs()
{
    QFETCH(QString, wanted);
    QFETCH(QString, id);
    QFETCH(QString, problem);
    // "photos" and "Photos" differ only in case. An exact match wins, so "Photos" gives id-2,
    // while "papers" matches "Papers" alone once case is ignored and gives id-3.
    const QList<MirrorJob> jobs = {named("photos", "id-1"), named("Photos", "id-2"), named("Papers", "id-3")};
    const JobLookup found = JobLookup::find(jobs, wanted);
    QCOMPARE(found.id, id);
    // The outcome must be Found exactly when an id is expected.
    QCOMPARE(found.outcome == JobLookup::Outcome::Found, !id.isEmpty());
    // In found rows problem is empty, and every QString contains the empty string, so this check
    // only has force in the rows that fail.
    QVERIFY2(found.problem.contains(problem), qPrintable(found.problem));
}

void TestCliPieces::jobOptions_data()
{
    QTest::addColumn<QStringList>("options"); // name, value, name, value ...; "-" for a switch
    QTest::addColumn<QString>("problem");     // empty: applied
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    // The server column reads as protocol, user, host, port and remote folder, joined by single
    // spaces; the user and password are taken out of the URL.
    QTest::newRow("url") << QStringList{"--url", "ftps://ann@files.example.org:2121/pub/x"} << "" << "server"
                         << "ftps ann files.example.org 2121 /pub/x";
    // Without a user, two spaces stand together. The port given after the protocol stays at 990.
    QTest::newRow("protocol then port") << QStringList{"--host", "h", "--protocol", "ftps", "--port", "990"} << "" << "server"
                                        << "ftps  h 990 /";
    QTest::newRow("home folder") << QStringList{"--local", "~/mirror"} << "" << "local" << QDir::homePath() + "/mirror";
    // A relative folder is made absolute against the current folder and cleaned, so m/../n becomes
    // <current>/n.
    QTest::newRow("relative folder") << QStringList{"--local", "m/../n"} << "" << "local" << QDir::currentPath() + "/n";
    // The modes are compared as the integer values of the two enums.
    QTest::newRow("mode and compare") << QStringList{"--mode", "full", "--compare", "size"} << "" << "modes" << "2 1";
    // --no-excludes empties the list built so far, so only the pattern added after it is left.
    QTest::newRow("excludes added and cleared") << QStringList{"--exclude", "*.a", "--no-excludes", "-", "--exclude", "*.b"} << ""
                                                << "excludes" << "*.b";
    QTest::newRow("every 15 minutes") << QStringList{"--schedule", "every 15m"} << "" << "interval" << "15";
    // The timeout is given in seconds and stored in milliseconds: 45 becomes 45000.
    QTest::newRow("limits") << QStringList{"--parallel", "3", "--limit-rate", "250", "--timeout", "45"} << "" << "limits"
                            << "3 250 45000";
    // The password column is the password, the password file and the password command, joined by
    // spaces. --no-password comes last and empties all three, leaving only the two spaces.
    QTest::newRow("newest password source wins") << QStringList{"--password-command", "pass ftp", "--no-password"} << ""
                                                 << "password" << "  ";
    // The %40 in the URL is decoded to '@', giving the password p@ss with no file and no command.
    QTest::newRow("url with a password") << QStringList{"--url", "ftp://u:p%40ss@h/"} << "" << "password" << "p@ss  ";
    // Each refused row expects a problem message that starts with the name of the option that was
    // refused.
    QTest::newRow("port zero") << QStringList{"--port", "0"} << "--port" << "" << "";
    QTest::newRow("port a word") << QStringList{"--port", "ftp"} << "--port" << "" << "";
    QTest::newRow("protocol unknown") << QStringList{"--protocol", "gopher"} << "--protocol" << "" << "";
    QTest::newRow("timeout zero") << QStringList{"--timeout", "0"} << "--timeout" << "" << "";
    QTest::newRow("rate negative") << QStringList{"--limit-rate", "-1"} << "--limit-rate" << "" << "";
    QTest::newRow("compare unknown") << QStringList{"--compare", "hash"} << "--compare" << "" << "";
    QTest::newRow("empty name") << QStringList{"--name", " "} << "--name" << "" << "";
}

void TestCliPieces::jobOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, problem);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QList<CliOptions::JobOption> given;
    // Options are read two at a time as name and value; a "-" value becomes a null QString.
    for (int i = 0; i + 1 < options.size(); i += 2)
        given.append({options.at(i), options.at(i + 1) == QLatin1String("-") ? QString() : options.at(i + 1)});
    // When the count is odd, the last name has no value and is added with an empty one.
    if (options.size() % 2 == 1)
        given.append({options.last(), QString()});
    for (CliOptions::JobOption &option : given) {
        // Switches are given without a value.
        if (option.first.startsWith(QLatin1String("--no-")))
            option.second.clear();
    }

    // A default job for every row, so no row sees the options of an earlier one.
    MirrorJob job;
    const JobEditor::Result result = JobEditor::apply(given, &job);
    if (!problem.isEmpty()) {
        QCOMPARE(result.outcome, JobEditor::Outcome::Refused);
        QVERIFY2(result.problem.startsWith(problem), qPrintable(result.problem));
        return;
    }
    QVERIFY2(result.outcome == JobEditor::Outcome::Applied, qPrintable(result.problem));
    const MirrorConfig &c = job.config;
    QString actual;
    // Each field is turned into one string in the layout of its row's value column; any other
    // field name leaves actual empty.
    if (field == QLatin1String("server"))
        actual = QStringLiteral("%1 %2 %3 %4 %5").arg(remoteProtocolName(c.protocol), c.user, c.host).arg(c.port).arg(c.remoteDir);
    else if (field == QLatin1String("local"))
        actual = c.localDir;
    else if (field == QLatin1String("modes"))
        actual = QStringLiteral("%1 %2").arg(int(c.syncMode)).arg(int(c.compareBy));
    else if (field == QLatin1String("excludes"))
        actual = c.excludes.join(QLatin1Char(' '));
    else if (field == QLatin1String("interval"))
        actual = job.scheduleMode == ScheduleMode::Interval ? QString::number(job.intervalMins) : QStringLiteral("rules");
    else if (field == QLatin1String("limits"))
        actual = QStringLiteral("%1 %2 %3").arg(c.parallelDownloads).arg(c.limitKBps).arg(c.timeoutMs);
    else if (field == QLatin1String("password"))
        actual = QStringLiteral("%1 %2 %3").arg(c.password, job.passwordFile, job.passwordCommand);
    QCOMPARE(actual, value);
}

// An edit is the job as it was with the options put in: nothing else moves.
void TestCliPieces::onlyGivenOptionsChange()
{
    MirrorJob job;
    job.name = QStringLiteral("Kept");
    job.config.host = QStringLiteral("h");
    job.config.localDir = QStringLiteral("/srv/m");
    job.config.excludes = {QStringLiteral("*.tmp")};
    job.config.password = QStringLiteral("pw");
    job.intervalMins = 30;
    // The edit is made on a copy, so that job keeps the state from before it.
    MirrorJob edited = job;
    QCOMPARE(JobEditor::apply({{QStringLiteral("--parallel"), QStringLiteral("2")}}, &edited).outcome,
             JobEditor::Outcome::Applied);
    QCOMPARE(edited.config.parallelDownloads, 2);
    // The one field the option changed is put back, so that sameStoredJob compares every other
    // stored field with the original.
    edited.config.parallelDownloads = job.config.parallelDownloads;
    QVERIFY(sameStoredJob(edited, job));
}

void TestCliPieces::streams_data()
{
    QTest::addColumn<int>("detail");
    QTest::addColumn<bool>("service");
    QTest::addColumn<int>("outLines");
    QTest::addColumn<int>("errorLines");

    // Three links skipped, one info line, one error, one protocol line.
    QTest::newRow("normal") << int(ConsoleReporter::Detail::Normal) << false << 1 << 3; // first, "2 more", error
    // The error stream gets all three links and the error, with no "more like" summary line.
    QTest::newRow("verbose") << int(ConsoleReporter::Detail::Verbose) << false << 2 << 4;
    // Quiet leaves only the error, on the error stream.
    QTest::newRow("quiet") << int(ConsoleReporter::Detail::Quiet) << false << 0 << 1;
    // Same counts as normal, but each line must start with a time stamp and a level.
    QTest::newRow("service") << int(ConsoleReporter::Detail::Normal) << true << 1 << 3;
}

// Results on one stream, trouble on the other; a warning that repeats is
// told once and counted; a service's lines carry their time.
void TestCliPieces::streams()
{
    QFETCH(int, detail);
    QFETCH(bool, service);
    QFETCH(int, outLines);
    QFETCH(int, errorLines);
    // Temporary files stand in for stdout and stderr, so the reporter writes through real FILE
    // streams that can then be read back.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    {
        ConsoleReporter reporter(out, err, service ? ConsoleReporter::Style::Service : ConsoleReporter::Style::Plain,
                                 ConsoleReporter::Detail(detail));
        for (const char *name : {"a", "b", "c"})
            reporter.log(QStringLiteral("Skipping symlink '%1'.").arg(QLatin1String(name)), LogLevel::Warning);
        reporter.log(QStringLiteral("Mirroring ftp://h/ -> /m"), LogLevel::Info);
        reporter.log(QStringLiteral("Cannot connect to h:21"), LogLevel::Error);
        reporter.log(QStringLiteral("USER anonymous"), LogLevel::Protocol);
        reporter.endProgress();
    }
    // SkipEmptyParts keeps the final newline from counting as an extra empty line.
    const QStringList outText = readBack(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString errAll = readBack(err);
    const QStringList errText = errAll.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::fclose(out);
    std::fclose(err);
    QCOMPARE(outText.size(), outLines);
    QCOMPARE(errText.size(), errorLines);
    // Every detail level, quiet included, must show the error on the error stream.
    QVERIFY2(errAll.contains(QLatin1String("Cannot connect to h:21")), qPrintable(errAll));
    // Normal: the first link, the error, then how many more links.
    if (ConsoleReporter::Detail(detail) == ConsoleReporter::Detail::Normal)
        QVERIFY2(errText.last().contains(QLatin1String("2 more like: Skipping symlink 'a'.")), qPrintable(errAll));
    if (ConsoleReporter::Detail(detail) == ConsoleReporter::Detail::Verbose)
        QVERIFY2(errAll.contains(QLatin1String("'c'")) && !errAll.contains(QLatin1String("more like")), qPrintable(errAll));
    if (service) {
        // The prefix is a date, a time and a level in capitals. The expression is static, so it is
        // built only once.
        static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (INFO|WARNING|ERROR): "));
        for (const QString &line : outText + errText)
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }
}

void TestCliPieces::progressLine_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("runFiles"); // 0: no run progress told
    QTest::addColumn<bool>("walkFinished");
    QTest::addColumn<QString>("expected");

    // A quarter of the file a second for two seconds; the run is the file
    // and as much again in the others.
    QTest::newRow("file") << QStringLiteral("a.bin") << qint64(8 << 20) << 0 << true
                          << QStringLiteral("a.bin  4.0 MB of 8.0 MB \u00B7 50% \u00B7 2 s left");
    // The run total is 2 * 4 = 8 B. At second 2, 2 B are done, which is 25%, and at 1 B a second
    // the 6 B left take 6 s.
    QTest::newRow("file and run") << QStringLiteral("a") << qint64(4) << 2 << true
                                  << QStringLiteral("a  2 B of 4 B \u00B7 50% \u00B7 2 s left  |  0 of 2 files "
                                                    "\u00B7 2 B of 8 B \u00B7 25% \u00B7 6 s left");
    // While the walk is still going, the totals are given as "at least" and there is no percentage
    // or time left.
    QTest::newRow("while the walk goes on") << QStringLiteral("a") << qint64(4) << 2 << false
                                            << QStringLiteral("a  2 B of 4 B \u00B7 50% \u00B7 2 s left  |  0 of "
                                                              "at least 2 files \u00B7 2 B of at least 8 B");
    // 80 columns when the width cannot be asked: the run's end is cut.
    QTest::newRow("cut to the width")
        << QStringLiteral("a.bin") << qint64(8 << 20) << 2 << true
        << QStringLiteral("a.bin  4.0 MB of 8.0 MB \u00B7 50% \u00B7 2 s left  |  0 of 2 files \u00B7 4.0 MB of 16.0 MB\u2026");
}

// The line drawn in place carries the file's and the run's bytes,
// percentage and time left, in the words the window uses.
void TestCliPieces::progressLine()
{
    QFETCH(QString, file);
    QFETCH(qint64, fileSize);
    QFETCH(int, runFiles);
    QFETCH(bool, walkFinished);
    QFETCH(QString, expected);

    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    // The guard closes both files even when a QVERIFY or QCOMPARE returns early.
    auto closeBoth = qScopeGuard([&] {
        std::fclose(out);
        std::fclose(err);
    });
    qint64 nowMs = 0;
    ConsoleReporter reporter(out, err, ConsoleReporter::Style::Terminal, ConsoleReporter::Detail::Normal);
    // The reporter reads time from nowMs, so the rate and the time left depend only on the seconds
    // the loop sets.
    reporter.setClock([&nowMs] { return nowMs; });
    for (int second = 0; second <= 2; ++second) {
        nowMs = second * 1000;
        // The bytes done are 0, a quarter and a half of the file at seconds 0, 1 and 2; with
        // fileSize 4 this gives 0, 1 and 2.
        const qint64 done = second * fileSize / 4;
        // The run's count comes first: the file's bytes draw the line.
        if (runFiles > 0)
            reporter.runProgress(RunProgress{0, runFiles, done, runFiles * fileSize, walkFinished});
        // The name is given only on the first call, yet the expected line still shows it, so the
        // reporter keeps the name across later calls that pass an empty one.
        reporter.progress(second == 0 ? file : QString(), done, fileSize);
    }
    // Each redraw starts with a carriage return and the clear-to-end-of-line escape, so splitting
    // on that sequence gives the drawn lines one by one, and the last is the final state.
    const QStringList drawn = readBack(out).split(QStringLiteral("\r\x1b[K"), Qt::SkipEmptyParts);
    QVERIFY(!drawn.isEmpty());
    QCOMPARE(drawn.last(), expected);
    QVERIFY(drawn.last().size() < 80);
    // Gone at the end, so that what follows starts on a clean line.
    reporter.endProgress();
    // readBack rewinds and reads the whole file again, so this checks that endProgress wrote a
    // clear as the very last thing.
    QVERIFY(readBack(out).endsWith(QStringLiteral("\r\x1b[K")));
}

// Builds main with a QCoreApplication and no GUI, then runs every slot of TestCliPieces.
QTEST_GUILESS_MAIN(TestCliPieces)
#include "tst_clipieces.moc"
