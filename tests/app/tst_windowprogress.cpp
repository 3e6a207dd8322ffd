// What the window shows of a run in progress: the file's and the run's
// bytes, percentage and time left on the panel, in the status bar and in the
// tray's tool tip, during a real run against a local server.

#include "app/traystatus.h"
#include "panel/vfdpanel.h"

#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "treefixture.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// "2 min 10 s left", "45 s left", "1 h 5 min left".
const QString kTimeLeft = QStringLiteral("([0-9]+ (h|min|s) )+left");

} // namespace

class TestWindowProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runShowsBytesPercentAndTimeLeft();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
};

void TestWindowProgress::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestWindowProgress::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
}

void TestWindowProgress::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

void TestWindowProgress::runShowsBytesPercentAndTimeLeft()
{
    // Two small files and one that takes about four seconds at the job's
    // limit: 1 MB and 20 bytes in all.
    QTemporaryDir served;
    QVERIFY(TreeFixture::writeFile(served.path() + "/a.txt", QByteArray(10, 'a'), TreeFixture::fixedTime(1)));
    QVERIFY(TreeFixture::writeFile(served.path() + "/b.txt", QByteArray(10, 'b'), TreeFixture::fixedTime(1)));
    QVERIFY(TreeFixture::writeFile(served.path() + "/big.bin", QByteArray(1024 * 1024, 'N'), TreeFixture::fixedTime(1)));
    FtpTestServer server;
    QVERIFY2(server.serveReadOnly(served.path()), qPrintable(server.errorString()));

    MirrorJob job = makeJob(QStringLiteral("Photos"), server.port(), localRoot->path() + QStringLiteral("/mirror"));
    job.config.user = QStringLiteral("anonymous");
    job.config.timeoutMs = 10000;
    job.config.limitKBps = 256;
    // A second connection downloads while the walk goes on, so that the walk
    // ends, and the run's total is known, while the big file still comes.
    // (Alone, the walk fetches each file as it lists it.)
    job.config.parallelDownloads = 2;
    saveJobs({job});

    Window w;
    // Ten times as fast as the wall clock: the estimates have their rate
    // after a tenth of a second instead of a second.
    QElapsedTimer wall;
    wall.start();
    w.window->setProgressClock([&wall] { return wall.elapsed() * 10; });
    auto *panel = w.window->findChild<VfdPanel *>();
    auto *tray = w.window->findChild<TrayStatus *>();
    auto *statusLabel = w.window->findChild<QLabel *>(QStringLiteral("statusLabel"));
    QVERIFY(panel && tray && statusLabel);

    const QRegularExpression fileText(QStringLiteral("^[0-9.]+ [KM]?B of 1\\.0 MB \u00B7 ([0-9]+)% \u00B7 ") + kTimeLeft
                                      + QStringLiteral("$"));
    // After the walk: the files and bytes of what it decided, final.
    const QRegularExpression runText(QStringLiteral("^[0-2] of 3 files \u00B7 [0-9.]+ [KM]?B of 1\\.0 MB \u00B7 ([0-9]+)% "
                                                    "\u00B7 ")
                                     + kTimeLeft + QStringLiteral("$"));
    const QRegularExpression toolTip(QStringLiteral("^Skerrypull \u2014 mirroring 'Photos': ([0-9]+)%, ") + kTimeLeft
                                     + QStringLiteral("$"));
    const QRegularExpression status(QStringLiteral("^Downloading big\\.bin \u2014 [0-2] of 3 files \u00B7 "));

    w.invoke("onSyncAll");
    const bool shown = QTest::qWaitFor(
        [&] {
            return fileText.match(panel->displayedFileProgressText()).hasMatch()
                   && runText.match(panel->displayedRunProgressText()).hasMatch()
                   && toolTip.match(tray->toolTip()).hasMatch() && status.match(statusLabel->text()).hasMatch();
        },
        20000);
    QVERIFY2(shown, qPrintable(QStringLiteral("file: %1\nrun: %2\ntool tip: %3\nstatus: %4\nlog: %5")
                                   .arg(panel->displayedFileProgressText(), panel->displayedRunProgressText(),
                                        tray->toolTip(), statusLabel->text(), w.logText())));
    QCOMPARE(panel->displayedCurrentFile(), QStringLiteral("big.bin"));
    // The tool tip tells the run's percentage, not the file's.
    QCOMPARE(toolTip.match(tray->toolTip()).captured(1), runText.match(panel->displayedRunProgressText()).captured(1));

    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QVERIFY(panel->grab().save(QStringLiteral(SCREENSHOT_DIR "/panel-during-run.png")));

    // Once it has ended, nothing claims a run is going on.
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Photos] Complete")), 30000);
    QVERIFY(panel->displayedFileProgressText().isEmpty());
    QVERIFY(panel->displayedRunProgressText().isEmpty());
    QCOMPARE(tray->toolTip(), QStringLiteral("Skerrypull \u2014 idle"));
    QVERIFY(TreeFixture::differences(served.path(), localRoot->path() + QStringLiteral("/mirror")).isEmpty());
}

QTEST_MAIN(TestWindowProgress)
#include "tst_windowprogress.moc"
