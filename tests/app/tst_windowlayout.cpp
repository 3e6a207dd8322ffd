// The job table at the window's default size: what tells the jobs apart
// and when they run is readable without hovering, and the columns the
// user hides stay hidden.

#include "app/mainwindow.h"
#include "engine/runhistory.h"
#include "model/appsettings.h"

#include "isolatedsettings.h"
#include "windowfixture.h"

#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Every layout test resizes the window to this width and then checks the window really took it, so
// the column checks run at a known width; the screenshot's file name uses the same number.
constexpr int kDefaultWidth = 880;

// A job as the table test wants it, with the run it last had.
struct JobWithRun
{
    QString name;
    RemoteProtocol protocol;
    QString host;
    // The Server cell must end in ":port", and its tool tip must hold the port followed by a
    // slash.
    quint16 port;
    QString user;
    // Becomes the job's deleteExtraneous setting.
    bool prune;
    // These four fields become the MirrorResult recorded as the job's last run; the failure count
    // is derived from outcome, not stored here.
    RunOutcome outcome;
    int downloaded;
    int upToDate;
    QString message;
};

// The rows mix long host names, an IPv6 address, an empty user, counts of five digits and a long
// failure message, so the width checks run against long and varied text. The order matters: row i
// of the table and stored job i are both paired with entry i.
const QList<JobWithRun> kSixJobs{
    {QStringLiteral("Photo archive"), RemoteProtocol::Ftps, QStringLiteral("ftp.example-archive.org"), 2121,
     QStringLiteral("anonymous"), true, RunOutcome::Succeeded, 12, 3480, QString()},
    {QStringLiteral("Reports"), RemoteProtocol::Ftp, QStringLiteral("127.0.0.1"), 40213, QStringLiteral("ann"), false,
     RunOutcome::Failed, 0, 0, QStringLiteral("Login rejected by the server: 530 Login incorrect.")},
    {QStringLiteral("Nightly builds"), RemoteProtocol::ImplicitFtps, QStringLiteral("builds.example-archive.org"), 990,
     QStringLiteral("anonymous"), true, RunOutcome::Stopped, 0, 8, QString()},
    {QStringLiteral("Music"), RemoteProtocol::Sftp, QStringLiteral("media.example-archive.org"), 2222,
     QStringLiteral("ann"), false, RunOutcome::Succeeded, 1, 220, QString()},
    {QStringLiteral("Mirror of /pub/linux"), RemoteProtocol::Ftps, QStringLiteral("ftp.example-archive.org"), 2121,
     QStringLiteral("anonymous"), false, RunOutcome::Succeeded, 10204, 88123, QString()},
    {QStringLiteral("Shared documents"), RemoteProtocol::Ftp, QStringLiteral("::1"), 2121, QString(), true,
     RunOutcome::Failed, 3, 14,
     QStringLiteral("The certificate of the server is not trusted: it signed itself, and no authority you trust "
                    "vouches for it")},
};

// The text a cell's delegate draws in the room the column gives it: the
// column less the style's margins on either side of the text.
QString drawnText(const QTableWidget *table, int row, int column)
{
    // The margin is the style's focus frame margin plus one pixel on each side. For example, a
    // metric of 2 gives a margin of 3, so a 150 px column leaves 144 px for text.
    QStyle *style = table->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const int room = table->columnWidth(column) - 2 * margin;
    // elidedText returns the text unchanged when it fits the room and cuts it with a trailing
    // ellipsis otherwise, so equality with the cell's text means the whole text is drawn.
    return table->fontMetrics().elidedText(table->item(row, column)->text(), Qt::ElideRight, room);
}

QString outcomeWord(RunOutcome outcome)
{
    // Failed breaks out to the return after the switch, which also covers any value outside the
    // three listed.
    switch (outcome) {
    case RunOutcome::Succeeded:
        return QStringLiteral("OK");
    case RunOutcome::Stopped:
        return QStringLiteral("STOPPED");
    case RunOutcome::Failed:
        break;
    }
    return QStringLiteral("FAILED");
}

QAction *columnAction(QMenu *menu, const QString &text)
{
    // Compares the whole action text, and the first match wins; null means the menu has no such
    // column, which the test uses to show "Job" cannot be hidden.
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// init gives each test empty isolated settings and a new temporary folder, and cleanup drops them,
// so jobs and hidden columns saved by one test never reach the next.
class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    // A failing QVERIFY here skips the test function that would follow.
    void init();
    void cleanup();

    void tableIsReadableAtTheDefaultWidth();
    // Qt Test feeds each row to the test of the same name without the _data suffix.
    void hiddenColumnsAreRememberedAndGiveTheirRoom_data();
    void hiddenColumnsAreRememberedAndGiveTheirRoom();
    void disabledButtonsLookAlike();

private:
    // Stores the six jobs, each with a run that finished minutes ago.
    void saveSixJobsWithRuns();
    // Held by pointer so each test gets new objects; resetting the temporary folder deletes it
    // from disk.
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
};

void TestWindowLayout::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
}

void TestWindowLayout::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

void TestWindowLayout::saveSixJobsWithRuns()
{
    QList<MirrorJob> jobs;
    for (const JobWithRun &wanted : kSixJobs) {
        // Each job gets its own folder named after the job; the table test expects the Server tool
        // tip to end with this path.
        const QString folder = localRoot->filePath(wanted.name);
        QVERIFY(QDir().mkpath(folder));
        MirrorJob job = makeJob(wanted.name, wanted.port, folder);
        job.config.protocol = wanted.protocol;
        job.config.host = wanted.host;
        job.config.user = wanted.user;
        job.config.password = QStringLiteral("secret");
        job.config.deleteExtraneous = wanted.prune;
        jobs.append(job);
    }
    saveJobs(jobs);

    RunHistory history;
    QVERIFY2(history.open(RunHistory::defaultPath()), qPrintable(history.errorString()));
    // The jobs are read back so each record carries the id of its stored job; pairing by index
    // assumes the stored order is the order of kSixJobs, which the size check guards only in part.
    const QList<MirrorJob> stored = storedSettings().jobs;
    QCOMPARE(stored.size(), kSixJobs.size());
    // Minutes ago: with AUTO on, the hourly runs are due only later.
    const QDateTime finished = QDateTime::currentDateTime().addSecs(-300);
    for (int i = 0; i < stored.size(); ++i) {
        MirrorResult result;
        result.outcome = kSixJobs.at(i).outcome;
        result.downloaded = kSixJobs.at(i).downloaded;
        result.upToDate = kSixJobs.at(i).upToDate;
        // One failed file for a failed run, none otherwise.
        result.failed = result.outcome == RunOutcome::Failed ? 1 : 0;
        // Widened before multiplying: 10204 downloads give 10204 × 3500000 = 35714000000 bytes,
        // which does not fit in an int.
        result.bytes = qint64(result.downloaded) * 3500000;
        result.message = kSixJobs.at(i).message;
        // Each run started 40 s before it finished.
        QVERIFY(history.record(RunHistory::recordOf(stored.at(i).id, result, finished.addSecs(-40), finished)));
    }
    history.close();
}

void TestWindowLayout::tableIsReadableAtTheDefaultWidth()
{
    saveSixJobsWithRuns();
    Window w;
    // If the window's minimum size were wider than this, resize would clamp to it and the width
    // check below would fail.
    w.window->resize(kDefaultWidth, 760);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QCOMPARE(w.window->width(), kDefaultWidth);
    // With AUTO on, the Next run column shows a time, not "manual"; the wait polls until row 0 has
    // changed.
    w.autoBox->setChecked(true);
    QTRY_VERIFY(w.cell(0, NextRunColumn) != QLatin1String("manual"));

    QCOMPARE(w.table->rowCount(), kSixJobs.size());
    // A maximum of 0 means every visible column fits the viewport, without horizontal scrolling.
    QCOMPARE(w.table->horizontalScrollBar()->maximum(), 0);
    for (int row = 0; row < kSixJobs.size(); ++row) {
        const JobWithRun &job = kSixJobs.at(row);
        // These three columns must draw in full: no ellipsis in any row.
        for (int column : {NameColumn, ServerColumn, NextRunColumn}) {
            QVERIFY2(drawnText(w.table, row, column) == w.cell(row, column),
                     qPrintable(QStringLiteral("row %1 column %2 shows '%3' of '%4'")
                                    .arg(row)
                                    .arg(column)
                                    .arg(drawnText(w.table, row, column), w.cell(row, column))));
        }
        const QString port = QStringLiteral(":%1").arg(job.port);
        QVERIFY2(w.cell(row, ServerColumn).endsWith(port), qPrintable(w.cell(row, ServerColumn)));
        const QString tip = w.table->item(row, ServerColumn)->toolTip();
        QVERIFY2(tip.contains(port + QLatin1Char('/')), qPrintable(tip));
        QVERIFY2(tip.endsWith(localRoot->filePath(job.name)), qPrintable(tip));

        // The time and how the run ended stay whole; the rest may end in "…".
        const QString start = w.cell(row, LastResultColumn).left(7) + outcomeWord(job.outcome);
        QVERIFY2(w.cell(row, LastResultColumn).startsWith(start), qPrintable(w.cell(row, LastResultColumn)));
        // The failure message lists the widths of the viewport and of the other columns, to show
        // which column took the room.
        QVERIFY2(drawnText(w.table, row, LastResultColumn).startsWith(start),
                 qPrintable(QStringLiteral("'%1' in %2 of %3 px; columns %4 %5 %6 %7 %8")
                                .arg(drawnText(w.table, row, LastResultColumn))
                                .arg(w.table->columnWidth(LastResultColumn))
                                .arg(w.table->viewport()->width())
                                .arg(w.table->columnWidth(NameColumn))
                                .arg(w.table->columnWidth(ServerColumn))
                                .arg(w.table->columnWidth(ModeColumn))
                                .arg(w.table->columnWidth(ScheduleColumn))
                                .arg(w.table->columnWidth(NextRunColumn))));
    }

    const QString shots = QDir::temp().filePath(QStringLiteral("skerrypull-window-layout"));
    // The result of mkpath is not checked; a folder that cannot be made shows as a failed save.
    QDir().mkpath(shots);
    QVERIFY(w.window->grab().save(shots + QStringLiteral("/table-at-880.png")));
    w.autoBox->setChecked(false);
}

void TestWindowLayout::hiddenColumnsAreRememberedAndGiveTheirRoom_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("column");

    QTest::newRow("mode") << "Mode" << int(ModeColumn);
    QTest::newRow("schedule") << "Schedule" << int(ScheduleColumn);
    QTest::newRow("server") << "Server" << int(ServerColumn);
}

void TestWindowLayout::hiddenColumnsAreRememberedAndGiveTheirRoom()
{
    QFETCH(QString, header);
    QFETCH(int, column);
    saveSixJobsWithRuns();
    {
        Window w;
        w.window->resize(kDefaultWidth, 760);
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        // Width of Last result before hiding; it must grow once the column is hidden, so the
        // hidden column's room goes to it.
        const int resultWidth = w.table->columnWidth(LastResultColumn);

        QHeaderView *headerView = w.table->horizontalHeader();
        // Emits the header's context-menu signal directly instead of right-clicking; the menu is
        // then looked up as a child of the table by its object name.
        emit headerView->customContextMenuRequested(QPoint(10, 5));
        auto *menu = w.table->findChild<QMenu *>(QStringLiteral("columnMenu"));
        QVERIFY(menu);
        QVERIFY2(!columnAction(menu, QStringLiteral("Job")), "the job's name cannot be hidden");
        QAction *action = columnAction(menu, header);
        QVERIFY(action);
        // A visible column's action starts checked; triggering it unchecks it and hides the
        // column.
        QVERIFY(action->isChecked());
        action->trigger();
        menu->close();

        QVERIFY(w.table->isColumnHidden(column));
        QVERIFY2(w.table->columnWidth(LastResultColumn) > resultWidth,
                 qPrintable(QStringLiteral("%1 after %2")
                                .arg(w.table->columnWidth(LastResultColumn))
                                .arg(resultWidth)));
        QCOMPARE(w.table->horizontalScrollBar()->maximum(), 0);
        // The block ends this window before the stored settings are read, so whatever the window
        // stores while closing is already in place.
        QVERIFY(w.window->close());
    }
    // Exactly one column is stored as hidden.
    QVERIFY(AppSettings::loadHiddenJobColumns().size() == 1);

    Window again;
    // The loop assumes NameColumn to LastResultColumn is a run of consecutive indices covering the
    // table's columns.
    for (int each = NameColumn; each <= LastResultColumn; ++each)
        QCOMPARE(again.table->isColumnHidden(each), each == column);
    // The jobs are all there: hiding a column is only a view.
    QCOMPARE(storedSettings().jobs.size(), kSixJobs.size());
}

// Sync Now, disabled, must not stand out: drawn as Edit is, away from its text.
void TestWindowLayout::disabledButtonsLookAlike()
{
    // No jobs are saved yet, so nothing can be selected and both buttons start disabled.
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QPushButton *syncNow = w.button(QStringLiteral("Sync Now"));
    QPushButton *edit = w.button(QStringLiteral("Edit"));
    QVERIFY(syncNow && edit);
    QVERIFY(!syncNow->isEnabled() && !edit->isEnabled());
    // Equal heights let the same y coordinates be used in both images.
    QCOMPARE(syncNow->height(), edit->height());

    const QImage syncImage = syncNow->grab().toImage();
    const QImage editImage = edit->grab().toImage();
    const int h = syncImage.height();
    // All points lie near an edge, away from the text: for h = 30 they are (1,15), (3,15), (3,3),
    // (3,26) and (width − 4, 15).
    const QList<QPoint> samples{{1, h / 2}, {3, h / 2}, {3, 3}, {3, h - 4}, {syncImage.width() - 4, h / 2}};
    for (const QPoint &at : samples) {
        // The same distance from the nearer edge.
        const int x = at.x() < syncImage.width() / 2 ? at.x() : editImage.width() - (syncImage.width() - at.x());
        const QPoint mirrored(x, at.y());
        QVERIFY2(syncImage.pixelColor(at) == editImage.pixelColor(mirrored),
                 qPrintable(QStringLiteral("at %1,%2: %3 against %4")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(syncImage.pixelColor(at).name(), editImage.pixelColor(mirrored).name())));
    }

    // Enabled, it is the green one.
    saveJobs({makeJob(QStringLiteral("Photos"), 21, localRoot->path())});
    Window withJob;
    withJob.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(withJob.window.get()));
    QPushButton *enabled = withJob.button(QStringLiteral("Sync Now"));
    QVERIFY(enabled->isEnabled());
    const QImage enabledImage = enabled->grab().toImage();
    // Reads the top of the button at its horizontal middle and compares it with a fixed colour, so
    // any change to the enabled fill shows here.
    QCOMPARE(enabledImage.pixelColor(enabledImage.width() / 2, 3), QColor(0x1d, 0x6b, 0x4f));
}

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
