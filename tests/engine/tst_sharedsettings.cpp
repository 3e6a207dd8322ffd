#include "isolatedsettings.h"
#include "model/appsettings.h"
#include "model/filelock.h"

#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Two processes driving the engine on one settings file, as the window and
// the service do, each changing its own jobs while runs finish: nothing one
// of them saved is lost to the other's saves.
class TestSharedSettings : public QObject
{
    Q_OBJECT

private slots:
    void twoWritersKeepEachOthersChanges();
};

namespace {

constexpr int kRounds = 50;
const QString kPin = QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12");

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when `server` goes
}

MirrorJob jobNamed(const QString &name, quint16 port, const QString &folder)
{
    MirrorJob job;
    job.name = name;
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = port;
    job.config.localDir = folder + QLatin1Char('/') + name;
    job.config.timeoutMs = 2000;
    return job;
}

// An editor adding a job: no id, only the keys a person would write.
void addByHand(const QString &file, const QString &name, quint16 port, const QString &folder)
{
    QSettings store(file, QSettings::IniFormat);
    store.beginGroup(QStringLiteral("jobs"));
    const int size = store.value(QStringLiteral("size")).toInt() + 1;
    const QString prefix = QString::number(size) + QLatin1Char('/');
    store.setValue(prefix + QStringLiteral("name"), name);
    store.setValue(prefix + QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    store.setValue(prefix + QStringLiteral("port"), port);
    store.setValue(prefix + QStringLiteral("localDir"), QString(folder + QLatin1Char('/') + name));
    store.setValue(QStringLiteral("size"), size);
    store.endGroup();
    store.sync();
}

// What a writer printed: job name -> "limit fingerprint".
QHash<QString, QString> jobsReported(const QByteArray &output)
{
    QHash<QString, QString> jobs;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 4 && words.at(0) == "JOB")
            jobs.insert(QString::fromUtf8(words.at(1)), QString::fromUtf8(words.at(2) + ' ' + words.at(3)));
    }
    return jobs;
}

} // namespace

void TestSharedSettings::twoWritersKeepEachOthersChanges()
{
    IsolatedSettings isolated;
    QTemporaryDir local;
    QVERIFY(isolated.isValid() && local.isValid());
    const QString file = isolated.folder() + QStringLiteral("/shared.ini");
    const quint16 port = closedPort();

    AppSettings initial;
    initial.setFileName(file);
    for (const char *name : {"A1", "A2", "B1", "B2", "Doomed"})
        initial.jobs.append(jobNamed(QString::fromLatin1(name), port, local.path()));
    initial.save();
    QVERIFY2(initial.takeWarnings().isEmpty(), "the first save failed");
    // Without an id: both processes take it when they load the file.
    addByHand(file, QStringLiteral("Manual1"), port, local.path());

    QProcess first;
    QProcess second;
    first.start(QStringLiteral(SETTINGS_WRITER),
                {file, QStringLiteral("A"), QString::number(kRounds), QStringLiteral("remove"), QStringLiteral("Doomed")});
    second.start(QStringLiteral(SETTINGS_WRITER),
                 {file, QStringLiteral("B"), QString::number(kRounds), QStringLiteral("pin"), QStringLiteral("A1"), kPin});
    QVERIFY(first.waitForStarted() && second.waitForStarted());

    // A job added while both write. An editor does not take the writers'
    // lock; this one does, or its save could land between another writer's
    // reading and replacing the file and be lost, as with any program that
    // rewrites a file it shares.
    QTest::qWait(300);
    {
        FileLock lock;
        QVERIFY(lock.lock(AppSettings::writerLockFile(file), 10000));
        addByHand(file, QStringLiteral("Manual2"), port, local.path());
    }

    QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    AppSettings final;
    final.setFileName(file);
    final.load();
    QStringList names;
    QHash<QString, MirrorJob> byName;
    for (const MirrorJob &job : final.jobs) {
        names.append(job.name);
        byName.insert(job.name, job);
    }
    names.sort();
    QCOMPARE(names, QStringList({"A1", "A2", "B1", "B2", "Manual1", "Manual2"}));
    for (const char *name : {"A1", "A2", "B1", "B2"})
        QCOMPARE(byName.value(QString::fromLatin1(name)).config.limitKBps, kRounds);
    // Pinned by the second while the first kept editing the job.
    QCOMPARE(byName.value(QStringLiteral("A1")).config.certificateTrust.pinnedSha256, kPin);

    for (QProcess *writer : {&first, &second}) {
        const QHash<QString, QString> seen = jobsReported(writer->readAllStandardOutput());
        QVERIFY2(seen.contains(QStringLiteral("Manual1")) && seen.contains(QStringLiteral("Manual2")),
                 qPrintable(QStringList(seen.keys()).join(QLatin1Char(' '))));
        QVERIFY(!seen.contains(QStringLiteral("Doomed")));
    }
}

QTEST_GUILESS_MAIN(TestSharedSettings)
#include "tst_sharedsettings.moc"
