#include "mirror/localfolderlock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class TestLocalFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void overlappingFoldersAreRefused_data();
    void overlappingFoldersAreRefused();
    void anotherSpellingOfTheSameFolder();
    void releasedLockCanBeTakenAgain();
    void entryOfAnEndedRunIsTakenOver();

private:
    QTemporaryDir registryHome;
    QTemporaryDir scratch;
    QString folder(const QString &relative) const { return scratch.path() + QLatin1Char('/') + relative; }
};

void TestLocalFolderLock::initTestCase()
{
    QVERIFY(registryHome.isValid());
    QVERIFY(scratch.isValid());
    // The test's own registry, not the user's.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(registryHome.path()));
    QCOMPARE(LocalFolderLock::registryFolder(), registryHome.path() + QStringLiteral("/skerrypull"));
}

void TestLocalFolderLock::overlappingFoldersAreRefused_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("expectedError"); // %1 held, %2 wanted; empty: the lock is granted

    QTest::newRow("same folder") << "mirror" << "mirror" << "Another run is already mirroring into '%1'.";
    QTest::newRow("same folder, trailing slash") << "mirror" << "mirror/" << "Another run is already mirroring into '%1'.";
    QTest::newRow("inside the held one") << "mirror" << "mirror/sub/deeper"
                                         << "Another run is mirroring into '%1', which contains '%2'.";
    QTest::newRow("above the held one") << "mirror/sub" << "mirror"
                                        << "Another run is mirroring into '%1', which is inside '%2'.";
    QTest::newRow("sibling with a common prefix") << "mirror" << "mirror-2" << "";
    QTest::newRow("sibling folders") << "a/one" << "a/two" << "";
}

void TestLocalFolderLock::overlappingFoldersAreRefused()
{
    QFETCH(QString, held);
    QFETCH(QString, wanted);
    QFETCH(QString, expectedError);

    LocalFolderLock first;
    QVERIFY2(first.acquire(folder(held)), qPrintable(first.errorString()));
    LocalFolderLock second;
    const bool granted = second.acquire(folder(wanted));
    if (expectedError.isEmpty()) {
        QVERIFY2(granted, qPrintable(second.errorString()));
        return;
    }
    QVERIFY(!granted);
    QVERIFY(!second.isHeld());
    const QString cleanWanted = QDir::cleanPath(folder(wanted));
    QCOMPARE(second.errorString(), expectedError.arg(folder(held), cleanWanted));
}

void TestLocalFolderLock::anotherSpellingOfTheSameFolder()
{
    QVERIFY(QDir().mkpath(folder(QStringLiteral("real/inner"))));
    QVERIFY(QFile::link(folder(QStringLiteral("real")), folder(QStringLiteral("alias"))));

    LocalFolderLock first;
    QVERIFY(first.acquire(folder(QStringLiteral("real"))));
    LocalFolderLock second;
    QVERIFY(!second.acquire(folder(QStringLiteral("alias/inner/not-yet-made"))));
    QCOMPARE(second.errorString(),
             QStringLiteral("Another run is mirroring into '%1', which contains '%2'.")
                 .arg(folder(QStringLiteral("real")), folder(QStringLiteral("real/inner/not-yet-made"))));
}

void TestLocalFolderLock::releasedLockCanBeTakenAgain()
{
    LocalFolderLock first;
    QVERIFY(first.acquire(folder(QStringLiteral("again"))));
    first.release();
    QVERIFY(!first.isHeld());

    LocalFolderLock second;
    QVERIFY2(second.acquire(folder(QStringLiteral("again"))), qPrintable(second.errorString()));
    // Leaves no entry behind once released.
    second.release();
    const QStringList entries =
        QDir(LocalFolderLock::registryFolder()).entryList({QStringLiteral("*.lock")}, QDir::Files);
    QVERIFY2(entries.isEmpty(), qPrintable(entries.join(QLatin1Char(' '))));
}

void TestLocalFolderLock::entryOfAnEndedRunIsTakenOver()
{
    // What a killed run leaves: an entry naming the folder that nobody holds.
    const QString target = folder(QStringLiteral("killed"));
    QVERIFY(QDir().mkpath(LocalFolderLock::registryFolder()));
    const QString stale = LocalFolderLock::registryFolder() + QStringLiteral("/left-by-a-killed-run.lock");
    {
        QFile entry(stale);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(target.toUtf8());
    }

    LocalFolderLock lock;
    QVERIFY2(lock.acquire(target), qPrintable(lock.errorString()));
    QVERIFY(!QFile::exists(stale));
}

QTEST_GUILESS_MAIN(TestLocalFolderLock)
#include "tst_localfolderlock.moc"
