// Writes pictures of the status panel in its typical states into the build
// folder, for a person to look at after a change to the drawing.

#include "panelfixture.h"
#include "scopedtimezone.h"

#include "panel/vfdpanel.h"

#include <QDir>
#include <QFontInfo>
#include <QTimer>
#include <QtTest>

#include <functional>

// The ScopedTimeZone member holds one time zone for the whole life of the test object, so times
// drawn on the panel come out the same on every machine.
class TestVfdPanelSnapshots : public QObject
{
    Q_OBJECT

private:
    ScopedTimeZone m_zone{QByteArrayLiteral("Europe/Berlin")};

private slots:
    void initTestCase();
    void snapshot_data();
    void snapshot();
};

using Setup = std::function<void(PanelFixture &)>;
Q_DECLARE_METATYPE(Setup)

namespace {

// Fills in the job name, host and sync-mode label shared by most rows.
void showJob(VfdPanel &panel)
{
    panel.setJobName(QStringLiteral("Nightly releases"));
    panel.setHost(QStringLiteral("ftp.example.org"));
    panel.setSyncModeLabel(QStringLiteral("New + Changed + Prune"));
}

// Records five runs at fixed times on the fixture's current day and sets the last run to a few
// seconds after the latest of them, so every row that calls it draws the same run marks and the
// same last-run line.
void earlierRunsToday(PanelFixture &fixture)
{
    const QDate today = fixture.now.date();
    for (const QTime time : {QTime(0, 15), QTime(2, 45), QTime(6, 5), QTime(7, 50), QTime(9, 20)})
        fixture.panel.recordRun(QDateTime(today, time));
    fixture.panel.setLastRun(QDateTime(today, QTime(9, 20, 41)),
                             QStringLiteral("4 new · 212 same · 1 del · 0 fail · ok"));
}

} // namespace

void TestVfdPanelSnapshots::initTestCase()
{
    // The pictures are only comparable from machine to machine with the
    // sans-serif that the setup script installs standing in for Segoe UI.
    QCOMPARE(QFontInfo(PanelGeometry::captionFont()).family(), QStringLiteral("Open Sans"));
    // The output folder is made once here; snapshot only writes into it.
    QVERIFY(QDir().mkpath(QStringLiteral(SNAPSHOT_DIR)));
}

// Each row is a panel width and a setup function applied to a fresh PanelFixture; the row tag
// becomes the picture's file name, and its number prefix keeps the files in order.
void TestVfdPanelSnapshots::snapshot_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<Setup>("setup");

    // An empty setup: the panel just as constructed.
    QTest::newRow("01-new") << 740 << Setup([](PanelFixture &) {});

    QTest::newRow("02-auto-countdown") << 740 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        earlierRunsToday(f);
        f.panel.setMode(PanelMode::Auto);
        // The next run is 9 h 5 min 7 s ahead, 32707 seconds after the fixture's time.
        f.panel.setNextRun(f.now.addSecs(9 * 3600 + 5 * 60 + 7));
    });

    QTest::newRow("03-running-file-rate") << 740 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        earlierRunsToday(f);
        f.panel.setMode(PanelMode::Manual);
        // The clock is set back 12 min 34 s (754 s) only while setRunning(true) is called and then
        // reset to defaultNow, so the run's start lies that far before the time the picture is
        // drawn at.
        f.now = f.now.addSecs(-(12 * 60 + 34));
        f.panel.setRunning(true);
        f.now = PanelFixture::defaultNow();
        f.panel.setConnectionState(ConnectionStatus::Transferring, QStringLiteral("Downloading"));
        f.panel.setCurrentFile(QStringLiteral("/pub/releases/2024/skerrypull-1.0.0-linux-x86_64.tar.gz"));
        f.panel.setFileProgress(0.62);
        // 3.4 times 1048576 is 3565158.4 bytes.
        f.panel.setRate(3.4 * 1048576);
    });

    QTest::newRow("04-error") << 740 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        earlierRunsToday(f);
        f.panel.setMode(PanelMode::Auto);
        f.panel.setConnectionState(ConnectionStatus::Error, QStringLiteral("530 Login incorrect."));
        f.panel.setNextRun(f.now.addSecs(25 * 60 + 3));
        f.panel.setLastRun(QDateTime(f.now.date(), QTime(10, 35, 12)),
                           QStringLiteral("0 new · 0 same · 0 del · 1 fail · login failed"));
    });

    QTest::newRow("05-day-with-runs-and-next") << 740 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        earlierRunsToday(f);
        const QDate today = f.now.date();
        f.panel.recordRun(QDateTime(today.addDays(-1), QTime(13, 0))); // yesterday: not shown
        f.panel.recordRun(QDateTime(today, QTime(10, 31)));
        // The clock moves on to 16:02:30 before the last two runs are recorded, so later runs of
        // the day and the next run at 18:30 are drawn against it.
        f.now = QDateTime(today, QTime(16, 2, 30));
        f.panel.recordRun(QDateTime(today, QTime(12, 40)));
        f.panel.recordRun(QDateTime(today, QTime(15, 10)));
        f.panel.setMode(PanelMode::Auto);
        f.panel.setConnectionState(ConnectionStatus::Idle, QString());
        f.panel.setNextRun(QDateTime(today, QTime(18, 30)));
    });

    QTest::newRow("06-narrow-620") << 620 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        earlierRunsToday(f);
        f.panel.setMode(PanelMode::Auto);
        f.panel.setConnectionState(ConnectionStatus::Connected, QStringLiteral("Connected"));
        f.panel.setNextRun(f.now.addSecs(12 * 3600 + 34 * 60 + 58));
        // Full progress with no current file, at the narrower width.
        f.panel.setFileProgress(1.0);
    });

    QTest::newRow("07-off-with-detail") << 740 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        f.panel.setMode(PanelMode::Off);
        f.panel.setConnectionState(ConnectionStatus::Connected,
                                   QStringLiteral("Connection test passed: 230 Login successful."));
        f.panel.setNextRun(QDateTime(f.now.date(), QTime(22, 0)));
    });

    QTest::newRow("08-running-colon-off") << 740 << Setup([](PanelFixture &f) {
        showJob(f.panel);
        f.panel.setMode(PanelMode::Auto);
        f.panel.setRunning(true);
        // Set after setRunning, this moves the clock 3 h 0 min 7 s (10807 s) past the start of the
        // run.
        f.now = f.now.addSecs(3 * 3600 + 7);
        f.panel.setConnectionState(ConnectionStatus::Connecting, QStringLiteral("Connecting"));
        f.panel.setRate(10 * 1024);
        f.panel.setFileProgress(0.1);
        f.panel.setCurrentFile(QStringLiteral("/pub/readme.txt"));
        // Stopping the blink timer and firing its timeout once by hand fixes the blinking colon in
        // one phase, instead of whichever phase real time leaves it in.
        QTimer *timer = f.blinkTimer();
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout");
    });
}

// Builds a fixture of the row's width, runs the setup and grabs the panel; the picture must be
// that width by 204 pixels, and it is saved as a PNG named after the row's tag.
void TestVfdPanelSnapshots::snapshot()
{
    QFETCH(int, width);
    QFETCH(Setup, setup);

    PanelFixture fixture(width);
    setup(fixture);
    const QImage picture = fixture.grab().image();
    QCOMPARE(picture.size(), QSize(width, 204));

    const QString path = QDir(QStringLiteral(SNAPSHOT_DIR))
                             .filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
    QVERIFY2(picture.save(path), qPrintable(path));
    // What was written is the picture itself, pixel for pixel.
    const QImage written(path);
    // The PNG may load in another QImage format than the grab, so it is converted first and pixels
    // are compared, not formats.
    QCOMPARE(written.convertToFormat(picture.format()), picture);
    qInfo("wrote %s", qPrintable(path));
}

QTEST_MAIN(TestVfdPanelSnapshots)
#include "tst_vfdpanelsnapshots.moc"
