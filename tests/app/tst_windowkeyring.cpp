#include "isolatedsettings.h"
#include "privatesecretservice.h"
#include "scriptedftpserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The window with a keyring that keeps it waiting: nothing of the window
// waits with it, and no run goes without its password.
class TestWindowKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void silentKeyringFreezesNothing();

private:
    PrivateSecretService *m_keyring = nullptr; // lives until the application object ends
};

void TestWindowKeyring::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    auto keyring = std::make_unique<PrivateSecretService>();
    QVERIFY2(keyring->isValid(), qPrintable(keyring->errorString()));
    m_keyring = keyring.get();
    PrivateSecretService::stopAtApplicationEnd(std::move(keyring));
}

void TestWindowKeyring::silentKeyringFreezesNothing()
{
    IsolatedSettings isolated;
    QTemporaryDir local;
    const QString password = QStringLiteral("kept-in-the-keyring");
    ScriptedFtpServer server;
    server.on(QStringLiteral("PASS"), [password](const QString &given) {
        return ScriptedReply(given == password ? "230 Logged in.\r\n" : "530 Login incorrect.\r\n");
    });
    server.setListing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 one.txt\r\n");
    server.addFile(QStringLiteral("/one.txt"), "hello");
    MirrorJob job = makeJob(QStringLiteral("Keyed"), server.port(), local.path());
    job.config.user = QStringLiteral("someone");
    job.config.password = password;
    job.config.parallelDownloads = 1;
    saveJobs({job});
    QVERIFY(!storedSettings().jobs.isEmpty());

    // The keyring stops answering, as a hung one or an unanswered unlock
    // prompt would, for longer than any wait of ours used to be.
    QVERIFY(m_keyring->setFrozen(true));
    QElapsedTimer opening;
    opening.start();
    Window w;
    QVERIFY2(opening.elapsed() < 3000, qPrintable(QString::number(opening.elapsed())));

    // A timer of the window fires on time throughout.
    QTimer beat(w.window.get());
    QElapsedTimer sinceLast;
    qint64 longestGap = 0;
    QObject::connect(&beat, &QTimer::timeout, &beat, [&] {
        longestGap = std::max(longestGap, sinceLast.restart());
    });
    sinceLast.start();
    beat.start(50);

    w.table->selectRow(0);
    w.button(QStringLiteral("Sync Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Keyed] Waits for its password from the keyring.")),
                             5000);
    QTest::qWait(5500);
    // Nothing ran without the password, or with an old one.
    QCOMPARE(server.count(QStringLiteral("PASS")), 0);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));

    QVERIFY(m_keyring->setFrozen(false));
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QStringLiteral("[Keyed] Complete")), 40000);
    QCOMPARE(server.count(QStringLiteral("PASS")), 1);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
}

QTEST_MAIN(TestWindowKeyring)
#include "tst_windowkeyring.moc"
