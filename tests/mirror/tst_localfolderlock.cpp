/*
 * Tests LocalFolderLock, which keeps two runs from mirroring into the same folder or into nested
 * folders, using a registry folder under XDG_RUNTIME_DIR. Each held folder has an entry ending in
 * ".lock" that contains only the folder's path and is kept locked with flock. Beside it may sit a
 * ".holder" file describing the run. When a second acquire overlaps a held folder, it fails with
 * an errorString naming both folders and, when a live holder describes it, the holding run. The
 * tests build entries by hand to stand for killed runs and older versions. They normalise the
 * holder's time with sinceChecked before comparing messages.
 */
#include "mirror/localfolderlock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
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
    void refusalNamesTheHoldingRun_data();
    void refusalNamesTheHoldingRun();
    void entryKeepsOnlyTheFolder();
    void olderVersionsEntryStillLocks();
    void holderFileOfAnEndedRunIsIgnored();

private:
    // Stands in for XDG_RUNTIME_DIR for the whole test case, so the registry is this test's own;
    // it and scratch live across all tests, so rows that reuse folders rely on each row's locks
    // ending with its objects.
    QTemporaryDir registryHome;
    QTemporaryDir scratch;
    QString folder(const QString &relative) const { return scratch.path() + QLatin1Char('/') + relative; }
    static QString holderSentence(const QString &jobName);
    static QString sinceChecked(const QString &message, const QDateTime &tookAt);
    static QStringList registryFiles(const QString &pattern);
};

// What a refusal adds about a run of this test's process, with "<since>" for
// its time.
QString TestLocalFolderLock::holderSentence(const QString &jobName)
{
    // The pid is this process's own, because every holding run in these tests is a LocalFolderLock
    // made by the test itself.
    QString sentence = QStringLiteral(" That run is tst_localfolderlock, process %1").arg(QCoreApplication::applicationPid());
    // An empty job name leaves the job clause out entirely.
    if (!jobName.isEmpty())
        sentence += QStringLiteral(", job '%1'").arg(jobName);
    return sentence + QStringLiteral(", since <since>.");
}

// The message with the time it gives for the holding run replaced by
// "<since>" when that time lies from `tookAt` (to the second) until now.
QString TestLocalFolderLock::sinceChecked(const QString &message, const QDateTime &tookAt)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // lastIndexOf is used so that a folder path or job name containing ", since " earlier in the
    // message is not taken for the time.
    const qsizetype at = message.lastIndexOf(QLatin1String(", since "));
    if (at < 0 || !message.endsWith(QLatin1Char('.')))
        return message;
    // 8 is the length of ", since ", and chopped(1) drops the final full stop, leaving only the
    // time text.
    const QString text = message.mid(at + 8).chopped(1);
    const QDateTime since = QDateTime::fromString(text, format);
    // Formatting and parsing tookAt again drops its milliseconds, since the message gives whole
    // seconds: a took-at of 5.7 s past a minute becomes 5 s, so a message giving that same second
    // still passes.
    const QDateTime earliest = QDateTime::fromString(tookAt.toString(format), format);
    // A missing, unparsable or out-of-range time returns the message unchanged, so the comparison
    // fails and shows the real text.
    if (!since.isValid() || since < earliest || since > QDateTime::currentDateTime())
        return message;
    return message.left(at) + QStringLiteral(", since <since>.");
}

QStringList TestLocalFolderLock::registryFiles(const QString &pattern)
{
    // Hidden is included so entries whose names start with a dot are listed too.
    return QDir(LocalFolderLock::registryFolder()).entryList({pattern}, QDir::Files | QDir::Hidden);
}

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

    // Two spellings of one folder, with or without a trailing slash, are one folder, and the
    // message quotes the held folder only once.
    QTest::newRow("same folder") << "mirror" << "mirror" << "Another run is already mirroring into '%1'.";
    QTest::newRow("same folder, trailing slash") << "mirror" << "mirror/" << "Another run is already mirroring into '%1'.";
    QTest::newRow("inside the held one") << "mirror" << "mirror/sub/deeper"
                                         << "Another run is mirroring into '%1', which contains '%2'.";
    QTest::newRow("above the held one") << "mirror/sub" << "mirror"
                                        << "Another run is mirroring into '%1', which is inside '%2'.";
    // "mirror-2" starts with "mirror" as text but is not inside it, so overlap must be judged by
    // path parts, not by string prefix.
    QTest::newRow("sibling with a common prefix") << "mirror" << "mirror-2" << "";
    QTest::newRow("sibling folders") << "a/one" << "a/two" << "";
}

void TestLocalFolderLock::overlappingFoldersAreRefused()
{
    QFETCH(QString, held);
    QFETCH(QString, wanted);
    QFETCH(QString, expectedError);

    // Taken before the first lock, so the holder's time, to the second, cannot lie before it.
    const QDateTime tookAt = QDateTime::currentDateTime();
    LocalFolderLock first;
    // None of these folders exist yet: a lock can be taken on a folder not yet made.
    QVERIFY2(first.acquire(folder(held)), qPrintable(first.errorString()));
    LocalFolderLock second;
    const bool granted = second.acquire(folder(wanted));
    if (expectedError.isEmpty()) {
        QVERIFY2(granted, qPrintable(second.errorString()));
        return;
    }
    QVERIFY(!granted);
    // A refused acquire leaves the second object holding nothing.
    QVERIFY(!second.isHeld());
    // The message gives the wanted folder in clean form, so "mirror/" is quoted as "mirror".
    const QString cleanWanted = QDir::cleanPath(folder(wanted));
    QCOMPARE(sinceChecked(second.errorString(), tookAt),
             expectedError.arg(folder(held), cleanWanted) + holderSentence(QString()));
}

void TestLocalFolderLock::anotherSpellingOfTheSameFolder()
{
    QVERIFY(QDir().mkpath(folder(QStringLiteral("real/inner"))));
    QVERIFY(QFile::link(folder(QStringLiteral("real")), folder(QStringLiteral("alias"))));

    const QDateTime tookAt = QDateTime::currentDateTime();
    LocalFolderLock first;
    QVERIFY(first.acquire(folder(QStringLiteral("real"))));
    LocalFolderLock second;
    // The wanted path runs through the alias link and ends in a part that does not exist, yet it
    // is still resolved to the real folder, and the message quotes that resolved spelling.
    QVERIFY(!second.acquire(folder(QStringLiteral("alias/inner/not-yet-made"))));
    QCOMPARE(sinceChecked(second.errorString(), tookAt),
             QStringLiteral("Another run is mirroring into '%1', which contains '%2'.")
                 .arg(folder(QStringLiteral("real")), folder(QStringLiteral("real/inner/not-yet-made")))
                 + holderSentence(QString()));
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
    // Both kinds of file are counted, so a holder left behind beside a removed entry would also
    // fail here.
    const QStringList entries = registryFiles(QStringLiteral("*.lock")) + registryFiles(QStringLiteral("*.holder"));
    QVERIFY2(entries.isEmpty(), qPrintable(entries.join(QLatin1Char(' '))));
}

void TestLocalFolderLock::entryOfAnEndedRunIsTakenOver()
{
    // What a killed run leaves: an entry naming the folder that nobody holds.
    const QString target = folder(QStringLiteral("killed"));
    QVERIFY(QDir().mkpath(LocalFolderLock::registryFolder()));
    // Written without flock, so nobody holds it: this is how an entry of a killed run looks.
    const QString stale = LocalFolderLock::registryFolder() + QStringLiteral("/left-by-a-killed-run.lock");
    {
        // The scope closes the file before acquire runs.
        QFile entry(stale);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(target.toUtf8());
    }

    LocalFolderLock lock;
    QVERIFY2(lock.acquire(target), qPrintable(lock.errorString()));
    // Taking over removes the stale entry rather than adding a second one for the same folder.
    QVERIFY(!QFile::exists(stale));
}

void TestLocalFolderLock::refusalNamesTheHoldingRun_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("job named") << "Photos = 2025" << "Photos = 2025";
    QTest::newRow("no job name") << "" << "";
    // A line break in the job name is shown as a space, keeping the message on one line.
    QTest::newRow("name of two lines") << "first\nsecond" << "first second";
}

void TestLocalFolderLock::refusalNamesTheHoldingRun()
{
    QFETCH(QString, jobName);
    QFETCH(QString, shown);
    const QString target = folder(QStringLiteral("named"));
    const QDateTime tookAt = QDateTime::currentDateTime();
    LocalFolderLock first;
    QVERIFY2(first.acquire(target, jobName), qPrintable(first.errorString()));
    LocalFolderLock second;
    // The second run's own job name must not appear; the message names the first run's job.
    QVERIFY(!second.acquire(target + QStringLiteral("/inner"), QStringLiteral("Other")));
    QCOMPARE(sinceChecked(second.errorString(), tookAt),
             QStringLiteral("Another run is mirroring into '%1', which contains '%1/inner'.").arg(target)
                 + holderSentence(shown));
}

// An older version reads the whole entry as the folder: it must find only that.
void TestLocalFolderLock::entryKeepsOnlyTheFolder()
{
    const QString target = folder(QStringLiteral("plain-entry"));
    LocalFolderLock lock;
    QVERIFY(lock.acquire(target, QStringLiteral("Job")));
    const QStringList entries = registryFiles(QStringLiteral("*.lock"));
    // One lock makes exactly one entry; the job name must not turn up inside it either, as the
    // next comparison checks.
    QCOMPARE(entries.size(), 1);
    QFile entry(LocalFolderLock::registryFolder() + QLatin1Char('/') + entries.first());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The entry holds the plain folder path with nothing added, not even a line end.
    QCOMPARE(QString::fromUtf8(entry.readAll()), target);
}

// What an older version leaves while it runs: an entry held, no holder file.
void TestLocalFolderLock::olderVersionsEntryStillLocks()
{
    const QString target = folder(QStringLiteral("older"));
    QVERIFY(QDir().mkpath(LocalFolderLock::registryFolder()));
    const QString entryPath = LocalFolderLock::registryFolder() + QStringLiteral("/held-by-an-older-version.lock");
    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::ReadWrite));
    entry.write(target.toUtf8());
    entry.flush();
    // A flock taken through a second open file of the same process still conflicts with the lock's
    // own attempt, so this stands for another run holding the entry.
    QCOMPARE(::flock(entry.handle(), LOCK_EX | LOCK_NB), 0);

    LocalFolderLock lock;
    QVERIFY(!lock.acquire(target));
    // With no holder file there is nothing to say about the holding run, so the message ends after
    // the folder.
    QCOMPARE(lock.errorString(), QStringLiteral("Another run is already mirroring into '%1'.").arg(target));
    entry.close(); // the older run ends
    // Closing the file released the flock, and the entry left behind is one nobody holds, which
    // acquire takes over.
    QVERIFY2(lock.acquire(target), qPrintable(lock.errorString()));
}

// A holder file nobody holds says nothing about the run that holds the entry
// now, and is cleared away.
void TestLocalFolderLock::holderFileOfAnEndedRunIsIgnored()
{
    const QString target = folder(QStringLiteral("ended-holder"));
    QVERIFY(QDir().mkpath(LocalFolderLock::registryFolder()));
    const QString base = LocalFolderLock::registryFolder() + QStringLiteral("/older-run-after-a-killed-one");
    QFile entry(base + QStringLiteral(".lock"));
    QVERIFY(entry.open(QIODevice::ReadWrite));
    entry.write(target.toUtf8());
    entry.flush();
    // The entry is held, but the holder file written next is closed without any lock, as a killed
    // run would leave it.
    QCOMPARE(::flock(entry.handle(), LOCK_EX | LOCK_NB), 0);
    QFile holder(base + QStringLiteral(".holder"));
    QVERIFY(holder.open(QIODevice::WriteOnly));
    holder.write(QStringLiteral("folder=%1\nprogram=skerrypull\npid=1\njob=Killed\nsince=2020-01-01T00:00:00Z\n")
                     .arg(target)
                     .toUtf8());
    holder.close();

    LocalFolderLock lock;
    QVERIFY(!lock.acquire(target));
    // The unheld holder's job and time are not used; the refusal is the plain one.
    QCOMPARE(lock.errorString(), QStringLiteral("Another run is already mirroring into '%1'.").arg(target));
    // The refused acquire still clears away the unheld holder file.
    QVERIFY(!QFile::exists(holder.fileName()));
    entry.close();
    // The hand-made entry is removed by the test itself, because no lock object owns it.
    QVERIFY(entry.remove());
}

QTEST_GUILESS_MAIN(TestLocalFolderLock)
#include "tst_localfolderlock.moc"
