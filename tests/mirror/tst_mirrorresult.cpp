/*
 * Tests the MirrorResult record and the free functions that turn it into text. byteSizeText
 * formats byte counts, runSummary gives the counts line, resultLine and lastResultLine give
 * one-line outcomes, and notDoneClause gives the log's clause. Each case fills a result by hand
 * and compares the exact text, including the middle-dot separators and the ellipsis that marks a
 * cut reason.
 */
#include "model/mirrorresult.h"

#include <QtTest>

class TestMirrorResult : public QObject
{
    Q_OBJECT

private slots:
    void freshResult();
    void byteSizeText_data();
    void byteSizeText();
    void runSummary();
    void resultLine_data();
    void resultLine();
    void lastResultLine_data();
    void lastResultLine();
};

void TestMirrorResult::freshResult()
{
    const MirrorResult result;
    // A default result is neither a success nor a stop, so its outcome must be set explicitly.
    QVERIFY(!result.ok());
    QVERIFY(!result.stopped());
    QCOMPARE(result.downloaded + result.upToDate + result.deleted + result.failed, 0);
    QCOMPARE(result.bytes, qint64(0));
    QVERIFY(result.message.isEmpty());
    // The type is registered under its own name, which lookup by name needs.
    QCOMPARE(QMetaType::fromName("MirrorResult"), QMetaType::fromType<MirrorResult>());
}

void TestMirrorResult::byteSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    // Below 1024 the count is shown whole with "B" and no decimals.
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    // 1536 / 1024 = 1.5, shown with one decimal as "1.5 KB".
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    // 1048575 / 1024 is 1023.999, which rounds to 1024.0 but stays in KB because it is below
    // 1048576.
    QTest::newRow("just below a MiB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
    // There is no unit above MB: 5 GiB is 5 × 1024 MB, shown as 5120.0 MB.
    QTest::newRow("five GiB") << qint64(5) * 1024 * 1024 * 1024 << "5120.0 MB";
}

void TestMirrorResult::byteSizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::byteSizeText(bytes), text);
}

void TestMirrorResult::runSummary()
{
    MirrorResult result;
    result.downloaded = 3;
    result.upToDate = 10;
    result.deleted = 1;
    result.failed = 2;
    result.bytes = 1536;
    // The order is fixed: new, same, deleted, failed, then the byte total.
    QCOMPARE(::runSummary(result), QStringLiteral("3 NEW \u00B7 10 SAME \u00B7 1 DEL \u00B7 2 FAIL \u00B7 1.5 KB"));
}

void TestMirrorResult::resultLine_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    const QString counts = QStringLiteral("1 NEW \u00B7 2 SAME \u00B7 0 DEL \u00B7 %1 FAIL \u00B7 10 B");
    QTest::newRow("succeeded") << true << false << 0 << QString() << counts.arg(0);
    // A stop is not a failure, so the line shows only the counts and leaves the stop message out.
    QTest::newRow("stopped") << false << true << 0 << QStringLiteral("Stopped at your request.") << counts.arg(0);
    // A failure's reason replaces the counts altogether.
    QTest::newRow("failed with a reason")
        << false << false << 0 << QStringLiteral("Login rejected by the server")
        << QStringLiteral("FAILED \u00B7 Login rejected by the server");
    // With no reason, a failed line falls back to the counts after the FAILED prefix.
    QTest::newRow("failed files, no single reason")
        << false << false << 2 << QString() << QStringLiteral("FAILED \u00B7 ") + counts.arg(2);
    // An 80-character reason is cut to 59 characters plus an ellipsis, 60 in all.
    QTest::newRow("long reason cut")
        << false << false << 0 << QString(80, QLatin1Char('x'))
        << QStringLiteral("FAILED \u00B7 ") + QString(59, QLatin1Char('x')) + QChar(0x2026);
    // Only the text before the first line break is kept.
    QTest::newRow("only the first line")
        << false << false << 0 << QStringLiteral("Cannot list '/a': 550 No\nsecond line")
        << QStringLiteral("FAILED \u00B7 Cannot list '/a': 550 No");
}

void TestMirrorResult::resultLine()
{
    QFETCH(bool, ok);
    QFETCH(bool, stopped);
    QFETCH(int, failed);
    QFETCH(QString, message);
    QFETCH(QString, line);

    MirrorResult result;
    // Turns the two flags into one outcome; ok takes precedence over stopped.
    result.outcome = ok ? RunOutcome::Succeeded : stopped ? RunOutcome::Stopped : RunOutcome::Failed;
    result.downloaded = 1;
    result.upToDate = 2;
    result.failed = failed;
    result.bytes = 10;
    result.message = message;
    QCOMPARE(::resultLine(result), line);
    // Only the Failed outcome counts as a failed run.
    QCOMPARE(runFailed(result), !ok && !stopped);
}

void TestMirrorResult::lastResultLine_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("notDone");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("clause"); // for the log's lines

    QTest::newRow("succeeded") << int(RunOutcome::Succeeded) << 0 << QString()
                               << "1 NEW \u00B7 2 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 10 B" << "";
    QTest::newRow("stopped with nothing left")
        << int(RunOutcome::Stopped) << 0 << "Stopped at your request."
        << "STOPPED \u00B7 1 NEW \u00B7 2 SAME \u00B7 0 DEL \u00B7 0 FAIL \u00B7 10 B" << "";
    // A LEFT count is placed after SAME only when something was left undone, and the clause gives
    // the same number for the log.
    QTest::newRow("stopped with files left")
        << int(RunOutcome::Stopped) << 3 << "Stopped at your request."
        << "STOPPED \u00B7 1 NEW \u00B7 2 SAME \u00B7 3 LEFT \u00B7 0 DEL \u00B7 0 FAIL \u00B7 10 B"
        << ", 3 not done";
    // Even with files left, a failure shows only its reason; the clause still counts the files
    // left.
    QTest::newRow("failed with files left: the reason")
        << int(RunOutcome::Failed) << 2 << "Connection lost" << "FAILED \u00B7 Connection lost" << ", 2 not done";
}

void TestMirrorResult::lastResultLine()
{
    QFETCH(int, outcome);
    QFETCH(int, notDone);
    QFETCH(QString, message);
    QFETCH(QString, line);
    QFETCH(QString, clause);

    MirrorResult result;
    result.outcome = RunOutcome(outcome);
    result.downloaded = 1;
    result.upToDate = 2;
    result.notDone = notDone;
    result.bytes = 10;
    result.message = message;
    QCOMPARE(::lastResultLine(result), line);
    QCOMPARE(notDoneClause(result.notDone), clause);
}

// These cases need no application object.
QTEST_APPLESS_MAIN(TestMirrorResult)
#include "tst_mirrorresult.moc"
