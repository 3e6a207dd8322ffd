// The window program's own options: --help and --version answer on a
// terminal without starting a window or needing a display; --hidden is read
// among Qt's options.

#include "app/appoptions.h"

#include <QProcess>
#include <QtTest>

// Lets the enum fill a QTest data column and be compared with QCOMPARE.
Q_DECLARE_METATYPE(AppOptions::Action)

class TestAppOptions : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
};

void TestAppOptions::parse_data()
{
    using Action = AppOptions::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("hidden");
    // Each list is what follows the program name, which parse() is given first.
    QTest::newRow("nothing") << QStringList{} << Action::Run << false;
    QTest::newRow("hidden") << QStringList{"--hidden"} << Action::Run << true;
    // Qt's own "-platform offscreen" must neither stop parsing nor hide the --hidden after it.
    QTest::newRow("Qt's options left alone") << QStringList{"-platform", "offscreen", "--hidden"} << Action::Run << true;
    QTest::newRow("--help") << QStringList{"--help"} << Action::Help << false;
    QTest::newRow("-h among others") << QStringList{"-style", "fusion", "-h"} << Action::Help << false;
    QTest::newRow("--version") << QStringList{"--version"} << Action::Version << false;
    QTest::newRow("-V") << QStringList{"-V"} << Action::Version << false;
    // With both --version and --help given, the earlier one decides.
    QTest::newRow("the first one wins") << QStringList{"-V", "--help"} << Action::Version << false;
    // "--hidden-not" stands as the value of -platform and must not be taken for --hidden.
    QTest::newRow("a value is no option") << QStringList{"-platform", "--hidden-not"} << Action::Run << false;
}

void TestAppOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(AppOptions::Action, action);
    QFETCH(bool, hidden);
    // The program name goes first, as in argv.
    const AppOptions options = AppOptions::parse(QStringList{QStringLiteral("skerrypull")} + arguments);
    QCOMPARE(options.action, action);
    QCOMPARE(options.hidden, hidden);
}

void TestAppOptions::answersWithoutADisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--help") << "--help" << "Usage: skerrypull [--hidden] [Qt options]";
    // The expected version comes from the same PROJECT_VERSION macro the build passes to the
    // program.
    QTest::newRow("--version") << "--version" << QStringLiteral("skerrypull %1").arg(QStringLiteral(PROJECT_VERSION));
}

// No display, no platform plugin that could stand in for one: a window
// started by mistake would fail or wait, instead of answering.
void TestAppOptions::answersWithoutADisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, firstLine);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    // Forcing xcb with no DISPLAY leaves Qt no other plugin to fall back on, so any window the
    // program opened would fail.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SKERRYPULL_APP), {option});
    // Ten seconds bounds a program that would hang waiting for a display.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    // Only the first line of standard output is compared, so the rest of the help text may change
    // freely.
    QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), firstLine);
    // An empty standard error also shows that no platform warning was printed.
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

// The test itself runs without a GUI; only the child process is put to the test.
QTEST_GUILESS_MAIN(TestAppOptions)
#include "tst_appoptions.moc"
