/*
 * Tests how the main window handles update checks. Each test calls the window's slots by name and
 * checks the log lines, line colours, stored settings and modal dialogs that follow. Every test
 * gets fresh isolated settings in init, which are dropped in cleanup, so stored values such as a
 * skipped version or the last check time never carry over from one case to the next. Answers to
 * modal dialogs are queued on a ModalDriver before the call that opens them, and unexpected()
 * collects any modal that had no queued answer. The helpers in the anonymous namespace build
 * update offers and those answer callbacks.
 */
#include "update/updateinfo.h"

#include "isolatedsettings.h"
#include "modaldriver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QtTest>

namespace {

// Builds an offer for the given version with fixed notes; critical defaults to false, so most
// tests get an ordinary update.
UpdateInfo offered(const QString &version, bool critical = false)
{
    UpdateInfo info;
    info.latestVersion = version;
    info.critical = critical;
    info.notes = QStringLiteral("Fixes.");
    return info;
}

// The callback records that the modal appeared, then presses the button with matching text; if no
// button matches, QVERIFY2 fails with the label as its message and returns from the lambda without
// clicking. The pointer is captured by value, so the flag it points to must outlive the callback.
ModalDriver::Answer clickButtonLabelled(const QString &text, bool *shown)
{
    return [=](QWidget *modal) {
        *shown = true;
        QPushButton *button = findButton(modal, text);
        QVERIFY2(button, qPrintable(text));
        button->click();
    };
}

// The callback copies the dialog's pre-filled text into proposed before replacing it and
// accepting, so a test can check both the default offered and how the typed text is stored.
ModalDriver::Answer answerInput(const QString &text, QString *proposed)
{
    return [=](QWidget *modal) {
        auto *input = qobject_cast<QInputDialog *>(modal);
        QVERIFY(input);
        *proposed = input->textValue();
        input->setTextValue(text);
        input->accept();
    };
}

} // namespace

class TestWindowUpdates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void upToDate_data();
    void upToDate();
    void skippedVersionOnlyOnAutomaticChecks();
    void skipChoiceIsStored();
    void criticalUpdateAfterSkip();
    void failedCheck_data();
    void failedCheck();
    void secondManualCheckWhileBusy();
    void endpointCanBeChangedAndRestored();
    void automaticCheckAtStartUp_data();
    void automaticCheckAtStartUp();

private:
    // Calls onUpdateFound synchronously through the meta-object system, so the slot need not be
    // public and its effects are visible as soon as this returns.
    void found(Window &w, const UpdateInfo &info, bool manual)
    {
        QMetaObject::invokeMethod(w.window.get(), "onUpdateFound", Qt::DirectConnection, Q_ARG(UpdateInfo, info),
                                  Q_ARG(bool, manual));
    }

    // Settings sandbox for the current test, created in init and destroyed in cleanup.
    std::unique_ptr<IsolatedSettings> isolated;
};

void TestWindowUpdates::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    // This version is what the messages below report as the running version.
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestWindowUpdates::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    // Each test starts with an empty job list.
    saveJobs({});
}

void TestWindowUpdates::cleanup()
{
    isolated.reset();
}

void TestWindowUpdates::upToDate_data()
{
    QTest::addColumn<bool>("manual");
    QTest::newRow("manual check") << true;
    QTest::newRow("automatic check") << false;
}

void TestWindowUpdates::upToDate()
{
    QFETCH(bool, manual);
    Window w;
    ModalDriver driver;
    SeenMessage box;
    if (manual)
        driver.expect(acknowledgeMessage(&box));
    // Taken one second early, so a check time stamped in the same second still passes the
    // comparison at the end.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The offer matches the running 1.0.0, so both modes log "up to date", but only a manual check
    // also shows an information box.
    found(w, offered(QStringLiteral("1.0.0")), manual);

    QCOMPARE(w.messages().last(), QStringLiteral("Up to date (running 1.0.0, latest 1.0.0)."));
    QCOMPARE(box.seen, manual);
    if (manual) {
        QCOMPARE(box.text, QStringLiteral("You are running the latest version (1.0.0)."));
        QCOMPARE(box.icon, QMessageBox::Information);
    }
    QVERIFY(driver.unexpected().isEmpty());
    QVERIFY(storedSettings().lastUpdateCheck >= before);
}

void TestWindowUpdates::skippedVersionOnlyOnAutomaticChecks()
{
    AppSettings settings = storedSettings();
    settings.skippedVersion = QStringLiteral("1.2.0");
    settings.save();
    Window w;
    ModalDriver driver;

    // An automatic check that finds the skipped 1.2.0 only logs a line and shows no dialog.
    found(w, offered(QStringLiteral("1.2.0")), false);
    QCOMPARE(w.messages().last(), QStringLiteral("Version 1.2.0 is available but was skipped."));
    QVERIFY(driver.unexpected().isEmpty());

    bool shown = false;
    // A manual check ignores the skip and prompts; Remind Me Later leaves the stored skip as it
    // was.
    driver.expect(clickButtonLabelled(QStringLiteral("Remind Me Later"), &shown));
    found(w, offered(QStringLiteral("1.2.0")), true);
    QVERIFY(shown);
    QCOMPARE(w.messages().last(), QStringLiteral("Version 1.2.0 is available."));
    QCOMPARE(storedSettings().skippedVersion, QStringLiteral("1.2.0"));
}

void TestWindowUpdates::skipChoiceIsStored()
{
    Window w;
    ModalDriver driver;
    bool shown = false;
    // Nothing is skipped yet, so the automatic check prompts, and choosing Skip stores 1.1.0.
    driver.expect(clickButtonLabelled(QStringLiteral("Skip This Version"), &shown));
    found(w, offered(QStringLiteral("1.1.0")), false);
    QVERIFY(shown);
    QCOMPARE(w.messages().last(), QStringLiteral("Version 1.1.0 will be skipped."));
    QCOMPARE(storedSettings().skippedVersion, QStringLiteral("1.1.0"));
}

void TestWindowUpdates::criticalUpdateAfterSkip()
{
    AppSettings settings = storedSettings();
    settings.skippedVersion = QStringLiteral("1.3.0");
    settings.save();
    Window w;
    ModalDriver driver;
    bool shown = false;
    driver.expect(clickButtonLabelled(QStringLiteral("Remind Me Later"), &shown));
    // Because the offer is critical, the automatic check prompts even though 1.3.0 was skipped.
    found(w, offered(QStringLiteral("1.3.0"), true), false);
    QVERIFY(shown);
    QVERIFY(w.messages().contains(QStringLiteral("Version 1.3.0 is available.")));
    // Warning colour for a critical update.
    QCOMPARE(w.messages().last(), QStringLiteral("Version 1.3.0 is available."));
    QCOMPARE(w.lastLineColours().last(), QStringLiteral("#cc9235"));
}

void TestWindowUpdates::failedCheck_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("colour");
    // A manual failure uses one colour and a warning box; an automatic failure is logged in
    // another colour with no dialog.
    QTest::newRow("manual") << true << "#e54838";
    QTest::newRow("automatic") << false << "#2e8f86";
}

void TestWindowUpdates::failedCheck()
{
    QFETCH(bool, manual);
    QFETCH(QString, colour);
    Window w;
    ModalDriver driver;
    SeenMessage box;
    if (manual)
        driver.expect(acknowledgeMessage(&box));
    QMetaObject::invokeMethod(w.window.get(), "onUpdateFailed", Qt::DirectConnection,
                              Q_ARG(QString, QStringLiteral("The update service returned HTTP 404.")),
                              Q_ARG(bool, manual));
    QCOMPARE(w.messages().last(), QStringLiteral("Update check failed: The update service returned HTTP 404."));
    QCOMPARE(w.lastLineColours().last(), colour);
    QCOMPARE(box.seen, manual);
    if (manual) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QStringLiteral("Could not check for updates.\n\nThe update service returned HTTP 404."));
    }
    // A failed check still records when it happened.
    QVERIFY(storedSettings().lastUpdateCheck.isValid());
}

void TestWindowUpdates::secondManualCheckWhileBusy()
{
    SilentServer silent;
    AppSettings settings = storedSettings();
    // The endpoint points at the silent server, so the first check is still pending when the
    // second one is requested.
    settings.updateEndpoint = QStringLiteral("http://127.0.0.1:%1/api/latest.json").arg(silent.serverPort());
    settings.save();
    Window w;
    w.invoke("onCheckForUpdates");
    QCOMPARE(w.messages().last(), QStringLiteral("Checking for updates..."));
    w.invoke("onCheckForUpdates");
    QCOMPARE(w.messages().last(), QStringLiteral("An update check is already running."));
}

void TestWindowUpdates::endpointCanBeChangedAndRestored()
{
    Window w;
    ModalDriver driver;
    QString proposed;
    // The surrounding spaces show that the stored endpoint is trimmed.
    driver.expect(answerInput(QStringLiteral("  https://updates.example.org/check.json "), &proposed));
    w.invoke("onUpdateEndpoint");
    QCOMPARE(proposed, QStringLiteral("https://tolvane.example.com/api/latest.json"));
    QCOMPARE(storedSettings().updateEndpoint, QStringLiteral("https://updates.example.org/check.json"));
    QCOMPARE(w.messages().last(), QStringLiteral("Update endpoint set to https://updates.example.org/check.json."));

    // An empty answer clears the stored endpoint, and the window then reports the built-in
    // default.
    driver.expect(answerInput(QString(), &proposed));
    w.invoke("onUpdateEndpoint");
    QCOMPARE(proposed, QStringLiteral("https://updates.example.org/check.json"));
    QVERIFY(storedSettings().updateEndpoint.isEmpty());
    QCOMPARE(w.messages().last(), QStringLiteral("Update endpoint set to https://tolvane.example.com/api/latest.json."));
}

void TestWindowUpdates::automaticCheckAtStartUp_data()
{
    // With 0, lastUpdateCheck is left unset.
    QTest::addColumn<int>("lastCheckSecsAgo"); // 0: never checked
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checks");
    QTest::newRow("never checked") << 0 << true << true;
    QTest::newRow("checked an hour ago") << 3600 << true << false;
    QTest::newRow("checked 21 hours ago") << 21 * 3600 << true << true;
    // A last check time in the future does not trigger a check.
    QTest::newRow("last check an hour in the future") << -3600 << true << false;
    QTest::newRow("switched off") << 0 << false << false;
}

void TestWindowUpdates::automaticCheckAtStartUp()
{
    QFETCH(int, lastCheckSecsAgo);
    QFETCH(bool, enabled);
    QFETCH(bool, checks);
    AppSettings settings = storedSettings();
    settings.checkForUpdates = enabled;
    // Any check that starts fails against this port, so a failure line in the log shows that a
    // check ran.
    settings.updateEndpoint = QStringLiteral("http://127.0.0.1:%1/api/latest.json").arg(refusingPort());
    if (lastCheckSecsAgo != 0)
        settings.lastUpdateCheck = QDateTime::currentDateTime().addSecs(-lastCheckSecsAgo);
    settings.save();

    QElapsedTimer started;
    started.start();
    Window w;
    ModalDriver driver;
    const auto failedLine = [&w] {
        return w.messages().filter(QStringLiteral("Update check failed: ")).value(0);
    };
    // No failure in the first 3 s shows that the start-up check is delayed. When a check is
    // expected, the failure must arrive within 8 more seconds and no sooner than 3800 ms after
    // construction, which is 4000 ms less the 5 % allowed for early firing.
    QTest::qWait(3000);
    QVERIFY(failedLine().isEmpty());
    if (checks) {
        QTRY_VERIFY_WITH_TIMEOUT(!failedLine().isEmpty(), 8000);
        // A 4 s single shot is a coarse timer, which may fire up to 5 % early.
        QVERIFY(started.elapsed() >= 3800);
    } else {
        // This brings the total wait to about 5.5 s, past the delayed start, before confirming
        // that no check ran.
        QTest::qWait(2500);
        QVERIFY(failedLine().isEmpty());
    }
    QVERIFY(driver.unexpected().isEmpty());
}

// Creates the application object and runs each private slot as a test, with each _data slot
// supplying rows to the test of the same name.
QTEST_MAIN(TestWindowUpdates)
#include "tst_windowupdates.moc"
