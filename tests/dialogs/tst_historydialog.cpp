/*
 * Checks HistoryDialog, which lists a job's past runs in a table, once with three runs of
 * different outcomes and once with none. makeRun builds each record from a local clock time and
 * stores it as UTC, so the time text in the first column can be compared without depending on the
 * machine's time zone.
 */
#include "dialogs/historydialog.h"

#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

namespace {

RunRecord makeRun(int minute, RunOutcome outcome, int downloaded, qint64 bytes, const QString &message)
{
    RunRecord run;
    run.jobId = QStringLiteral("0f6d1e4a-8a3b-4f0e-9c55-1b2c3d4e5f60");
    // Built in local time and stored as UTC; started lies 20 seconds before finished.
    run.finished = QDateTime(QDate(2026, 12, 12), QTime(8, minute), Qt::LocalTime).toUTC();
    run.started = run.finished.addSecs(-20);
    run.outcome = outcome;
    run.downloaded = downloaded;
    run.upToDate = 40;
    run.bytes = bytes;
    run.message = message;
    // Only a failed run counts one failed file.
    if (outcome == RunOutcome::Failed)
        run.failed = 1;
    return run;
}

} // namespace

class TestHistoryDialog : public QObject
{
    Q_OBJECT

private slots:
    void listsTheRunsAsGiven();
    void jobThatNeverRan();
};

void TestHistoryDialog::listsTheRunsAsGiven()
{
    const QString reason = QStringLiteral("Cannot connect to ftp.example.com:21 (Connection refused)");
    // Given newest first; the rows must keep exactly this order.
    QList<RunRecord> runs{makeRun(45, RunOutcome::Failed, 0, 0, reason),
                                makeRun(30, RunOutcome::Stopped, 2, 2048, QStringLiteral("Stopped at your request.")),
                                makeRun(15, RunOutcome::Succeeded, 12, 3 * 1024 * 1024, QString())};
    runs[1].notDone = 3;
    HistoryDialog dialog(QStringLiteral("Reports"), runs);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("History of 'Reports'"));
    const QTableWidget *table = dialog.table();
    QCOMPARE(table->rowCount(), 3);

    const auto row = [table](int r) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(r, column)->text();
        return cells;
    };
    // Byte counts are shown scaled: 2048 as 2.0 KB and 3 x 1024 x 1024 as 3.0 MB; a run that
    // succeeded leaves Not done empty.
    QCOMPARE(row(0), (QStringList{"2026-12-12 08:45:00", "FAILED", "0", "40", "0", "1", "0", "0 B", reason}));
    QCOMPARE(row(1), (QStringList{"2026-12-12 08:30:00", "STOPPED", "2", "40", "0", "0", "3", "2.0 KB",
                                  "Stopped at your request."}));
    QCOMPARE(row(2), (QStringList{"2026-12-12 08:15:00", "OK", "12", "40", "0", "0", "", "3.0 MB", ""}));
    QCOMPARE(table->horizontalHeaderItem(6)->text(), QStringLiteral("Not done"));
    QCOMPARE(table->item(0, 1)->foreground().color(), QColor(192, 48, 32));
    // Neither a stopped run nor a failed one reads like a good run.
    QVERIFY(table->item(1, 1)->foreground().color() != QColor(192, 48, 32));
    // A stopped run gets a colour of its own, neither the failed red nor the default brush a good
    // run keeps.
    QVERIFY(table->item(1, 1)->foreground().style() != Qt::NoBrush);
    QVERIFY(table->item(2, 1)->foreground().style() == Qt::NoBrush);
    // The full message is also the tooltip, for text wider than its column.
    QCOMPARE(table->item(0, 8)->toolTip(), reason);

    // A picture to look at.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // SCREENSHOT_DIR is a path given at build time; mkpath creates it when it is missing.
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QVERIFY(dialog.grab().save(QStringLiteral(SCREENSHOT_DIR "/history-dialog.png")));
}

void TestHistoryDialog::jobThatNeverRan()
{
    HistoryDialog dialog(QStringLiteral("Fresh"), {});
    QCOMPARE(dialog.table()->rowCount(), 0);
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    QVERIFY(!labels.isEmpty());
    // With no runs, the first label explains why the table is empty.
    QCOMPARE(labels.first()->text(), QStringLiteral("'Fresh' has not run yet."));
}

QTEST_MAIN(TestHistoryDialog)
#include "tst_historydialog.moc"
