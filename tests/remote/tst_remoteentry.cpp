/*
 * Checks isSafeRemoteName against a table in which each row pairs a name with whether it must be
 * accepted, and the test function compares the verdict row by row.
 */
#include "remote/remoteentry.h"

#include <QtTest>

class TestRemoteEntry : public QObject
{
    Q_OBJECT

private slots:
    void safeRemoteName_data();
    void safeRemoteName();
};

void TestRemoteEntry::safeRemoteName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    // Spaces at either end, doubled inner spaces and non-ASCII letters are all accepted, and " ."
    // counts as a name because only a bare dot is refused.
    QTest::newRow("plain") << "a.txt" << true;
    QTest::newRow("leading space") << " a.txt" << true;
    QTest::newRow("trailing space") << "a.txt " << true;
    QTest::newRow("inner spaces") << "my  file.txt" << true;
    QTest::newRow("dot with a space") << " ." << true;
    QTest::newRow("non-ASCII") << QString::fromUtf8("grüße.txt") << true;
    // Rejected rows are the empty name, dot names, names made only of spaces or no-break spaces,
    // path separators, and control characters such as tab, CR LF and NUL.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("one space") << " " << false;
    QTest::newRow("only spaces") << "   " << false;
    QTest::newRow("only no-break spaces") << QString(2, QChar(0x00a0)) << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("parent path") << "../x" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("line break") << "a\r\nDELE x" << false;
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
}

void TestRemoteEntry::safeRemoteName()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(isSafeRemoteName(name), safe);
}

// The check needs no event loop, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestRemoteEntry)
#include "tst_remoteentry.moc"
