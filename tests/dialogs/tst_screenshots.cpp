/*
 * Builds the schedule-rule dialog and the job dialog from fixed sample data, with the time zone
 * pinned and the preview clock frozen, so every run draws the same picture, then writes each one
 * as a PNG through save(). Rows in the data tables choose the file name and an optional quick
 * button to click before the shot. For the job dialog they also choose the tab and the schedule
 * mode. initTestCase has to run first, because save() writes into the folder it creates.
 */
#include "dialogs/jobdialog.h"
#include "dialogs/scheduleruledialog.h"

#include "scopedtimezone.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

// Renders both dialogs, and every tab of the job dialog, to PNG files in the
// build folder, for a person to look at when the layout changes. The checks
// here only make sure that each picture was drawn and written.

namespace {

// quint8 keeps only the lowest eight bits of days, so any higher bit is dropped; hours and minutes
// are stored as given.
ScheduleRule makeRule(quint32 days, quint32 hours, const QList<int> &minutes)
{
    ScheduleRule rule;
    rule.days = quint8(days);
    rule.hours = hours;
    rule.minutes = minutes;
    return rule;
}

// The clock reports the same moment on every call, so any preview text the dialogs derive from it
// is the same in each run.
PreviewClock wednesdayMorning()
{
    return [] {
        return QDateTime(QDate(2024, 3, 13), QTime(10, 17, 20));
    };
}

MirrorJob sampleJob()
{
    MirrorJob job;
    job.name = QStringLiteral("Studio recordings");
    job.config.host = QStringLiteral("ftp.example.org");
    job.config.port = 2121;
    job.config.user = QStringLiteral("archivist");
    job.config.password = QStringLiteral("secret");
    job.config.protocol = RemoteProtocol::Ftps;
    job.config.timeoutMs = 45000;
    job.config.remoteDir = QStringLiteral("/public_html/recordings");
    job.config.localDir = QStringLiteral("/srv/mirror/recordings");
    job.config.excludes = QStringList{QStringLiteral("*.tmp"), QStringLiteral("cache*")};
    job.config.syncMode = SyncMode::NewOnly;
    job.config.deleteExtraneous = true;
    job.scheduleMode = ScheduleMode::AtSetTimes;
    // The second rule sets only hour bits 9 and 21; the third has no day bits and all 24 low hour
    // bits set, so the schedule tab shows a spread of rule shapes.
    job.rules = {makeRule(0x1F, 0x7FFC0, {0, 30}), makeRule(0x60, (1u << 9) | (1u << 21), {0}),
                 makeRule(0, 0xFFFFFF, {15})};
    return job;
}

// Samples every second pixel in each direction: a 400x300 image gives 200x150 = 30000 samples.
// More than eight distinct values tells a drawn dialog from a flat fill without scanning every
// pixel.
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace

class TestScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ruleDialog_data();
    void ruleDialog();
    void jobDialogTabs_data();
    void jobDialogTabs();

private:
    // Grabs the shown widget and writes it; returns the picture.
    QImage save(QWidget *widget, const QString &fileName);

    // Set in initTestCase; save() resolves each file name against it.
    QDir folder;
};

void TestScreenshots::initTestCase()
{
    folder = QDir(QStringLiteral(SCREENSHOT_DIR));
    // mkpath(".") creates the folder and any missing parents, and it succeeds when the folder
    // already exists.
    QVERIFY(folder.mkpath(QStringLiteral(".")));
}

// Returns a null image when the window is never exposed or the PNG cannot be written, so the
// callers' isNull check turns either case into a failure.
QImage TestScreenshots::save(QWidget *widget, const QString &fileName)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        return QImage();
    // grab() renders at the widget's device pixel ratio, which is why callers compare the image
    // against size times devicePixelRatio.
    const QImage image = widget->grab().toImage();
    if (!image.save(folder.filePath(fileName)))
        return QImage();
    return image;
}

void TestScreenshots::ruleDialog_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("quickButton");

    // An empty quickButton means no button is clicked before the shot.
    QTest::newRow("weekdays, daytime") << "scheduleruledialog.png" << QString();
    QTest::newRow("no hours") << "scheduleruledialog-nothing.png"
                              << "noHoursButton";
}

void TestScreenshots::ruleDialog()
{
    QFETCH(QString, fileName);
    QFETCH(QString, quickButton);

    const ScopedTimeZone zone("Europe/Berlin");
    ScheduleRuleDialog dialog(makeRule(0x1F, 0x7FFC0, {0, 30}), nullptr);
    dialog.setClock(wednesdayMorning());
    // Clicking before save() makes the shot show the rule after the quick button has changed it.
    if (!quickButton.isEmpty())
        dialog.findChild<QToolButton *>(quickButton)->click();

    const QImage image = save(&dialog, fileName);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), dialog.size() * dialog.devicePixelRatio());
    QVERIFY(colourCount(image) > 8);
}

void TestScreenshots::jobDialogTabs_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("server") << 0 << ScheduleMode::AtSetTimes << "jobdialog-server.png";
    QTest::newRow("folders") << 1 << ScheduleMode::AtSetTimes << "jobdialog-folders.png";
    QTest::newRow("sync") << 2 << ScheduleMode::AtSetTimes << "jobdialog-sync.png";
    QTest::newRow("schedule, set times") << 3 << ScheduleMode::AtSetTimes << "jobdialog-schedule.png";
    // Two rows share tab 3, so the schedule page is drawn once for each schedule mode.
    QTest::newRow("schedule, interval") << 3 << ScheduleMode::Interval << "jobdialog-schedule-interval.png";
}

void TestScreenshots::jobDialogTabs()
{
    QFETCH(int, tab);
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(QString, fileName);

    const ScopedTimeZone zone("Europe/Berlin");
    MirrorJob job = sampleJob();
    // Only the schedule mode is overridden; every other field comes from sampleJob.
    job.scheduleMode = scheduleMode;
    JobDialog dialog(job, nullptr);
    dialog.setClock(wednesdayMorning());
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabs"));
    tabs->setCurrentIndex(tab);

    const QImage image = save(&dialog, fileName);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), dialog.size() * dialog.devicePixelRatio());
    QVERIFY(colourCount(image) > 8);

    // The page on show is the one asked for, not a blank or another tab.
    const QImage otherTab = [&] {
        // The modulo wraps the index: with four tabs, tab 3 moves to tab 0.
        tabs->setCurrentIndex((tab + 1) % tabs->count());
        return dialog.grab().toImage();
    }();
    QVERIFY(image != otherTab);
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
