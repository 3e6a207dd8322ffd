#include "mirror/mirrorresult.h"

#include <QtTest>

class TestMirrorResult : public QObject
{
    Q_OBJECT

private slots:
    void freshResult();
    void byteSizeText_data();
    void byteSizeText();
    void runSummary();
};

void TestMirrorResult::freshResult()
{
    const MirrorResult result;
    QVERIFY(!result.ok);
    QVERIFY(!result.stopped);
    QCOMPARE(result.downloaded + result.upToDate + result.deleted + result.failed, 0);
    QCOMPARE(result.bytes, qint64(0));
    QVERIFY(result.message.isEmpty());
    QCOMPARE(QMetaType::fromName("MirrorResult"), QMetaType::fromType<MirrorResult>());
}

void TestMirrorResult::byteSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("just below a MiB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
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
    QCOMPARE(::runSummary(result), QStringLiteral("3 NEW \u00B7 10 SAME \u00B7 1 DEL \u00B7 2 FAIL \u00B7 1.5 KB"));
}

QTEST_APPLESS_MAIN(TestMirrorResult)
#include "tst_mirrorresult.moc"
