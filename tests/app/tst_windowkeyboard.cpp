/*
 * Checks the main window's keyboard behaviour: shortcuts that open the add, edit and remove
 * dialogs, F5, Ctrl+F5 and Escape starting and stopping runs, where focus lands after Sync Now,
 * mnemonics, the empty-table hint, the disabled Sync Now colour and elided schedule text. Each
 * test saves its jobs into isolated settings before a Window is built, so the table starts with
 * those rows. Where a key opens a modal, the answer is registered with ModalDriver::expect before
 * the key is sent, and unexpected() is then checked for modals nobody answered.
 */
#include "isolatedsettings.h"
#include "modaldriver.h"
#include "silentserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Says whether the modal that opened was a dialog of this class, and
// closes it without changes.
ModalDriver::Answer closeDialogOf(const char *className, QString *seen)
{
    // The pointers are captured by value, so the QString behind seen must outlive the moment the
    // modal opens.
    return [className, seen](QWidget *modal) {
        *seen = QString::fromLatin1(modal->metaObject()->className());
        // A question box is answered No when it has that button, so the Delete row's removal is
        // declined; otherwise it is rejected, as is any other dialog, which discards its edits.
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        Q_UNUSED(className);
    };
}

} // namespace

class TestWindowKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shortcutsOpenTheirCommands_data();
    void shortcutsOpenTheirCommands();
    void runShortcutsAndEscape();
    void focusStaysOnTheTableAfterSyncNow();
    void mnemonicsOnButtonsAndMenus();
    void emptyTableSaysHowToBegin();
    void disabledSyncNowLooksDisabled();
    void longTextsAreElidedWithTheirToolTip();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> local;
};

void TestWindowKeyboard::init()
{
    // Each test function gets fresh settings and a fresh local folder, dropped in reverse order by
    // cleanup.
    isolated = std::make_unique<IsolatedSettings>();
    local = std::make_unique<QTemporaryDir>();
}

void TestWindowKeyboard::cleanup()
{
    local.reset();
    isolated.reset();
}

void TestWindowKeyboard::shortcutsOpenTheirCommands_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<bool>("onTable"); // pressed with the table focused, else the window
    QTest::addColumn<QString>("modalClass");
    QTest::newRow("Ctrl+N adds") << QKeySequence(QKeySequence::New) << false << "JobDialog";
    QTest::newRow("F2 edits") << QKeySequence(Qt::Key_F2) << false << "JobDialog";
    // Return is sent to the table rather than the window, because that row's edit is meant to come
    // from the focused row.
    QTest::newRow("Enter on a row edits") << QKeySequence(Qt::Key_Return) << true << "JobDialog";
    QTest::newRow("Delete removes, after asking") << QKeySequence(QKeySequence::Delete) << true << "QMessageBox";
}

void TestWindowKeyboard::shortcutsOpenTheirCommands()
{
    QFETCH(QKeySequence, keys);
    QFETCH(bool, onTable);
    QFETCH(QString, modalClass);
    saveJobs({makeJob(QStringLiteral("Alpha"), refusingPort(), local->path())});
    Window w;
    QVERIFY(w.bringToFront());
    w.table->selectRow(0);
    w.table->setFocus();

    ModalDriver driver;
    QString seen;
    driver.expect(closeDialogOf(qPrintable(modalClass), &seen));
    // The cast gives both branches of the conditional the same type, QWidget *.
    QTest::keySequence(onTable ? static_cast<QWidget *>(w.table) : w.window.get(), keys);
    // QTRY waits because the modal is opened and answered through the event loop after the key is
    // sent.
    QTRY_COMPARE(seen, modalClass);
    QVERIFY(driver.unexpected().isEmpty());
    // Closed without changes: the job is still there as it was.
    QCOMPARE(w.table->rowCount(), 1);
    QCOMPARE(w.cell(0, NameColumn), QStringLiteral("Alpha"));
}

void TestWindowKeyboard::runShortcutsAndEscape()
{
    // Both jobs point at the silent server, so a run stays "running..." until Escape stops it,
    // ending with "0 downloaded, 0 up to date".
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("First"), silent.serverPort(), local->path() + QStringLiteral("/1")),
              makeJob(QStringLiteral("Second"), silent.serverPort(), local->path() + QStringLiteral("/2"))});
    Window w;
    QVERIFY(w.bringToFront());
    // Only Second is selected, so F5 runs just that row while First stays "manual".
    w.table->selectRow(1);
    w.table->setFocus();

    // Escape does nothing while nothing runs.
    QTest::keyClick(w.table, Qt::Key_Escape);
    // With nothing running, Escape must not log a stop.
    QVERIFY(!w.logText().contains(QLatin1String("Stopping")));

    QTest::keyClick(w.table, Qt::Key_F5);
    QTRY_COMPARE(w.cell(1, NextRunColumn), QStringLiteral("running..."));
    QCOMPARE(w.cell(0, NextRunColumn), QStringLiteral("manual"));
    QTest::keyClick(w.table, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QLatin1String("[Second] Stopped - 0 downloaded, 0 up to date.")), 10000);

    // Ctrl+F5 runs both jobs: First starts and Second waits as "queued".
    QTest::keyClick(w.table, Qt::Key_F5, Qt::ControlModifier);
    QTRY_COMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("queued"));
    QTest::keyClick(w.table, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(w.logText().contains(QLatin1String("[First] Stopped - 0 downloaded, 0 up to date.")), 10000);
    // Stopping First also drops the queued Second back to "manual" instead of starting it.
    QCOMPARE(w.cell(1, NextRunColumn), QStringLiteral("manual"));
}

void TestWindowKeyboard::focusStaysOnTheTableAfterSyncNow()
{
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Alpha"), silent.serverPort(), local->path())});
    Window w;
    QVERIFY(w.bringToFront());
    w.table->selectRow(0);
    QPushButton *syncNow = w.button(QStringLiteral("Sync Now"));
    syncNow->setFocus();
    // Space on the focused button clicks it, the way a keyboard user presses Sync Now.
    QTest::keyClick(syncNow, Qt::Key_Space);
    QTRY_VERIFY(!syncNow->isEnabled());
    // Once Sync Now is disabled it cannot keep focus, and focus must land on the table rather than
    // on the AUTO box.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.table));
    // The next Space does not switch AUTO on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Had focus gone to the AUTO box, this Space would have checked it.
    QVERIFY(!w.autoBox->isChecked());
    // The run is stopped and the test waits for Sync Now to come back, so the window is not
    // destroyed while a run is still going.
    w.invoke("onStop");
    QTRY_VERIFY_WITH_TIMEOUT(syncNow->isEnabled(), 10000);
}

void TestWindowKeyboard::mnemonicsOnButtonsAndMenus()
{
    SilentServer silent;
    saveJobs({makeJob(QStringLiteral("Alpha"), silent.serverPort(), local->path())});
    Window w;
    QVERIFY(w.bringToFront());
    // findChildren also finds buttons nested inside child widgets, so every push button anywhere
    // in the window needs an "&".
    for (QPushButton *button : w.window->findChildren<QPushButton *>())
        QVERIFY2(button->text().contains(QLatin1Char('&')), qPrintable(button->text()));
    QVERIFY(w.autoBox->text().contains(QLatin1Char('&')));
    for (QAction *menu : w.window->menuBar()->actions())
        QVERIFY2(menu->text().contains(QLatin1Char('&')), qPrintable(menu->text()));

    // Alt and the underlined letter press the button.
    w.table->selectRow(0);
    // Alt+N must press Sync Now, which the selected row then shows as "running...".
    QTest::keyClick(w.window.get(), Qt::Key_N, Qt::AltModifier);
    QTRY_COMPARE(w.cell(0, NextRunColumn), QStringLiteral("running..."));
    w.invoke("onStop");
    QTRY_VERIFY_WITH_TIMEOUT(w.button(QStringLiteral("Sync Now"))->isEnabled(), 10000);
}

void TestWindowKeyboard::emptyTableSaysHowToBegin()
{
    Window w;
    QVERIFY(w.bringToFront());
    auto *hint = w.window->findChild<QLabel *>(QStringLiteral("emptyTableHint"));
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QLatin1String("Add (Ctrl+N)")));
    // With no jobs there is nothing to select, so focus is expected on Add.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.button(QStringLiteral("Add"))));

    // With a job the hint goes.
    ModalDriver driver;
    // this is captured for the temporary folder that the new job's local path goes into.
    driver.expect([this](QWidget *modal) {
        auto *dialog = qobject_cast<QDialog *>(modal);
        QVERIFY(dialog);
        auto *host = dialog->findChild<QLineEdit *>(QStringLiteral("hostEdit"));
        auto *localEdit = dialog->findChild<QLineEdit *>(QStringLiteral("localDirEdit"));
        QVERIFY(host && localEdit);
        host->setText(QStringLiteral("127.0.0.1"));
        localEdit->setText(local->path() + QStringLiteral("/new"));
        // Accepting saves the new job, which is what hides the hint.
        dialog->accept();
    });
    QTest::keyClick(w.window.get(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(w.table->rowCount(), 1);
    QVERIFY(!hint->isVisible());
}

void TestWindowKeyboard::disabledSyncNowLooksDisabled()
{
    Window w; // no job: nothing selected, Sync Now disabled
    QVERIFY(w.bringToFront());
    QPushButton *syncNow = w.button(QStringLiteral("Sync Now"));
    QVERIFY(!syncNow->isEnabled());
    // The disabled button is rendered to an image and sampled at mid-width, three pixels down from
    // the top edge.
    const QImage picture = syncNow->grab().toImage();
    const QColor middle = picture.pixelColor(picture.width() / 2, 3);
    // Grey, not green: no channel stands out.
    const int spread = std::max({middle.red(), middle.green(), middle.blue()})
                       - std::min({middle.red(), middle.green(), middle.blue()});
    QVERIFY2(spread < 16, qPrintable(middle.name()));
}

void TestWindowKeyboard::longTextsAreElidedWithTheirToolTip()
{
    MirrorJob busy = makeJob(QStringLiteral("Alpha"), 2121, local->path());
    busy.scheduleMode = ScheduleMode::AtSetTimes;
    busy.rules.clear();
    for (int hour = 0; hour < 6; ++hour)
        busy.rules.append(ScheduleRule{0x7f, quint32(1) << (hour * 3), {0, 7, 13, 29, 41, 53}});
    saveJobs({busy});
    Window w;
    QVERIFY(w.bringToFront());
    // As narrow as the window goes: not everything fits.
    w.window->resize(w.window->minimumSizeHint().width(), w.window->height());
    QTRY_COMPARE(w.window->width(), w.window->minimumSizeHint().width());
    QTableWidgetItem *schedule = w.table->item(0, ScheduleColumn);
    // The full text is measured in the table's font and compared with the column width below.
    const int textWidth = w.table->fontMetrics().horizontalAdvance(schedule->text());
    QVERIFY2(w.table->columnWidth(ScheduleColumn) < textWidth,
             qPrintable(QStringLiteral("%1 of %2").arg(w.table->columnWidth(ScheduleColumn)).arg(textWidth)));
    QVERIFY(!schedule->toolTip().isEmpty());
    // The tooltip has to carry the whole text: either it differs from the text or it is at least
    // as long.
    QVERIFY(schedule->toolTip() != schedule->text() || schedule->toolTip().size() >= schedule->text().size());
    QVERIFY(!w.table->wordWrap());
    QCOMPARE(w.table->textElideMode(), Qt::ElideRight);
    // The port passed to makeJob above shows in the server column as part of the ftp URL.
    QCOMPARE(w.cell(0, ServerColumn), QStringLiteral("ftp://127.0.0.1:2121"));
}

QTEST_MAIN(TestWindowKeyboard)
#include "tst_windowkeyboard.moc"
