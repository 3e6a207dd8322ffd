/*
 * Checks that only one ScheduleOwner at a time may claim the schedules of a settings file, within
 * this one process. A repeated claim by the holder succeeds, and a rival's claim fails with an
 * error naming the holder and its process id. A failed claim leaves the rival holding nothing,
 * another file can be claimed on its own, and release() frees the file for the next claimant. A
 * second case checks that other spellings of the same path are refused while the first claim
 * holds: one through a symlinked folder, and one with ".." and "." segments.
 */
#include "engine/scheduleowner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TestScheduleOwner : public QObject
{
    Q_OBJECT

private slots:
    void oneOwnerPerSettingsFile();
    void spellingsOfOneFileShareTheLock();
};

void TestScheduleOwner::oneOwnerPerSettingsFile()
{
    QTemporaryDir dir;
    const QString settings = dir.path() + QStringLiteral("/Skerrypull.ini");
    // Both owners live in this test process, so every holder description ends with this process
    // id.
    const QString pid = QString::number(::getpid());
    QVERIFY(ScheduleOwner::currentOwner(settings).isEmpty());

    ScheduleOwner window;
    QVERIFY(window.claim(settings, QStringLiteral("the Skerrypull window")));
    QVERIFY(window.claim(settings, QStringLiteral("the Skerrypull window"))); // again: still ours
    QCOMPARE(ScheduleOwner::currentOwner(settings), QStringLiteral("the Skerrypull window (process %1)").arg(pid));

    ScheduleOwner service;
    QVERIFY(!service.claim(settings, QStringLiteral("the background service")));
    QCOMPARE(service.errorString(), QStringLiteral("The schedules of %1 are already run by the Skerrypull window "
                                                   "(process %2).")
                                        .arg(settings, pid));
    // A refused claim leaves the rival holding nothing, so its later claim starts from scratch.
    QVERIFY(!service.isHeld());

    // Another settings file has schedules of its own.
    ScheduleOwner other;
    QVERIFY(other.claim(dir.path() + QStringLiteral("/other.ini"), QStringLiteral("the background service")));

    // After release currentOwner() reports nobody, which is what lets the refused service claim
    // the file on its next try.
    window.release();
    QVERIFY(ScheduleOwner::currentOwner(settings).isEmpty());
    QVERIFY(service.claim(settings, QStringLiteral("the background service")));
    QCOMPARE(ScheduleOwner::currentOwner(settings), QStringLiteral("the background service (process %1)").arg(pid));
}

void TestScheduleOwner::spellingsOfOneFileShareTheLock()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real")));
    const QString settings = dir.path() + QStringLiteral("/real/Skerrypull.ini");
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The file is created before the link, so both spellings below lead to an existing file
    // through the "linked" folder.
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/real"), dir.path() + QStringLiteral("/linked")));

    ScheduleOwner first;
    QVERIFY(first.claim(settings, QStringLiteral("the Skerrypull window")));
    ScheduleOwner second;
    // Neither spelling equals settings as text, so these refusals show that the claim compares the
    // file a path leads to, not the path string.
    QVERIFY(!second.claim(dir.path() + QStringLiteral("/linked/../real/./Skerrypull.ini"), QStringLiteral("x")));
    QVERIFY(!second.claim(dir.path() + QStringLiteral("/linked/Skerrypull.ini"), QStringLiteral("x")));
}

QTEST_GUILESS_MAIN(TestScheduleOwner)
#include "tst_scheduleowner.moc"
