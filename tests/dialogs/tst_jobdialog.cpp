/*
 * Exercises JobDialog, which edits one MirrorJob: each test builds it from a job, works its child
 * widgets by object name and reads the result back through dialog.job() without pressing OK. The
 * modal windows the dialog opens (the rule dialog, warnings, the discard question) are answered by
 * a ModalDriver created before the click, with answers queued in the order the modals appear;
 * afterwards each test checks pending() and unexpected(). Helpers at the top build jobs (ruleJob,
 * fullJob), find widgets and find the label a user reads beside a field. Data-driven tests pair a
 * _data table with a test that fetches each column.
 */
#include "dialogs/jobdialog.h"

#include "dialogs/scheduleruledialog.h"
#include "model/certificatetrust.h"
#include "model/schedule.h"

#include "modaldriver.h"
#include "scopedtimezone.h"
#include "jobfixture.h"
#include "previewfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <unistd.h>

namespace {

// The preview shown when no rule is usable; expected by unusableRules and by the last preview row.
const QString kNothingSelected =
    QStringLiteral("<b>Nothing selected.</b> Add a schedule, or this job will never run.");
// Foreground colour of a rule the list marks as unusable.
const QColor kUnusableRed(192, 48, 32);

// Day bits: seven for all days, the low five for weekdays and 0x20 and 0x40 for the weekend, so
// kWeekdays | kWeekend == kAllDays.
constexpr quint32 kAllDays = 0x7F;
constexpr quint32 kWeekdays = 0x1F;
constexpr quint32 kWeekend = 0x60;
// Hour bits, one per hour of the day: 24 bits for all hours; kDaytime is bits 6 to 18, thirteen
// hours, 2^19 - 2^6.
constexpr quint32 kAllHours = 0xFFFFFF;
constexpr quint32 kDaytime = 0x7FFC0; // 06 to 18

MirrorJob ruleJob(const QList<ScheduleRule> &rules)
{
    // A job at set times with the given rules; name, host and local folder are filled in so OK's
    // checks fail only on what a test changes.
    MirrorJob job;
    job.name = QStringLiteral("Recordings");
    job.config.host = QStringLiteral("ftp.example.org");
    // OK checks that the folder can be created; the temporary folder can be.
    job.config.localDir = QDir::tempPath() + QStringLiteral("/skerrypull-test-mirror");
    job.scheduleMode = ScheduleMode::AtSetTimes;
    job.rules = rules;
    return job;
}

// A job with every field away from its default.
MirrorJob fullJob()
{
    MirrorJob job;
    // Every field differs from a default MirrorJob, so a field the dialog drops or resets shows up
    // in compareJobs.
    job.name = QStringLiteral("Nightly archive");
    job.enabled = false;
    job.config.host = QStringLiteral("ftp.example.org");
    job.config.port = 2121;
    job.config.user = QStringLiteral("archivist");
    // Spaces around the password check that it is kept exactly as typed.
    job.config.password = QStringLiteral(" p@ss word ");
    job.config.protocol = RemoteProtocol::Ftps;
    // "ab" repeated 32 times gives 64 hex characters, the length of a SHA-256 fingerprint written
    // in hex.
    job.config.certificateTrust.pinnedSha256 = QStringLiteral("ab").repeated(32);
    // A whole number of seconds, so the seconds spin box gives it back unchanged.
    job.config.timeoutMs = 45000;
    job.config.limitKBps = 1200;
    job.config.parallelDownloads = 6;
    job.config.remoteDir = QStringLiteral("/pub/recordings");
    job.config.localDir = QStringLiteral("/srv/mirror/recordings");
    job.config.syncMode = SyncMode::NewOnly;
    job.config.compareBy = CompareBy::TimeOnly;
    job.config.deleteExtraneous = true;
    job.config.recursive = false;
    job.config.excludes = QStringList{QStringLiteral("*.tmp"), QStringLiteral("cache*")};
    job.scheduleMode = ScheduleMode::AtSetTimes;
    // Kept in the job although the mode is AtSetTimes; 135 minutes is not a default.
    job.intervalMins = 135;
    job.rules = {makeRule(kWeekdays, kDaytime, {0, 30}), makeRule(kWeekend, hourBit(9) | hourBit(21), {0})};
    // A stored result the dialog has to carry through unchanged.
    job.storedResult.finished = localDateTime("2024-03-12T23:05:00");
    job.storedResult.line = QStringLiteral("12 files, 3.4 MB");
    job.storedResult.ok = false;
    job.id = QStringLiteral("0b5e1f43-5d6c-4a8e-9a51-3f0c2d7e8a19");
    return job;
}

// Every field, the id included: the dialog carries it through.
void compareJobs(const MirrorJob &actual, const MirrorJob &expected)
{
    // A failed QCOMPARE returns only from the helper that ran it, so the failure is checked here
    // to stop before comparing more.
    compareStoredJobFields(actual, expected);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(actual.config.certificateTrust.pinnedSha256, expected.config.certificateTrust.pinnedSha256);
    QCOMPARE(actual.id, expected.id);
}

template<class Widget>
Widget *child(const QDialog &dialog, const char *name)
{
    // Searches all descendants by object name; returns nullptr when none matches.
    return dialog.findChild<Widget *>(QString::fromLatin1(name));
}

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

QPushButton *okButton(const QDialog &dialog)
{
    // The first button box found; the job dialog's OK and Cancel live in it.
    return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

// The layout somewhere under `layout` that holds `widget` directly.
QLayout *layoutHolding(QLayout *layout, QWidget *widget)
{
    // Recurses through nested layouts; indexOf gives -1 for a widget that is not a direct item of
    // this layout.
    if (!layout)
        return nullptr;
    if (layout->indexOf(widget) >= 0)
        return layout;
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout *found = layoutHolding(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

// The text of the label a user reads beside `field`: its form label, the
// label in column 0 of its grid row, or the label just before it in a row.
QString labelBeside(QWidget *field)
{
    QLayout *layout = nullptr;
    // Walks up from the field's parent to the first ancestor whose layout tree holds the field
    // directly.
    for (QWidget *parent = field->parentWidget(); parent && !layout; parent = parent->parentWidget())
        layout = layoutHolding(parent->layout(), field);
    if (!layout)
        return QStringLiteral("(no layout)");

    QWidget *label = nullptr;
    if (auto *form = qobject_cast<QFormLayout *>(layout)) {
        label = form->labelForField(field);
    } else if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // Takes whatever sits in column 0 of the field's row, so a field in any column of that row
        // gets the row's label.
        grid->getItemPosition(grid->indexOf(field), &row, &column, &rowSpan, &columnSpan);
        if (QLayoutItem *item = grid->itemAtPosition(row, 0))
            label = item->widget();
    } else {
        const int index = layout->indexOf(field);
        // The field has to have an item before it; the first item of a row has no label.
        if (index > 0)
            label = layout->itemAt(index - 1)->widget();
    }
    auto *asLabel = qobject_cast<QLabel *>(label);
    return asLabel ? asLabel->text() : QStringLiteral("(no label)");
}

struct RuleDialogSeen
{
    bool seen = false;
    ScheduleRule shown;
    QString preview;
};

// Answers a rule dialog: records what it showed, optionally changes the
// minutes, then accepts or cancels it.
ModalDriver::Answer answerRuleDialog(RuleDialogSeen *seen, bool accept, const QString &minutes = QString())
{
    // Captures by value, so `seen` has to outlive the answer; a modal that is no
    // ScheduleRuleDialog is left to the driver to close, and seen stays false.
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<ScheduleRuleDialog *>(modal);
        if (!dialog)
            return;
        seen->seen = true;
        seen->shown = dialog->rule();
        seen->preview = dialog->findChild<QLabel *>(QStringLiteral("preview"))->text();
        // A null `minutes` leaves the field alone; an empty but non-null string would clear it.
        if (!minutes.isNull())
            dialog->findChild<QLineEdit *>(QStringLiteral("minutesEdit"))->setText(minutes);
        if (accept)
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        else
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    };
}

void showAndActivate(QDialog &dialog)
{
    dialog.show();
    // Made the active window explicitly so focus and key events reach it; the QVERIFY returns only
    // from this helper.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
}

} // namespace

class TestJobDialog : public QObject
{
    Q_OBJECT

private slots:
    void layoutAndTexts();
    void fieldLabelsAndTabs_data();
    void fieldLabelsAndTabs();
    void sftpHasAKeyFileAndAHostKey();
    void typingReplacesTheProposedName();
    void localFolderInTheHomeFolder();
    void tabOrderFollowsConstruction();
    void portFollowsTheProtocol();
    void roundTripKeepsEveryField();
    void spinBoxesClampStoredValues_data();
    void spinBoxesClampStoredValues();
    void editedTextComesBackCleaned_data();
    void editedTextComesBackCleaned();
    void excludesShowNormalisedOnReopening();
    void storedValuesOutsideTheLists_data();
    void storedValuesOutsideTheLists();
    void jobWithoutRulesGetsTheDefaultRule();
    void radioButtonsSwitchThePanels();
    void removeRule();
    void addRuleProposesUncoveredDays_data();
    void addRuleProposesUncoveredDays();
    void cancelledRuleDialogChangesNothing();
    void editRule();
    void doubleClickEditsRule();
    void transferModeControlsCompare_data();
    void transferModeControlsCompare();
    void unusableRules();
    void ruleMadeUsableLosesItsWarningColour();
    void validation_data();
    void validation();
    void portTypedByKeyboard_data();
    void portTypedByKeyboard();
    void readOnlyLocalFolder_data();
    void readOnlyLocalFolder();
    void sharedLocalFolder_data();
    void sharedLocalFolder();
    void leavingAsksOnlyWhenEdited_data();
    void leavingAsksOnlyWhenEdited();
    void ctrlPageSwitchesTabs_data();
    void ctrlPageSwitchesTabs();
    void wheelLeavesUnfocusedFields_data();
    void wheelLeavesUnfocusedFields();
    void preview_data();
    void preview();
    void previewFollowsEdits();
    void intervalPreviewStartsNow();
    void storedCertificate_data();
    void storedCertificate();
    void passwordNoteSaysWherePasswordsGo();
};

void TestJobDialog::layoutAndTexts()
{
    JobDialog dialog(MirrorJob(), nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Synchronisation job"));
    QVERIFY(dialog.isModal());
    // Opens wide enough and as tall as its rows need.
    QCOMPARE(dialog.width(), 560);
    // At least 500 px, and never shorter than its size hint asks.
    QVERIFY2(dialog.height() >= qMax(500, dialog.sizeHint().height()), qPrintable(QString::number(dialog.height())));

    // Exactly the preview signal and the two slots, in this order.
    const QMetaObject *meta = dialog.metaObject();
    QCOMPARE(meta->className(), "JobDialog");
    QStringList ownMethods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod::MethodType type = meta->method(i).methodType();
        QVERIFY(type == QMetaMethod::Slot || type == QMetaMethod::Signal);
        ownMethods.append((type == QMetaMethod::Signal ? QStringLiteral("signal ") : QStringLiteral("slot "))
                          + QString::fromLatin1(meta->method(i).methodSignature()));
    }
    QCOMPARE(ownMethods, QStringList({"signal previewRequested(MirrorJob)", "slot onBrowseLocal()",
                                      "slot updateEnabledStates()"}));

    auto *tabs = child<QTabWidget>(dialog, "tabs");
    QVERIFY(tabs);
    QStringList tabTitles;
    for (int i = 0; i < tabs->count(); ++i)
        tabTitles.append(tabs->tabText(i));
    QCOMPARE(tabTitles, QStringList({"Server", "Folders", "Sync", "Schedule"}));

    QCOMPARE(child<QLineEdit>(dialog, "nameEdit")->placeholderText(), QStringLiteral("e.g. 2YYY overnight archive"));
    QCOMPARE(child<QCheckBox>(dialog, "enabledCheck")->text(), QStringLiteral("Enabled"));
    QVERIFY(!child<QLineEdit>(dialog, "hostEdit")->placeholderText().isEmpty());
    // The port field takes any five digits; out of range shows as an error
    // instead of being changed under the user's fingers.
    auto *port = child<QSpinBox>(dialog, "portSpin");
    QCOMPARE(port->minimum(), 0);
    QCOMPARE(port->maximum(), 99999);
    QCOMPARE(child<QLineEdit>(dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    auto *protocol = child<QComboBox>(dialog, "protocolCombo");
    QCOMPARE(protocol->count(), 4);
    QCOMPARE(protocol->currentText(), QStringLiteral("FTP"));
    QCOMPARE(protocol->itemText(1), QStringLiteral("FTPS: FTP over TLS, explicit (AUTH TLS)"));
    auto *timeout = child<QSpinBox>(dialog, "timeoutSpin");
    // The timeout is shown in whole seconds, 5 to 600.
    QCOMPARE(timeout->minimum(), 5);
    QCOMPARE(timeout->maximum(), 600);
    QCOMPARE(timeout->suffix(), QStringLiteral(" seconds"));

    QCOMPARE(child<QLineEdit>(dialog, "remoteDirEdit")->placeholderText(), QStringLiteral("/public_html/recordings"));
    QCOMPARE(child<QToolButton>(dialog, "browseButton")->text(), QStringLiteral("..."));
    QCOMPARE(child<QLineEdit>(dialog, "excludesEdit")->placeholderText(), QStringLiteral("*.tmp; cache*; .htaccess"));
    QCOMPARE(child<QCheckBox>(dialog, "recursiveCheck")->text(), QStringLiteral("Include sub-folders"));

    auto *transfer = child<QComboBox>(dialog, "transferCombo");
    auto *compare = child<QComboBox>(dialog, "compareCombo");
    const QStringList transferItems = {"New and changed files", "New files only (never overwrite)",
                                       "Full sync (re-download everything)"};
    const QStringList compareItems = {"Size and timestamp", "Size only", "Timestamp only"};
    QCOMPARE(transfer->count(), 3);
    QCOMPARE(compare->count(), 3);
    // Each item's data equals its index, so item 2 holds 2.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(transfer->itemText(i), transferItems.at(i));
        QCOMPARE(transfer->itemData(i).toInt(), i);
        QCOMPARE(compare->itemText(i), compareItems.at(i));
        QCOMPARE(compare->itemData(i).toInt(), i);
    }
    auto *help = child<QLabel>(dialog, "transferHelp");
    QVERIFY(help->wordWrap());
    QCOMPARE(help->textFormat(), Qt::RichText);
    QCOMPARE(child<QCheckBox>(dialog, "pruneCheck")->text(),
             QStringLiteral("Delete local files that no longer exist on the server"));

    auto *every = child<QRadioButton>(dialog, "everyRadio");
    auto *atTimes = child<QRadioButton>(dialog, "atTimesRadio");
    QCOMPARE(every->text(), QStringLiteral("Every"));
    QCOMPARE(atTimes->text(), QStringLiteral("At set times"));
    // Radio buttons with the same parent are exclusive with each other by default, so one parent
    // makes the two a pair.
    QCOMPARE(every->parentWidget(), atTimes->parentWidget());
    auto *interval = child<QSpinBox>(dialog, "intervalSpin");
    QCOMPARE(interval->minimum(), 1);
    QCOMPARE(interval->maximum(), 10080);
    QCOMPARE(interval->suffix(), QStringLiteral(" minutes"));
    auto *rulesPanel = child<QWidget>(dialog, "rulesPanel");
    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    QCOMPARE(ruleList->parentWidget(), rulesPanel);
    QCOMPARE(ruleList->minimumHeight(), 96);
    QVERIFY(ruleList->alternatingRowColors());
    // The left margin of 20 indents the rule panel under its radio button.
    QCOMPARE(rulesPanel->layout()->contentsMargins(), QMargins(20, 2, 0, 0));
    QCOMPARE(rulesPanel->layout()->spacing(), 8);
    const QList<QPair<const char *, const char *>> ruleButtons = {
        {"addRuleButton", "Add..."}, {"editRuleButton", "Edit..."}, {"removeRuleButton", "Remove"}};
    for (const auto &[name, text] : ruleButtons) {
        auto *button = child<QPushButton>(dialog, name);
        QVERIFY2(button, name);
        QCOMPARE(button->text(), QString::fromLatin1(text));
        QCOMPARE(button->parentWidget(), rulesPanel);
    }
    auto *preview = child<QLabel>(dialog, "previewLabel");
    QVERIFY(preview->wordWrap());
    QCOMPARE(preview->textFormat(), Qt::RichText);
    QCOMPARE(preview->minimumHeight(), 58);
    QCOMPARE(preview->styleSheet(),
             QStringLiteral(
                 "QLabel { background:#f4f7f6; border:1px solid #d4dedb; border-radius:3px; padding:6px; }"));

    // The notes, each on its own tab.
    const QList<QPair<int, QString>> notes = {
        {0, "<i>Passwords are stored obfuscated, not encrypted.</i>"},
        {1, "<i>Semicolon separated wildcards, matched on the name.</i>"},
        {2, "<i>Turns the copy into a true mirror. A folder is only pruned when its remote listing succeeded, so a "
            "dropped connection cannot wipe your local files. Excluded names are never deleted.</i>"},
        {3, "<i>Add more than one schedule to cover different parts of the week from a single job, for example "
            "hourly Monday to Friday plus a twice-daily pull at the weekend. The job runs whenever any of its "
            "schedules is due.</i>"},
    };
    // Looks on each tab for a label with exactly that text; a note on the wrong tab is not found.
    for (const auto &[tab, text] : notes) {
        bool found = false;
        for (QLabel *label : tabs->widget(tab)->findChildren<QLabel *>()) {
            if (label->text() == text) {
                found = true;
                QVERIFY(label->wordWrap());
                QCOMPARE(label->textFormat(), Qt::RichText);
            }
        }
        QVERIFY2(found, qPrintable(text));
    }

    // Exactly OK and Cancel, no other buttons.
    QCOMPARE(dialog.findChild<QDialogButtonBox *>()->standardButtons(),
             QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void TestJobDialog::fieldLabelsAndTabs_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("tab"); // -1: above the tabs

    QTest::newRow("name") << "nameEdit" << "Job name:" << -1;
    QTest::newRow("host") << "hostEdit" << "Host:" << 0;
    QTest::newRow("port") << "portSpin" << "Port:" << 0;
    QTest::newRow("user") << "userEdit" << "Username:" << 0;
    QTest::newRow("password") << "passwordEdit" << "Password:" << 0;
    QTest::newRow("protocol") << "protocolCombo" << "Protocol:" << 0;
    QTest::newRow("timeout") << "timeoutSpin" << "Timeout:" << 0;
    QTest::newRow("remote folder") << "remoteDirEdit" << "Remote folder:" << 1;
    QTest::newRow("local folder") << "localDirEdit" << "Local folder:" << 1;
    // The browse button reads the same label as the local folder field.
    QTest::newRow("browse") << "browseButton" << "Local folder:" << 1;
    QTest::newRow("excludes") << "excludesEdit" << "Exclude:" << 1;
    QTest::newRow("transfer") << "transferCombo" << "Transfer:" << 2;
    QTest::newRow("compare") << "compareCombo" << "Compare by:" << 2;
}

void TestJobDialog::fieldLabelsAndTabs()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(int, tab);

    JobDialog dialog(MirrorJob(), nullptr);
    auto *widget = dialog.findChild<QWidget *>(field);
    QVERIFY(widget);
    QCOMPARE(labelBeside(widget), label);

    auto *tabs = child<QTabWidget>(dialog, "tabs");
    // Only the field's own tab holds it; with tab -1 no tab does.
    for (int i = 0; i < tabs->count(); ++i)
        QCOMPARE(tabs->widget(i)->isAncestorOf(widget), i == tab);
}

// The port is the chosen protocol's own until the user types another; the
// choice reaches the job.
void TestJobDialog::portFollowsTheProtocol()
{
    JobDialog dialog(MirrorJob(), nullptr);
    auto *protocol = child<QComboBox>(dialog, "protocolCombo");
    auto *port = child<QSpinBox>(dialog, "portSpin");
    // 21 is FTP's port, 22 SFTP's and 990 implicit FTPS's; each protocol change moves a port that
    // is still a default.
    QCOMPARE(port->value(), 21);
    protocol->setCurrentIndex(protocol->findData(int(RemoteProtocol::Sftp)));
    QCOMPARE(port->value(), 22);
    // job() reads the widgets as they are now; OK does not have to be pressed.
    QCOMPARE(dialog.job().config.protocol, RemoteProtocol::Sftp);
    protocol->setCurrentIndex(protocol->findData(int(RemoteProtocol::ImplicitFtps)));
    QCOMPARE(port->value(), 990);
    port->setValue(2990);
    protocol->setCurrentIndex(protocol->findData(int(RemoteProtocol::Ftps)));
    // 2990 is no protocol's default, so it is taken as typed by the user and kept.
    QCOMPARE(port->value(), 2990);
    QCOMPARE(dialog.job().config.protocol, RemoteProtocol::Ftps);

    // A job opened shows its own protocol and port.
    MirrorJob stored;
    stored.config.protocol = RemoteProtocol::Sftp;
    stored.config.port = 2222;
    JobDialog opened(stored, nullptr);
    QCOMPARE(child<QComboBox>(opened, "protocolCombo")->currentData().toInt(), int(RemoteProtocol::Sftp));
    // A stored port is shown as it is, even when it is not the protocol's default.
    QCOMPARE(child<QSpinBox>(opened, "portSpin")->value(), 2222);
    QCOMPARE(opened.job().config.protocol, RemoteProtocol::Sftp);
}

// SFTP takes a key file and keeps a host key instead of a certificate; the
// pinned fingerprint does not survive a change to another kind of server.
void TestJobDialog::sftpHasAKeyFileAndAHostKey()
{
    MirrorJob stored;
    stored.config.protocol = RemoteProtocol::Sftp;
    stored.config.port = 22;
    stored.config.certificateTrust.pinnedSha256 = QString(64, QLatin1Char('a'));
    JobDialog dialog(stored, nullptr);
    auto *keyFile = child<QLineEdit>(dialog, "keyFileEdit");
    auto *rowLabel = child<QLabel>(dialog, "certificateRowLabel");
    QVERIFY(keyFile->isEnabled());
    QCOMPARE(rowLabel->text(), QStringLiteral("Host key:"));
    // For SFTP the stored value is shown in the OpenSSH form starting with "SHA256:".
    QCOMPARE(child<QLabel>(dialog, "certificateLabel")->text(), openSshFingerprint(QString(64, QLatin1Char('a'))));
    QVERIFY(child<QLabel>(dialog, "certificateLabel")->text().startsWith(QLatin1String("SHA256:")));

    keyFile->setText(QStringLiteral("~/.ssh/id_backup"));
    // "~/" at the start is expanded to the home folder.
    QCOMPARE(dialog.job().config.keyFile, QDir::homePath() + QStringLiteral("/.ssh/id_backup"));
    QCOMPARE(dialog.job().config.certificateTrust.pinnedSha256, QString(64, QLatin1Char('a')));

    auto *protocol = child<QComboBox>(dialog, "protocolCombo");
    protocol->setCurrentIndex(protocol->findData(int(RemoteProtocol::Ftps)));
    QVERIFY(!keyFile->isEnabled());
    QCOMPARE(rowLabel->text(), QStringLiteral("Certificate:"));
    // Switching to FTPS drops the host key from the job...
    QCOMPARE(dialog.job().config.certificateTrust.pinnedSha256, QString());
    protocol->setCurrentIndex(protocol->findData(int(RemoteProtocol::Sftp)));
    // ...and switching back brings it back, so the dialog keeps the stored value aside rather than
    // losing it.
    QCOMPARE(dialog.job().config.certificateTrust.pinnedSha256, QString(64, QLatin1Char('a')));

    keyFile->clear();
    // A cleared key file comes back empty, not expanded.
    QCOMPARE(dialog.job().config.keyFile, QString());
}

// A local folder typed as in a shell, "~/..." in the home folder, is taken
// as that folder rather than refused as relative.
void TestJobDialog::localFolderInTheHomeFolder()
{
    MirrorJob job = ruleJob({makeRule(kWeekdays, kDaytime, {0})});
    JobDialog dialog(job, nullptr);
    child<QLineEdit>(dialog, "localDirEdit")->setText(QStringLiteral("~/mirror of the archive"));
    QCOMPARE(dialog.job().config.localDir, QDir::homePath() + QStringLiteral("/mirror of the archive"));
    child<QLineEdit>(dialog, "localDirEdit")->setText(QStringLiteral("/srv/~/mirror"));
    // A tilde that is not at the start is left as it is.
    QCOMPARE(dialog.job().config.localDir, QStringLiteral("/srv/~/mirror"));
}

// The dialog opens in the name field with the proposed name selected:
// typing replaces it.
void TestJobDialog::typingReplacesTheProposedName()
{
    MirrorJob job;
    job.name = QStringLiteral("New job");
    JobDialog dialog(job, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    // Waits until the focus lands in the name field.
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dialog, "nameEdit"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Photos"));
    // The typed text replaces the selected proposed name rather than being appended to it.
    QCOMPARE(dialog.job().name, QStringLiteral("Photos"));
}

void TestJobDialog::tabOrderFollowsConstruction()
{
    JobDialog dialog(MirrorJob(), nullptr);
    const QStringList expected = {
        "nameEdit",      "enabledCheck",     "qt_tabwidget_tabbar", "protocolCombo",  "hostEdit",
        "portSpin",      "userEdit",         "passwordEdit",        "keyFileEdit",    "timeoutSpin",    "remoteDirEdit",
        "localDirEdit",  "browseButton",     "excludesEdit",        "recursiveCheck", "transferCombo",
        "compareCombo",  "pruneCheck",       "everyRadio",          "intervalSpin",   "atTimesRadio",
        "ruleList",      "addRuleButton",    "editRuleButton",      "removeRuleButton",
    };

    QStringList chain;
    QWidget *widget = child<QWidget>(dialog, "nameEdit");
    QVERIFY(widget);
    // Follows the focus chain from the name field until it wraps back to the dialog, keeping only
    // the listed names, each once, so unnamed inner widgets and repeats do not count.
    while (widget && widget != &dialog) {
        if (expected.contains(widget->objectName()) && !chain.contains(widget->objectName()))
            chain.append(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    QCOMPARE(chain, expected);

    // OK and Cancel come last.
    QWidget *ok = okButton(dialog);
    widget = child<QWidget>(dialog, "removeRuleButton");
    // Searching on from the last rule button, OK has to come before the chain returns to the
    // dialog.
    while (widget && widget != &dialog && widget != ok)
        widget = widget->nextInFocusChain();
    QCOMPARE(widget, ok);
}

// An untouched dialog gives back the job it was opened with; only the TLS
// error policy is always set.
void TestJobDialog::roundTripKeepsEveryField()
{
    const MirrorJob job = fullJob();
    JobDialog dialog(job, nullptr);

    // A plain copy: nothing in the job is expected to change.
    MirrorJob expected = job;
    compareJobs(dialog.job(), expected);
    if (QTest::currentTestFailed())
        return;

    // And again through a second dialog, as when the user edits it later.
    JobDialog again(dialog.job(), nullptr);
    compareJobs(again.job(), expected);
}

void TestJobDialog::spinBoxesClampStoredValues_data()
{
    QTest::addColumn<QString>("spin");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("returned");

    // Stored in milliseconds, shown in seconds: 30000 ms shows as 30.
    QTest::newRow("timeout 30000 ms") << "timeoutSpin" << 30000 << 30 << 30000;
    // 2500 ms is below the 5 s minimum, so it shows as 5 and comes back as 5000.
    QTest::newRow("timeout 2500 ms clamped") << "timeoutSpin" << 2500 << 5 << 5000;
    // The half second is cut off: 45500 shows as 45, not 46, and comes back as 45000.
    QTest::newRow("timeout 45500 ms whole seconds") << "timeoutSpin" << 45500 << 45 << 45000;
    QTest::newRow("timeout 0 ms") << "timeoutSpin" << 0 << 5 << 5000;
    // 900 s is above the 600 s maximum.
    QTest::newRow("timeout 900 s") << "timeoutSpin" << 900000 << 600 << 600000;
    // A port that could not be read stays 0, and OK refuses it.
    QTest::newRow("port 0") << "portSpin" << 0 << 0 << 0;
    QTest::newRow("port 65535") << "portSpin" << 65535 << 65535 << 65535;
    // The interval is at least 1 minute, so 0 comes back as 1.
    QTest::newRow("interval 0") << "intervalSpin" << 0 << 1 << 1;
    QTest::newRow("interval a week") << "intervalSpin" << 10080 << 10080 << 10080;
    // The maximum 10080 minutes is 7 x 24 x 60, one week.
    QTest::newRow("interval beyond a week") << "intervalSpin" << 20000 << 10080 << 10080;
}

void TestJobDialog::spinBoxesClampStoredValues()
{
    QFETCH(QString, spin);
    QFETCH(int, stored);
    QFETCH(int, shown);
    QFETCH(int, returned);

    MirrorJob job;
    // Puts the stored value into the field that belongs to the named spin box.
    if (spin == QLatin1String("timeoutSpin"))
        job.config.timeoutMs = stored;
    else if (spin == QLatin1String("portSpin"))
        job.config.port = quint16(stored);
    else
        job.intervalMins = stored;

    JobDialog dialog(job, nullptr);
    auto *box = dialog.findChild<QSpinBox *>(spin);
    QVERIFY(box);
    QCOMPARE(box->value(), shown);

    const MirrorJob back = dialog.job();
    if (spin == QLatin1String("timeoutSpin"))
        QCOMPARE(back.config.timeoutMs, returned);
    else if (spin == QLatin1String("portSpin"))
        QCOMPARE(int(back.config.port), returned);
    else
        QCOMPARE(back.intervalMins, returned);
}

void TestJobDialog::editedTextComesBackCleaned_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("name trimmed") << "nameEdit" << "  Nightly  " << "name" << "Nightly";
    QTest::newRow("host trimmed") << "hostEdit" << " ftp.example.org\t" << "host" << "ftp.example.org";
    // User and password keep their spaces; only the other fields are trimmed.
    QTest::newRow("user as typed") << "userEdit" << " bob " << "user" << " bob ";
    QTest::newRow("password as typed") << "passwordEdit" << " s3cret " << "password" << " s3cret ";
    // An empty or blank remote folder comes back as "/".
    QTest::newRow("remote folder empty") << "remoteDirEdit" << "" << "remoteDir" << "/";
    QTest::newRow("remote folder blank") << "remoteDirEdit" << "   " << "remoteDir" << "/";
    QTest::newRow("remote folder trimmed") << "remoteDirEdit" << " /pub/audio " << "remoteDir" << "/pub/audio";
    QTest::newRow("local folder trimmed") << "localDirEdit" << "  /srv/mirror  " << "localDir" << "/srv/mirror";
    // Split on ';', each part trimmed, empty parts dropped; the list is joined with '|' only to
    // compare it.
    QTest::newRow("excludes with blanks and empty part")
        << "excludesEdit" << " *.tmp ;; cache* " << "excludes" << "*.tmp|cache*";
    // Separators only give an empty list.
    QTest::newRow("excludes of separators only") << "excludesEdit" << " ; ;  ;" << "excludes" << "";
    QTest::newRow("excludes keep order") << "excludesEdit" << "b*;a*; .htaccess" << "excludes"
                                         << "b*|a*|.htaccess";
}

void TestJobDialog::editedTextComesBackCleaned()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    // Starts from fullJob so the fields not edited are away from their defaults too.
    JobDialog dialog(fullJob(), nullptr);
    auto *lineEdit = dialog.findChild<QLineEdit *>(edit);
    QVERIFY(lineEdit);
    lineEdit->setText(typed);

    const MirrorJob job = dialog.job();
    const QMap<QString, QString> fields = {
        {"name", job.name},
        {"host", job.config.host},
        {"user", job.config.user},
        {"password", job.config.password},
        {"remoteDir", job.config.remoteDir},
        {"localDir", job.config.localDir},
        {"excludes", job.config.excludes.join(QLatin1Char('|'))},
    };
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), expected);
    // A list holding one empty string also joins to "", so emptiness is checked on the list
    // itself.
    if (field == QLatin1String("excludes"))
        QCOMPARE(job.config.excludes.isEmpty(), expected.isEmpty());
}

void TestJobDialog::excludesShowNormalisedOnReopening()
{
    JobDialog first(MirrorJob(), nullptr);
    child<QLineEdit>(first, "excludesEdit")->setText(QStringLiteral("*.tmp ;; cache* "));
    const MirrorJob stored = first.job();
    QCOMPARE(stored.config.excludes, QStringList({"*.tmp", "cache*"}));

    JobDialog second(stored, nullptr);
    // The stored list is shown joined with "; ".
    QCOMPARE(child<QLineEdit>(second, "excludesEdit")->text(), QStringLiteral("*.tmp; cache*"));
}

void TestJobDialog::storedValuesOutsideTheLists_data()
{
    QTest::addColumn<SyncMode>("syncMode");
    QTest::addColumn<CompareBy>("compareBy");
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<int>("transferShown"); // the item shown
    QTest::addColumn<int>("compareShown");
    QTest::addColumn<bool>("atTimesShown");
    QTest::addColumn<SyncMode>("transferBack"); // what the dialog gives back
    QTest::addColumn<CompareBy>("compareBack");

    const SyncMode newAndChanged = SyncMode::NewAndChanged;
    const CompareBy sizeAndTime = CompareBy::SizeAndTime;
    const ScheduleMode interval = ScheduleMode::Interval;
    // Values within the range show as their own items: FullSync as item 2, SizeOnly as item 1.
    QTest::newRow("in range") << SyncMode::FullSync << CompareBy::SizeOnly << ScheduleMode::AtSetTimes << 2
                              << 1 << true << SyncMode::FullSync << CompareBy::SizeOnly;
    // A value outside the list shows item 0 and comes back as NewAndChanged.
    QTest::newRow("sync mode 7") << SyncMode(7) << sizeAndTime << interval << 0 << 0 << false << newAndChanged
                                 << sizeAndTime;
    QTest::newRow("negative sync mode and compare")
        << SyncMode(-1) << CompareBy(-3) << interval << 0 << 0 << false << newAndChanged << sizeAndTime;
    QTest::newRow("compare 9") << newAndChanged << CompareBy(9) << interval << 0 << 0 << false
                               << newAndChanged << sizeAndTime;
    // A schedule mode that is not Interval checks "At set times".
    QTest::newRow("schedule mode 5 means set times")
        << newAndChanged << sizeAndTime << ScheduleMode(5) << 0 << 0 << true << newAndChanged << sizeAndTime;
}

// A hand-edited settings file can hold values the lists do not offer; they
// show, and come back, as what the rest of the program takes them for.
void TestJobDialog::storedValuesOutsideTheLists()
{
    QFETCH(SyncMode, syncMode);
    QFETCH(CompareBy, compareBy);
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(int, transferShown);
    QFETCH(int, compareShown);
    QFETCH(bool, atTimesShown);
    QFETCH(SyncMode, transferBack);
    QFETCH(CompareBy, compareBack);

    MirrorJob job;
    job.config.syncMode = syncMode;
    job.config.compareBy = compareBy;
    job.scheduleMode = scheduleMode;
    JobDialog dialog(job, nullptr);

    QCOMPARE(child<QComboBox>(dialog, "transferCombo")->currentIndex(), transferShown);
    QCOMPARE(child<QComboBox>(dialog, "compareCombo")->currentIndex(), compareShown);
    QCOMPARE(child<QRadioButton>(dialog, "atTimesRadio")->isChecked(), atTimesShown);
    QCOMPARE(child<QRadioButton>(dialog, "everyRadio")->isChecked(), !atTimesShown);

    const MirrorJob back = dialog.job();
    QCOMPARE(back.config.syncMode, transferBack);
    QCOMPARE(back.config.compareBy, compareBack);
    // The mode comes back as whichever radio button is checked.
    QCOMPARE(back.scheduleMode, atTimesShown ? ScheduleMode::AtSetTimes : ScheduleMode::Interval);
}

void TestJobDialog::jobWithoutRulesGetsTheDefaultRule()
{
    MirrorJob job = ruleJob({});
    JobDialog dialog(job, nullptr);

    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    // Shown for a job without rules; 168 runs per week is 7 days x 24 hours x one minute.
    QCOMPARE(itemTexts(ruleList), QStringList({"Every hour at :00"}));
    QCOMPARE(ruleList->currentRow(), 0);
    QCOMPARE(ruleList->item(0)->toolTip(), QStringLiteral("168 runs per week."));
    // The shown default rule also comes back in the job, although the job had none.
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({makeRule(kAllDays, kAllHours, {0})}));
}

void TestJobDialog::radioButtonsSwitchThePanels()
{
    MirrorJob job = ruleJob({makeRule(kWeekdays, kDaytime, {0})});
    job.scheduleMode = ScheduleMode::Interval;
    JobDialog dialog(job, nullptr);
    auto *every = child<QRadioButton>(dialog, "everyRadio");
    auto *atTimes = child<QRadioButton>(dialog, "atTimesRadio");
    auto *interval = child<QSpinBox>(dialog, "intervalSpin");
    auto *rulesPanel = child<QWidget>(dialog, "rulesPanel");

    QVERIFY(every->isChecked());
    QVERIFY(interval->isEnabled());
    // The disabled panel disables its children, the rule buttons among them.
    QVERIFY(!rulesPanel->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "addRuleButton")->isEnabled());

    atTimes->click();
    QVERIFY(!every->isChecked());
    QVERIFY(!interval->isEnabled());
    QVERIFY(rulesPanel->isEnabled());
    QVERIFY(child<QPushButton>(dialog, "addRuleButton")->isEnabled());
    QCOMPARE(dialog.job().scheduleMode, ScheduleMode::AtSetTimes);

    every->click();
    QVERIFY(!atTimes->isChecked());
    QVERIFY(interval->isEnabled());
    QVERIFY(!rulesPanel->isEnabled());
    // The rules are kept in interval mode as well.
    QCOMPARE(dialog.job().scheduleMode, ScheduleMode::Interval);
    QCOMPARE(dialog.job().rules, job.rules);
}

void TestJobDialog::removeRule()
{
    const ScheduleRule weekdays = makeRule(kWeekdays, kDaytime, {0, 30});
    const ScheduleRule weekend = makeRule(kWeekend, hourBit(9) | hourBit(21), {0});
    // 0x40 is one weekend day on its own, at 23:59.
    const ScheduleRule sunday = makeRule(0x40, hourBit(23), {59});
    JobDialog dialog(ruleJob({weekdays, weekend, sunday}), nullptr);
    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    auto *edit = child<QPushButton>(dialog, "editRuleButton");
    auto *remove = child<QPushButton>(dialog, "removeRuleButton");
    // Created so any modal that removing might open is caught and recorded.
    ModalDriver driver;

    QCOMPARE(ruleList->currentRow(), 0);
    QVERIFY(edit->isEnabled());
    QVERIFY(remove->isEnabled());

    // Without a current row neither Edit nor Remove applies.
    ruleList->setCurrentRow(-1);
    QVERIFY(!edit->isEnabled());
    QVERIFY(!remove->isEnabled());

    ruleList->setCurrentRow(1);
    remove->click();
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({weekdays, sunday}));
    QCOMPARE(itemTexts(ruleList), QStringList({ruleSummary(weekdays), ruleSummary(sunday)}));
    // Row 1 of three removed: the current row stays 1, now the third rule.
    QCOMPARE(ruleList->currentRow(), 1);
    QVERIFY(remove->isEnabled());

    remove->click();
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({weekdays}));
    // Row 1 of two removed: the current row moves back to 0.
    QCOMPARE(ruleList->currentRow(), 0);
    QVERIFY(edit->isEnabled());
    // With one rule left, Remove is disabled.
    QVERIFY(!remove->isEnabled());

    // The last rule stays: the button is disabled and clicking it does nothing.
    remove->click();
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({weekdays}));
    QCOMPARE(driver.unexpected(), QStringList());
}

void TestJobDialog::addRuleProposesUncoveredDays_data()
{
    QTest::addColumn<QList<ScheduleRule>>("rules");
    QTest::addColumn<quint32>("proposedDays");
    QTest::addColumn<bool>("replacesShownRule");

    // Weekdays covered leaves the weekend to propose.
    QTest::newRow("weekdays covered") << QList<ScheduleRule>{makeRule(kWeekdays, kDaytime, {0})} << kWeekend
                                      << false;
    // When every day is covered, all days are proposed again.
    QTest::newRow("every day covered") << QList<ScheduleRule>{makeRule(kAllDays, hourBit(9), {30})} << kAllDays
                                       << false;
    QTest::newRow("covered by two rules")
        << QList<ScheduleRule>{makeRule(kWeekdays, hourBit(9), {0}), makeRule(kWeekend, hourBit(12), {0})}
        << kAllDays << false;
    // 0x7F without the covered bits 0x01 and 0x04 leaves 0x7A.
    QTest::newRow("Monday and Wednesday covered")
        << QList<ScheduleRule>{makeRule(0x01, hourBit(9), {0}), makeRule(0x04, hourBit(9), {0})} << 0x7Au << false;
    // An unusable rule's days count as covered too.
    QTest::newRow("weekend in an unusable rule")
        << QList<ScheduleRule>{makeRule(kWeekdays, kAllHours, {0}), makeRule(kWeekend, 0, {0})} << kAllDays << false;
    // A rule without days covers none, so all days are proposed.
    QTest::newRow("a rule without days") << QList<ScheduleRule>{makeRule(0, kAllHours, {0})} << kAllDays << false;
    // A job without rules shows the default one: the first rule added takes
    // its place instead of doubling every run it makes.
    QTest::newRow("no rules: the shown default rule is replaced") << QList<ScheduleRule>{} << kAllDays << true;
}

void TestJobDialog::addRuleProposesUncoveredDays()
{
    QFETCH(QList<ScheduleRule>, rules);
    QFETCH(quint32, proposedDays);
    QFETCH(bool, replacesShownRule);

    // A fixed time zone keeps the local times in the previews the same on every machine.
    const ScopedTimeZone zone("Europe/Berlin");
    JobDialog dialog(ruleJob(rules), nullptr);
    dialog.setClock(fixedClock(localDateTime("2024-03-13T10:17:20")));
    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    const QList<ScheduleRule> before = dialog.job().rules;
    // Row 0 is current, so in the row without rules the shown default is the current rule.
    ruleList->setCurrentRow(0);

    ModalDriver driver;
    RuleDialogSeen seen;
    // Types "15, 45" as the minutes and accepts.
    driver.expect(answerRuleDialog(&seen, true, QStringLiteral("15, 45")));
    // The click runs the rule dialog's exec(); the driver answers it from inside that loop, so the
    // checks below run after it has closed.
    child<QPushButton>(dialog, "addRuleButton")->click();

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.unexpected(), QStringList());
    QVERIFY(seen.seen);
    // The proposal: the uncovered days, all hours, at minute 0.
    const ScheduleRule proposal = makeRule(proposedDays, kAllHours, {0});
    QCOMPARE(seen.shown, proposal);
    // The rule dialog lists its slots from the job dialog's clock.
    ScheduleRuleDialog reference(proposal, nullptr);
    reference.setClock(fixedClock(localDateTime("2024-03-13T10:17:20")));
    QCOMPARE(seen.preview, reference.findChild<QLabel *>(QStringLiteral("preview"))->text());

    const ScheduleRule added = makeRule(proposedDays, kAllHours, {15, 45});
    const QList<ScheduleRule> expected = replacesShownRule ? QList<ScheduleRule>{added}
                                                           : before + QList<ScheduleRule>{added};
    QCOMPARE(dialog.job().rules, expected);
    QCOMPARE(ruleList->count(), expected.size());
    // The added rule becomes the current, last row.
    QCOMPARE(ruleList->currentRow(), ruleList->count() - 1);
    QCOMPARE(ruleList->item(ruleList->count() - 1)->text(), ruleSummary(added));
    // Remove is enabled only with more than one rule.
    QCOMPARE(child<QPushButton>(dialog, "removeRuleButton")->isEnabled(), expected.size() > 1);

    // The rule added next is one more, whatever the first was.
    driver.expect(answerRuleDialog(&seen, true, QStringLiteral("5")));
    child<QPushButton>(dialog, "addRuleButton")->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(dialog.job().rules.size(), expected.size() + 1);
}

void TestJobDialog::cancelledRuleDialogChangesNothing()
{
    const QList<ScheduleRule> rules = {makeRule(kWeekdays, kDaytime, {0}), makeRule(kWeekend, hourBit(9), {0})};
    JobDialog dialog(ruleJob(rules), nullptr);
    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    ruleList->setCurrentRow(1);

    ModalDriver driver;
    RuleDialogSeen added;
    RuleDialogSeen edited;
    // Both answers type into the minutes and then cancel, so what was typed has to be thrown away.
    driver.expect(answerRuleDialog(&added, false, QStringLiteral("5")));
    driver.expect(answerRuleDialog(&edited, false, QStringLiteral("5")));
    child<QPushButton>(dialog, "addRuleButton")->click();
    child<QPushButton>(dialog, "editRuleButton")->click();

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.unexpected(), QStringList());
    QVERIFY(added.seen);
    QVERIFY(edited.seen);
    // Edit opens with the rule in the current row.
    QCOMPARE(edited.shown, rules.at(1));
    QCOMPARE(dialog.job().rules, rules);
    QCOMPARE(itemTexts(ruleList), QStringList({ruleSummary(rules.at(0)), ruleSummary(rules.at(1))}));
    QCOMPARE(ruleList->currentRow(), 1);
}

void TestJobDialog::editRule()
{
    const ScheduleRule weekdays = makeRule(kWeekdays, kDaytime, {0});
    const ScheduleRule weekend = makeRule(kWeekend, hourBit(9), {0});
    JobDialog dialog(ruleJob({weekdays, weekend}), nullptr);
    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    ruleList->setCurrentRow(1);

    ModalDriver driver;
    RuleDialogSeen seen;
    // "30 0" is typed; the rule stores the minutes in order as {0, 30}.
    driver.expect(answerRuleDialog(&seen, true, QStringLiteral("30 0")));
    child<QPushButton>(dialog, "editRuleButton")->click();

    QCOMPARE(driver.pending(), 0);
    QVERIFY(seen.seen);
    QCOMPARE(seen.shown, weekend);
    const ScheduleRule changed = makeRule(kWeekend, hourBit(9), {0, 30});
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({weekdays, changed}));
    QCOMPARE(itemTexts(ruleList), QStringList({ruleSummary(weekdays), ruleSummary(changed)}));
    QCOMPARE(ruleList->item(1)->text(), QStringLiteral("Weekends 09:00, 09:30"));
    // 4 runs: 2 weekend days x one hour x 2 minutes.
    QCOMPARE(ruleList->item(1)->toolTip(), QStringLiteral("4 runs per week."));
    QCOMPARE(ruleList->currentRow(), 1);
}

void TestJobDialog::doubleClickEditsRule()
{
    const ScheduleRule weekdays = makeRule(kWeekdays, kDaytime, {0});
    const ScheduleRule weekend = makeRule(kWeekend, hourBit(9), {0});
    JobDialog dialog(ruleJob({weekdays, weekend}), nullptr);
    // The Schedule tab is made current so the list is visible and can be clicked.
    child<QTabWidget>(dialog, "tabs")->setCurrentIndex(3);
    showAndActivate(dialog);
    auto *ruleList = child<QListWidget>(dialog, "ruleList");

    ModalDriver driver;
    RuleDialogSeen seen;
    driver.expect(answerRuleDialog(&seen, true, QStringLiteral("45")));
    const QPoint onSecondRule = ruleList->visualItemRect(ruleList->item(1)).center();
    // A single click first makes the row current, then the double click on it opens the editor.
    QTest::mouseClick(ruleList->viewport(), Qt::LeftButton, {}, onSecondRule);
    QTest::mouseDClick(ruleList->viewport(), Qt::LeftButton, {}, onSecondRule);

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.unexpected(), QStringList());
    QVERIFY(seen.seen);
    QCOMPARE(seen.shown, weekend);
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({weekdays, makeRule(kWeekend, hourBit(9), {45})}));
}

void TestJobDialog::transferModeControlsCompare_data()
{
    QTest::addColumn<SyncMode>("from");
    QTest::addColumn<int>("toItem"); // the item picked in the list
    QTest::addColumn<SyncMode>("to");
    QTest::addColumn<bool>("compareEnabled");
    QTest::addColumn<QString>("help");

    const QString normal = QStringLiteral("<i>Downloads files that are missing locally or that differ from the "
                                          "server copy. This is the normal choice.</i>");
    const QString newOnly = QStringLiteral("<i>Files already present locally are never touched, even if the "
                                           "server copy changed. Useful for archives you edit locally.</i>");
    const QString full = QStringLiteral("<i>Every remote file is downloaded again on every run, regardless of "
                                        "local state. Slow and bandwidth hungry; use it to repair a local copy "
                                        "you no longer trust.</i>");

    const SyncMode newAndChangedMode = SyncMode::NewAndChanged;
    const SyncMode newOnlyMode = SyncMode::NewOnly;
    const SyncMode fullSyncMode = SyncMode::FullSync;
    // Compare is enabled only with "New and changed"; the other two modes do not compare files.
    QTest::newRow("as opened: new and changed")
        << newAndChangedMode << 0 << newAndChangedMode << true << normal;
    QTest::newRow("as opened: new only") << newOnlyMode << 1 << newOnlyMode << false << newOnly;
    QTest::newRow("new only") << newAndChangedMode << 1 << newOnlyMode << false << newOnly;
    QTest::newRow("full sync") << newAndChangedMode << 2 << fullSyncMode << false << full;
    QTest::newRow("back to new and changed") << fullSyncMode << 0 << newAndChangedMode << true << normal;
    QTest::newRow("full sync to new only") << fullSyncMode << 1 << newOnlyMode << false << newOnly;
}

void TestJobDialog::transferModeControlsCompare()
{
    QFETCH(SyncMode, from);
    QFETCH(int, toItem);
    QFETCH(SyncMode, to);
    QFETCH(bool, compareEnabled);
    QFETCH(QString, help);

    MirrorJob job;
    job.config.syncMode = from;
    // SizeOnly is not the first item, so a reset to item 0 would show.
    job.config.compareBy = CompareBy::SizeOnly;
    JobDialog dialog(job, nullptr);
    child<QComboBox>(dialog, "transferCombo")->setCurrentIndex(toItem);

    auto *compare = child<QComboBox>(dialog, "compareCombo");
    QCOMPARE(compare->isEnabled(), compareEnabled);
    QCOMPARE(child<QLabel>(dialog, "transferHelp")->text(), help);
    // A disabled choice is kept, not reset.
    QCOMPARE(dialog.job().config.compareBy, CompareBy::SizeOnly);
    QCOMPARE(dialog.job().config.syncMode, to);
}

void TestJobDialog::unusableRules()
{
    const ScheduleRule noDays = makeRule(0, kAllHours, {0});
    const ScheduleRule noHours = makeRule(kWeekdays, 0, {30});
    JobDialog dialog(ruleJob({noDays, noHours}), nullptr);
    auto *ruleList = child<QListWidget>(dialog, "ruleList");

    // A rule without days and one without hours both read as never running.
    QCOMPARE(itemTexts(ruleList), QStringList({"Never (nothing selected)", "Never (nothing selected)"}));
    for (int row = 0; row < ruleList->count(); ++row) {
        QCOMPARE(ruleList->item(row)->foreground().color(), kUnusableRed);
        QCOMPARE(ruleList->item(row)->toolTip(), QString());
    }
    QCOMPARE(child<QLabel>(dialog, "previewLabel")->text(), kNothingSelected);

    ModalDriver driver;
    SeenMessage seen;
    driver.expect(acknowledgeMessage(&seen));
    // OK at set times with only unusable rules is refused with a warning.
    okButton(dialog)->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(seen.text, QStringLiteral("Add at least one usable schedule on the Schedule tab, or switch the job to "
                                       "'Every N minutes'."));
    // The result is still Rejected: the dialog was not accepted.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // "Every" lets the same rules through, and keeps them.
    child<QRadioButton>(dialog, "everyRadio")->click();
    okButton(dialog)->click();
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.job().rules, QList<ScheduleRule>({noDays, noHours}));
    QCOMPARE(dialog.job().scheduleMode, ScheduleMode::Interval);
}

void TestJobDialog::ruleMadeUsableLosesItsWarningColour()
{
    const ScheduleRule noDays = makeRule(0, kAllHours, {0});
    const ScheduleRule noHours = makeRule(kWeekdays, 0, {30});
    JobDialog dialog(ruleJob({noDays, noHours}), nullptr);
    auto *ruleList = child<QListWidget>(dialog, "ruleList");
    ruleList->setCurrentRow(1);

    ModalDriver driver;
    // Switches on every hour in the rule dialog, then accepts.
    driver.expect([](QWidget *modal) {
        modal->findChild<QToolButton *>(QStringLiteral("allHoursButton"))->click();
        modal->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    child<QPushButton>(dialog, "editRuleButton")->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.unexpected(), QStringList());

    QCOMPARE(itemTexts(ruleList), QStringList({"Never (nothing selected)", "Weekdays every hour at :30"}));
    QCOMPARE(ruleList->item(0)->foreground().color(), kUnusableRed);
    // A usable rule gets the default brush, not a colour of its own.
    QCOMPARE(ruleList->item(1)->foreground(), QBrush());
    // 120 runs: 5 weekdays x 24 hours x one minute.
    QCOMPARE(ruleList->item(1)->toolTip(), QStringLiteral("120 runs per week."));
    QVERIFY(child<QLabel>(dialog, "previewLabel")->text().startsWith(
        QStringLiteral("<b>Weekdays every hour at :30</b><br>1 schedule, 120 runs per week at most.")));

    okButton(dialog)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.job().scheduleMode, ScheduleMode::AtSetTimes);
}

void TestJobDialog::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("localDir");
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<QList<ScheduleRule>>("rules");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("field"); // where the user is taken
    QTest::addColumn<int>("tab");       // -1: above the tabs

    const QString nameWarning = QStringLiteral("Give the job a name so you can tell it apart from the others.");
    const QString hostWarning = QStringLiteral("Enter the FTP host on the Server tab.");
    const QString portWarning =
        QStringLiteral("Enter a port from 1 to 65535 on the Server tab (FTP usually uses 21).");
    const QString localWarning = QStringLiteral("Choose a local folder on the Folders tab.");
    const QString scheduleWarning = QStringLiteral(
        "Add at least one usable schedule on the Schedule tab, or switch the job to 'Every N minutes'.");
    const QList<ScheduleRule> usable = {makeRule(kWeekdays, kDaytime, {0})};
    // One rule without days and one without hours; neither ever runs.
    const QList<ScheduleRule> unusable = {makeRule(0, kAllHours, {0}), makeRule(kAllDays, 0, {0})};
    // A folder that does not exist yet under one that is writable: fine.
    const QString creatable = QDir::tempPath() + QStringLiteral("/skerrypull-validation/new");
    // A regular file where a folder of the path should be.
    const QString fileInTheWay = QDir::tempPath() + QStringLiteral("/skerrypull-validation-file");
    const QString underTheFile = fileInTheWay + QStringLiteral("/mirror");

    // Checked in order: name, host, port, local folder, then schedule; the first problem found is
    // the one reported.
    QTest::newRow("name of spaces, nothing else set")
        << "   "
        << "" << 21 << "" << ScheduleMode::AtSetTimes << unusable << nameWarning << "nameEdit" << -1;
    QTest::newRow("empty name") << ""
                                << "ftp.example.org" << 21 << creatable << ScheduleMode::Interval << usable
                                << nameWarning << "nameEdit" << -1;
    // Host and folder both missing: the host comes first.
    QTest::newRow("no host, no folder: host first")
        << "Job"
        << "" << 21 << "" << ScheduleMode::AtSetTimes << unusable << hostWarning << "hostEdit" << 0;
    QTest::newRow("host of spaces") << "Job"
                                    << "  \t" << 21 << creatable << ScheduleMode::Interval << usable
                                    << hostWarning << "hostEdit" << 0;
    QTest::newRow("port 0") << "Job"
                            << "ftp.example.org" << 0 << creatable << ScheduleMode::Interval << usable
                            << portWarning << "portSpin" << 0;
    // The port, too, is reported before a missing folder.
    QTest::newRow("port 0 before the folder")
        << "Job"
        << "ftp.example.org" << 0 << "" << ScheduleMode::Interval << usable << portWarning << "portSpin" << 0;
    // The local folder is reported before the unusable rules.
    QTest::newRow("no local folder") << "Job"
                                     << "ftp.example.org" << 21 << "" << ScheduleMode::AtSetTimes << unusable
                                     << localWarning << "localDirEdit" << 1;
    QTest::newRow("local folder of spaces") << "Job"
                                            << "ftp.example.org" << 21 << "   " << ScheduleMode::Interval
                                            << usable << localWarning << "localDirEdit" << 1;
    QTest::newRow("relative local folder")
        << "Job"
        << "ftp.example.org" << 21 << "mirror/recordings" << ScheduleMode::Interval << usable
        << QStringLiteral(
               "The local folder 'mirror/recordings' is not a full path. Enter a full path such as "
               "%1/mirror on the Folders tab.")
               .arg(QDir::homePath())
        << "localDirEdit" << 1;
    // "~/..." is the user's home folder; another user's is not looked up.
    QTest::newRow("another user's home folder")
        << "Job"
        << "ftp.example.org" << 21 << "~bob/mirror" << ScheduleMode::Interval << usable
        << QStringLiteral("The local folder '~bob/mirror' is not a full path. Enter a full path such as "
                          "%1/mirror on the Folders tab.")
               .arg(QDir::homePath())
        << "localDirEdit" << 1;
    QTest::newRow("under /proc")
        << "Job"
        << "ftp.example.org" << 21 << "/proc/skerrypull-test" << ScheduleMode::Interval << usable
        << QStringLiteral(
               "The local folder cannot be under /proc: it holds the system's live state, not files. "
               "Choose another local folder on the Folders tab.")
        << "localDirEdit" << 1;
    // The path resolves to /sys/kernel/mirror, so the "." and ".." parts do not get it past the
    // check.
    QTest::newRow("under /sys, spelt roundabout")
        << "Job"
        << "ftp.example.org" << 21 << "/tmp/../sys/./kernel/mirror" << ScheduleMode::Interval << usable
        << QStringLiteral(
               "The local folder cannot be under /sys: it holds the system's live state, not files. "
               "Choose another local folder on the Folders tab.")
        << "localDirEdit" << 1;
    // A path through the file cannot be created as a folder.
    QTest::newRow("a file in place of a folder")
        << "Job"
        << "ftp.example.org" << 21 << underTheFile << ScheduleMode::Interval << usable
        << QStringLiteral(
               "The local folder cannot be created: %1 is a file, not a folder. Choose another local "
               "folder on the Folders tab.")
               .arg(fileInTheWay)
        << "localDirEdit" << 1;
    QTest::newRow("the local folder is a file")
        << "Job"
        << "ftp.example.org" << 21 << fileInTheWay << ScheduleMode::Interval << usable
        << QStringLiteral(
               "The local folder cannot be created: %1 is a file, not a folder. Choose another local "
               "folder on the Folders tab.")
               .arg(fileInTheWay)
        << "localDirEdit" << 1;
    QTest::newRow("set times, only unusable rules")
        << "Job"
        << "ftp.example.org" << 21 << creatable << ScheduleMode::AtSetTimes << unusable << scheduleWarning
        << "ruleList" << 3;
    // In interval mode unusable rules do not stop OK.
    QTest::newRow("every N minutes, unusable rules")
        << "Job"
        << "ftp.example.org" << 21 << creatable << ScheduleMode::Interval << unusable << QString() << "" << 0;
    QTest::newRow("set times, one usable rule")
        << "Job"
        << "ftp.example.org" << 21 << creatable << ScheduleMode::AtSetTimes << (unusable + usable)
        << QString() << "" << 0;
    // 65535 is the top of the range, and the temporary folder exists and can be written to.
    QTest::newRow("existing writable local folder")
        << "Job"
        << "ftp.example.org" << 65535 << QDir::tempPath() << ScheduleMode::Interval << usable << QString()
        << "" << 0;
}

// A refused OK names the field, then switches to the field's tab, puts the
// focus in it and selects its text, so typing replaces what was wrong.
void TestJobDialog::validation()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, localDir);
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(QList<ScheduleRule>, rules);
    QFETCH(QString, warning);
    QFETCH(QString, field);
    QFETCH(int, tab);

    // Creates the empty file the file-in-the-way rows need; the guard removes it however the row
    // ends.
    QFile file(QDir::tempPath() + QStringLiteral("/skerrypull-validation-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const auto removeFile = qScopeGuard([&file] { file.remove(); });

    MirrorJob job;
    job.name = name;
    job.config.host = host;
    job.config.port = quint16(port);
    job.config.localDir = localDir;
    job.scheduleMode = scheduleMode;
    job.rules = rules;
    JobDialog dialog(job, nullptr);
    showAndActivate(dialog);
    auto *tabs = child<QTabWidget>(dialog, "tabs");
    // Somewhere else than where the problem is.
    tabs->setCurrentIndex(2);
    auto *transferCombo = child<QComboBox>(dialog, "transferCombo");
    transferCombo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), transferCombo);

    ModalDriver driver;
    SeenMessage seen;
    // No answer is queued for rows OK accepts, so any modal there would show up as unexpected.
    if (!warning.isEmpty())
        driver.expect(acknowledgeMessage(&seen));
    okButton(dialog)->click();

    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);
    if (warning.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        return;
    }

    QVERIFY(seen.seen);
    QCOMPARE(seen.text, warning);
    QCOMPARE(seen.title, QStringLiteral("Synchronisation job"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Everything typed is still there.
    QCOMPARE(child<QLineEdit>(dialog, "nameEdit")->text(), name);
    QCOMPARE(child<QLineEdit>(dialog, "hostEdit")->text(), host);
    QCOMPARE(child<QSpinBox>(dialog, "portSpin")->value(), port);
    QCOMPARE(child<QLineEdit>(dialog, "localDirEdit")->text(), localDir);
    QCOMPARE(dialog.job().rules, rules);

    // A field above the tabs (-1) leaves the current tab at 2.
    QCOMPARE(tabs->currentIndex(), tab == -1 ? 2 : tab);
    auto *focusExpected = dialog.findChild<QWidget *>(field);
    QVERIFY(focusExpected);
    QCOMPARE(dialog.focusWidget(), focusExpected);
    // The offscreen platform does not hand activation back when the box
    // closes; a window manager does. Typing then goes to the same widget.
    QApplication::setActiveWindow(&dialog);
    QTRY_COMPARE(QApplication::focusWidget(), focusExpected);

    // The wrong text is selected, so typing replaces it.
    QLineEdit *edit = qobject_cast<QLineEdit *>(focusExpected);
    // A spin box is not a QLineEdit itself; its text lives in a QLineEdit child.
    if (!edit)
        edit = focusExpected->findChild<QLineEdit *>();
    if (edit) {
        QCOMPARE(edit->selectedText(), edit->text());
    } else {
        // The schedule list: the first rule that needs fixing is the current one.
        auto *list = qobject_cast<QListWidget *>(focusExpected);
        QVERIFY(list);
        int firstUnusable = -1;
        // The first rule that is not usable, or -1 when every rule is.
        for (int row = 0; row < rules.size() && firstUnusable < 0; ++row) {
            if (!rules.at(row).isUsable())
                firstUnusable = row;
        }
        QCOMPARE(list->currentRow(), firstUnusable);
    }
}

void TestJobDialog::portTypedByKeyboard_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error"); // shown while typed; empty: the port is fine
    QTest::addColumn<bool>("accepted"); // by Return in the port field
    QTest::addColumn<int>("port");      // in the job afterwards

    // Out of range: the error shows, Return is refused and the job's port reads 0.
    QTest::newRow("above the range") << "70000"
                                     << "70000 is not a port: use 1 to 65535." << false << 0;
    QTest::newRow("zero") << "0"
                          << "0 is not a port: use 1 to 65535." << false << 0;
    QTest::newRow("just above") << "65536"
                                << "65536 is not a port: use 1 to 65535." << false << 0;
    // Leaving an emptied number field gives it back its last number, as
    // everywhere in the desktop; the port it opened with is used.
    QTest::newRow("emptied") << ""
                             << "Enter a port from 1 to 65535." << true << 2121;
    // 65535 and 1 are the ends of the range and pass.
    QTest::newRow("highest") << "65535"
                             << "" << true << 65535;
    QTest::newRow("lowest") << "1"
                            << "" << true << 1;
    QTest::newRow("usual") << "21"
                           << "" << true << 21;
}

// Whatever is typed stays as typed; a port out of range shows as an error
// beside the field and keeps OK from closing the dialog.
void TestJobDialog::portTypedByKeyboard()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QFETCH(bool, accepted);
    QFETCH(int, port);

    MirrorJob job = ruleJob({makeRule(kAllDays, kAllHours, {0})});
    job.config.port = 2121;
    JobDialog dialog(job, nullptr);
    showAndActivate(dialog);
    auto *portSpin = child<QSpinBox>(dialog, "portSpin");
    auto *portError = child<QLabel>(dialog, "portError");
    QVERIFY(portError);
    QVERIFY(portError->isHidden());
    portSpin->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), portSpin);
    // Ctrl+A selects all of the field's text and Delete then empties it.
    QTest::keyClick(portSpin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(portSpin, Qt::Key_Delete);
    QTest::keyClicks(portSpin, typed);
    // The spin box does not change what is typed, even when it is out of range.
    QCOMPARE(portSpin->text(), typed);

    // The error sits right under the field, on its tab.
    QCOMPARE(portError->text(), error);
    // The error label is hidden exactly when there is no error.
    QCOMPARE(portError->isHidden(), error.isEmpty());
    QCOMPARE(labelBeside(portSpin), QStringLiteral("Port:"));
    QVERIFY(child<QTabWidget>(dialog, "tabs")->widget(0)->isAncestorOf(portError));

    ModalDriver driver;
    SeenMessage seen;
    if (!accepted)
        driver.expect(acknowledgeMessage(&seen));
    // Return in the field reaches the dialog, which presses its default button, OK.
    QTest::keyClick(portSpin, Qt::Key_Return);
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(int(dialog.job().config.port), port);
    if (accepted) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(portError->isHidden());
        return;
    }
    QCOMPARE(seen.text,
             QStringLiteral("Enter a port from 1 to 65535 on the Server tab (FTP usually uses 21)."));
    QVERIFY(dialog.isVisible());
    // Never cut down or reset to something in range.
    QCOMPARE(portSpin->text(), typed);
    QCOMPARE(portError->text(), error);
    QCOMPARE(dialog.focusWidget(), portSpin);
}

void TestJobDialog::readOnlyLocalFolder_data()
{
    QTest::addColumn<QString>("below"); // the local folder, relative to the read-only one
    QTest::addColumn<QString>("message");

    QTest::newRow("the folder itself") << ""
                                       << "The local folder %1 is not writable for you. Choose another local "
                                          "folder on the Folders tab.";
    QTest::newRow("a folder to create in it") << "new/mirror"
                                              << "The local folder cannot be created: %1 is not writable for "
                                                 "you. Choose another local folder on the Folders tab.";
}

// As root, permissions do not stop a write and access() says so; the
// read-only case cannot be made then (the /proc and file-in-the-way rows of
// the validation table still refuse folders that cannot be written).
void TestJobDialog::readOnlyLocalFolder()
{
    QFETCH(QString, below);
    QFETCH(QString, message);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The canonical path, so the message can be compared even when the temporary path runs through
    // a link.
    const QString locked = QFileInfo(temp.path()).canonicalFilePath() + QStringLiteral("/locked");
    QVERIFY(QDir().mkdir(locked));
    // Read and enter only, no write.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // Gives write back so QTemporaryDir can delete the folder afterwards.
    const auto unlock = qScopeGuard(
        [&locked] { QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // access() returning 0 means the folder can still be written to, as for root; the test is
    // skipped then.
    if (::access(QFile::encodeName(locked).constData(), W_OK) == 0)
        QSKIP("Running with the right to write anywhere: no folder is read-only here");

    MirrorJob job = ruleJob({makeRule(kAllDays, kAllHours, {0})});
    job.config.localDir = below.isEmpty() ? locked : locked + QLatin1Char('/') + below;
    JobDialog dialog(job, nullptr);
    showAndActivate(dialog);
    ModalDriver driver;
    SeenMessage seen;
    driver.expect(acknowledgeMessage(&seen));
    okButton(dialog)->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(seen.text, message.arg(locked));
    QVERIFY(dialog.isVisible());
    QCOMPARE(child<QTabWidget>(dialog, "tabs")->currentIndex(), 1);
    QCOMPARE(dialog.focusWidget(), child<QWidget>(dialog, "localDirEdit"));
}

void TestJobDialog::sharedLocalFolder_data()
{
    QTest::addColumn<QString>("mine");     // relative to a temporary folder
    QTest::addColumn<QString>("theirs");   // the other job's, likewise
    QTest::addColumn<QString>("relation"); // empty: no warning
    QTest::addColumn<bool>("saveAnyway");

    const QString same = QStringLiteral("The local folder is the same as the one of 'Photos' (%1).");
    const QString inside = QStringLiteral("The local folder is inside the one of 'Photos' (%1).");
    const QString above = QStringLiteral("The local folder holds the one of 'Photos' (%1).");
    // Each relation is tried twice: once saved anyway, once cancelled.
    for (const bool save : {true, false}) {
        const char *answer = save ? ", save anyway" : ", cancel";
        QTest::newRow(qPrintable(QStringLiteral("same%1").arg(answer))) << "a"
                                                                        << "a" << same << save;
        // "a/" and "./b/../a" both name folder a.
        QTest::newRow(qPrintable(QStringLiteral("same, spelt differently%1").arg(answer)))
            << "a/"
            << "./b/../a" << same << save;
        // A link to a is the same folder as a.
        QTest::newRow(qPrintable(QStringLiteral("same through a link%1").arg(answer))) << "link-to-a"
                                                                                       << "a" << same << save;
        QTest::newRow(qPrintable(QStringLiteral("inside%1").arg(answer))) << "a/b/new"
                                                                          << "a/b" << inside << save;
        // Neither folder exists; the relation is found from the paths alone.
        QTest::newRow(qPrintable(QStringLiteral("inside, neither exists%1").arg(answer)))
            << "x/y/z"
            << "x" << inside << save;
        QTest::newRow(qPrintable(QStringLiteral("above%1").arg(answer))) << "a"
                                                                         << "a/b" << above << save;
    }
    QTest::newRow("beside") << "a/b"
                            << "a/c"
                            << "" << false;
    // "ab" starts with "a" as text, but is a different folder.
    QTest::newRow("a longer name is not inside") << "ab"
                                                 << "a"
                                                 << "" << false;
}

// Two jobs in one folder overwrite or prune each other's files: a warning
// the user may go past, or go back to the local folder.
void TestJobDialog::sharedLocalFolder()
{
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, relation);
    QFETCH(bool, saveAnyway);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("a/b")));
    QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("a/c")));
    // link-to-a is a symbolic link to folder a.
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("a")), temp.filePath(QStringLiteral("link-to-a"))));

    MirrorJob job = ruleJob({makeRule(kAllDays, kAllHours, {0})});
    job.config.localDir = temp.path() + QLatin1Char('/') + mine;
    const QString other = temp.path() + QLatin1Char('/') + theirs;
    JobDialog dialog(job, nullptr);
    // One unrelated folder and one empty path must not give a warning; only "Photos" can.
    dialog.setOtherLocalFolders({{QStringLiteral("Elsewhere"), QStringLiteral("/elsewhere/entirely")},
                                 {QStringLiteral("Nowhere"), QString()},
                                 {QStringLiteral("Photos"), other}});
    showAndActivate(dialog);
    auto *tabs = child<QTabWidget>(dialog, "tabs");
    // The Schedule tab is current, so a cancel has to switch to the Folders tab.
    tabs->setCurrentIndex(3);

    ModalDriver driver;
    SeenMessage seen;
    if (!relation.isEmpty()) {
        driver.expect([&seen, saveAnyway](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            seen.seen = true;
            seen.text = box->text();
            seen.title = box->windowTitle();
            seen.icon = box->icon();
            QStringList buttons;
            QAbstractButton *save = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                // Mnemonic '&' is removed so the visible texts can be compared.
                buttons.append(button->text().remove(QLatin1Char('&')));
                if (buttons.last() == QLatin1String("Save anyway"))
                    save = button;
            }
            buttons.sort();
            QCOMPARE(buttons, QStringList({"Cancel", "Save anyway"}));
            // Cancel is the default button, so pressing Enter keeps the user from saving by
            // accident.
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
            (saveAnyway ? save : box->button(QMessageBox::Cancel))->click();
        });
    }
    okButton(dialog)->click();
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);

    // With no warning or with Save anyway, OK closes the dialog.
    if (relation.isEmpty() || saveAnyway) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(tabs->currentIndex(), 1);
        auto *localDirEdit = child<QLineEdit>(dialog, "localDirEdit");
        QCOMPARE(dialog.focusWidget(), localDirEdit);
        QCOMPARE(localDirEdit->selectedText(), localDirEdit->text());
    }
    if (!relation.isEmpty()) {
        QCOMPARE(seen.title, QStringLiteral("Synchronisation job"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.text, relation.arg(other)
                                + QStringLiteral(" The two jobs may overwrite, or with pruning delete, each "
                                                 "other's files."));
    }
}

void TestJobDialog::leavingAsksOnlyWhenEdited_data()
{
    QTest::addColumn<QString>("change"); // what the user does first
    QTest::addColumn<bool>("viaEscape"); // else the Cancel button
    QTest::addColumn<QString>("answer"); // to the question; empty: none expected

    for (const bool escape : {true, false}) {
        const QString how = escape ? QStringLiteral("Escape") : QStringLiteral("Cancel");
        // Untouched, and typed then typed back: no question is asked, since the dialog compares
        // with the job rather than noting that something was typed.
        QTest::newRow(qPrintable(how + QStringLiteral(", untouched"))) << "nothing" << escape << "";
        QTest::newRow(qPrintable(how + QStringLiteral(", typed and typed back")))
            << "type and undo" << escape << "";
        QTest::newRow(qPrintable(how + QStringLiteral(", name typed, discard")))
            << "type" << escape << "Discard";
        QTest::newRow(qPrintable(how + QStringLiteral(", name typed, keep editing")))
            << "type" << escape << "Keep editing";
    }
    QTest::newRow("Escape, box ticked, discard") << "tick" << true << "Discard";
    QTest::newRow("Escape, mode chosen, keep editing") << "choose" << true << "Keep editing";
    QTest::newRow("Escape, rule removed, keep editing") << "remove rule" << true << "Keep editing";
    QTest::newRow("Escape, port typed, discard") << "port" << true << "Discard";
    // Escaping the question counts as keep editing.
    QTest::newRow("Escape, question escaped") << "type" << true << "Escape";
}

void TestJobDialog::leavingAsksOnlyWhenEdited()
{
    QFETCH(QString, change);
    QFETCH(bool, viaEscape);
    QFETCH(QString, answer);

    JobDialog dialog(fullJob(), nullptr);
    showAndActivate(dialog);
    auto *nameEdit = child<QLineEdit>(dialog, "nameEdit");
    nameEdit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), nameEdit);
    const QString nameBefore = nameEdit->text();

    if (change == QLatin1String("type") || change == QLatin1String("type and undo")) {
        QTest::keyClick(nameEdit, Qt::Key_End);
        // End then " 2" appends to the name; two backspaces remove exactly that again.
        QTest::keyClicks(nameEdit, QStringLiteral(" 2"));
        if (change == QLatin1String("type and undo")) {
            QTest::keyClick(nameEdit, Qt::Key_Backspace);
            QTest::keyClick(nameEdit, Qt::Key_Backspace);
        }
    } else if (change == QLatin1String("tick")) {
        child<QCheckBox>(dialog, "recursiveCheck")->click();
    } else if (change == QLatin1String("choose")) {
        // fullJob uses NewOnly, item 1, so choosing item 0 is a change.
        child<QComboBox>(dialog, "transferCombo")->setCurrentIndex(0);
    } else if (change == QLatin1String("remove rule")) {
        // fullJob has two rules, so Remove is enabled.
        child<QPushButton>(dialog, "removeRuleButton")->click();
    } else if (change == QLatin1String("port")) {
        auto *port = child<QSpinBox>(dialog, "portSpin");
        port->setFocus();
        QTest::keyClick(port, Qt::Key_End);
        // Deleting the last digit turns 2121 into 212.
        QTest::keyClick(port, Qt::Key_Backspace);
        nameEdit->setFocus();
    }
    const QString nameShown = nameEdit->text();

    ModalDriver driver;
    SeenMessage seen;
    if (!answer.isEmpty()) {
        driver.expect([&seen, answer](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            seen.seen = true;
            seen.text = box->text();
            seen.title = box->windowTitle();
            if (answer == QLatin1String("Escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            // Presses the button whose text, without '&', is the answer.
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == answer)
                    button->click();
            }
        });
    }
    if (viaEscape)
        QTest::keyClick(nameEdit, Qt::Key_Escape);
    else
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);

    // With no question or with Discard the dialog closes as rejected; otherwise it stays with the
    // name as the user left it.
    if (answer.isEmpty() || answer == QLatin1String("Discard")) {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(nameEdit->text(), nameShown);
    }
    if (!answer.isEmpty()) {
        QCOMPARE(seen.text, QStringLiteral("Discard the changes to this job?"));
        QCOMPARE(seen.title, QStringLiteral("Synchronisation job"));
    } else {
        QCOMPARE(nameEdit->text(), nameBefore);
    }
}

void TestJobDialog::ctrlPageSwitchesTabs_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("tab"); // the field's
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expectedTab");

    QTest::newRow("transfer combo, next") << "transferCombo" << 2 << int(Qt::Key_PageDown) << 3;
    QTest::newRow("transfer combo, previous") << "transferCombo" << 2 << int(Qt::Key_PageUp) << 1;
    QTest::newRow("compare combo, next") << "compareCombo" << 2 << int(Qt::Key_PageDown) << 3;
    QTest::newRow("port, next") << "portSpin" << 0 << int(Qt::Key_PageDown) << 1;
    // The tabs wrap round: PageUp on the first tab goes to the last, PageDown on the last to the
    // first.
    QTest::newRow("timeout, previous wraps") << "timeoutSpin" << 0 << int(Qt::Key_PageUp) << 3;
    QTest::newRow("interval, next wraps") << "intervalSpin" << 3 << int(Qt::Key_PageDown) << 0;
    // The name field sits above the tabs and still switches them.
    QTest::newRow("name above the tabs") << "nameEdit" << 1 << int(Qt::Key_PageDown) << 2;
    QTest::newRow("rule list") << "ruleList" << 3 << int(Qt::Key_PageUp) << 2;
}

// Ctrl+PgUp/PgDown switch tabs whatever has the focus, and never change the
// value of the field that has it.
void TestJobDialog::ctrlPageSwitchesTabs()
{
    QFETCH(QString, field);
    QFETCH(int, tab);
    QFETCH(int, key);
    QFETCH(int, expectedTab);

    MirrorJob job = fullJob();
    // The field has to be enabled to take the focus.
    job.scheduleMode = field == QLatin1String("ruleList") ? ScheduleMode::AtSetTimes : ScheduleMode::Interval;
    // With NewAndChanged the compare combo is enabled, so it can take the focus.
    job.config.compareBy = CompareBy::SizeOnly;
    job.config.syncMode = SyncMode::NewAndChanged;
    JobDialog dialog(job, nullptr);
    showAndActivate(dialog);
    auto *tabs = child<QTabWidget>(dialog, "tabs");
    tabs->setCurrentIndex(tab);
    auto *widget = dialog.findChild<QWidget *>(field);
    QVERIFY(widget);
    widget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), widget);
    const MirrorJob before = dialog.job();
    // The current rule row is checked separately, as job() does not record it.
    const int ruleRow = child<QListWidget>(dialog, "ruleList")->currentRow();

    QTest::keyClick(widget, Qt::Key(key), Qt::ControlModifier);

    compareJobs(dialog.job(), before);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(child<QListWidget>(dialog, "ruleList")->currentRow(), ruleRow);
    QCOMPARE(tabs->currentIndex(), expectedTab);
}

void TestJobDialog::wheelLeavesUnfocusedFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("tab");

    QTest::newRow("transfer combo") << "transferCombo" << 2;
    QTest::newRow("compare combo") << "compareCombo" << 2;
    QTest::newRow("port") << "portSpin" << 0;
    QTest::newRow("timeout") << "timeoutSpin" << 0;
    // The spin box for parallel downloads is on the Server tab.
    QTest::newRow("parallel downloads") << "parallelSpin" << 0;
    QTest::newRow("interval") << "intervalSpin" << 3;
}

// Scrolling over a field the user has not clicked into leaves its value
// alone; once it has the focus, the wheel works as usual.
void TestJobDialog::wheelLeavesUnfocusedFields()
{
    QFETCH(QString, field);
    QFETCH(int, tab);

    MirrorJob job = fullJob();
    job.scheduleMode = ScheduleMode::Interval;
    job.config.syncMode = SyncMode::NewAndChanged;
    job.config.compareBy = CompareBy::SizeOnly;
    JobDialog dialog(job, nullptr);
    showAndActivate(dialog);
    child<QTabWidget>(dialog, "tabs")->setCurrentIndex(tab);
    auto *widget = dialog.findChild<QWidget *>(field);
    QVERIFY(widget);
    auto *nameEdit = child<QLineEdit>(dialog, "nameEdit");
    nameEdit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), nameEdit);

    const auto value = [widget] {
        if (auto *combo = qobject_cast<QComboBox *>(widget))
            return combo->currentIndex();
        return qobject_cast<QSpinBox *>(widget)->value();
    };
    const auto scroll = [widget] {
        const QPointF at = QRectF(widget->rect()).center();
        // An angle delta of -120 is one notch down.
        QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Sent straight to the widget, as if the pointer were over it.
        QApplication::sendEvent(widget, &wheel);
    };
    const int before = value();
    scroll();
    QCOMPARE(value(), before);
    // Nor does the wheel take the focus to it.
    QCOMPARE(QApplication::focusWidget(), nameEdit);
    // StrongFocus is tab and click only; WheelFocus would let the wheel take the focus.
    QCOMPARE(widget->focusPolicy(), Qt::StrongFocus);

    // The same wheel on the focused field does change it: the check above
    // would see a change.
    widget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), widget);
    scroll();
    // Only with the focus does the notch change the value.
    QVERIFY(value() != before);
}

void TestJobDialog::preview_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<ScheduleMode>("scheduleMode");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<ScheduleRule>>("rules");
    QTest::addColumn<QDateTime>("lastRun");
    QTest::addColumn<QString>("expected");

    const QDateTime wednesday = localDateTime("2024-03-13T10:17:20");
    const QDateTime fridayEvening = localDateTime("2024-03-15T18:10:00");
    const QList<ScheduleRule> anyRules = {makeRule(kWeekdays, kDaytime, {0})};
    const ScheduleRule daily0930 = makeRule(kAllDays, hourBit(9), {30});
    const ScheduleRule weekdaysDaytime = makeRule(kWeekdays, kDaytime, {0, 30});
    const ScheduleRule weekendTwice = makeRule(kWeekend, hourBit(9) | hourBit(21), {0});

    // Interval jobs are previewed as if they had never run: the first run is now.
    QTest::newRow("every hour, ran a moment ago")
        << wednesday << ScheduleMode::Interval << 60 << anyRules << localDateTime("2024-03-13T10:00:00")
        << "<b>Every hour</b><br>Runs every 60 minutes, measured from the end of the previous run."
               + nextLine({"Wed 13 Mar 10:17", "Wed 13 Mar 11:17", "Wed 13 Mar 12:17", "Wed 13 Mar 13:17"});
    // Every 90 minutes from 10:17: 11:47, 13:17, 14:47.
    QTest::newRow("every 90 minutes, never run")
        << wednesday << ScheduleMode::Interval << 90 << anyRules << QDateTime()
        << "<b>Every 90 min</b><br>Runs every 90 minutes, measured from the end of the previous run."
               + nextLine({"Wed 13 Mar 10:17", "Wed 13 Mar 11:47", "Wed 13 Mar 13:17", "Wed 13 Mar 14:47"});
    QTest::newRow("every minute")
        << wednesday << ScheduleMode::Interval << 1 << anyRules << QDateTime()
        << "<b>Every 1 min</b><br>Runs every 1 minute, measured from the end of the previous run."
               + nextLine({"Wed 13 Mar 10:17", "Wed 13 Mar 10:18", "Wed 13 Mar 10:19", "Wed 13 Mar 10:20"});
    // 2880 minutes is 2 x 24 x 60, so the runs are two days apart.
    QTest::newRow("every two days, ran long ago")
        << wednesday << ScheduleMode::Interval << 2880 << anyRules << localDateTime("2024-01-01T00:00:00")
        << "<b>Every 2 days</b><br>Runs every 2880 minutes, measured from the end of the previous run."
               + nextLine({"Wed 13 Mar 10:17", "Fri 15 Mar 10:17", "Sun 17 Mar 10:17", "Tue 19 Mar 10:17"});

    // At 10:17 on Wednesday, 09:30 has passed, so the first run is Thursday's.
    QTest::newRow("daily at 09:30") << wednesday << ScheduleMode::AtSetTimes << 60
                                    << QList<ScheduleRule>{daily0930} << QDateTime()
                                    << "<b>Daily at 09:30</b><br>1 schedule, 7 runs per week at most."
                                           + nextLine({"Thu 14 Mar 09:30", "Fri 15 Mar 09:30",
                                                       "Sat 16 Mar 09:30", "Sun 17 Mar 09:30"});
    // 134 runs: weekdays 13 hours x 2 minutes x 5 days = 130, plus the weekend 2 hours x 2 days =
    // 4; hour 18 is in kDaytime, so Friday 18:30 still comes first.
    QTest::newRow("two schedules meet at the weekend")
        << fridayEvening << ScheduleMode::AtSetTimes << 60
        << QList<ScheduleRule>{weekdaysDaytime, weekendTwice} << localDateTime("2024-03-15T18:00:00")
        << "<b>Weekdays 06:00, 06:30, 07:00 +23 more  (+1 more schedule)</b><br>2 schedules, 134 runs per "
           "week "
           "at most."
               + nextLine({"Fri 15 Mar 18:30", "Sat 16 Mar 09:00", "Sat 16 Mar 21:00", "Sun 17 Mar 09:00"});
    // 11 runs: 7 daily plus 4 at the weekend; the rule without days adds nothing.
    QTest::newRow("an unusable rule does not count")
        << fridayEvening << ScheduleMode::AtSetTimes << 60
        << QList<ScheduleRule>{daily0930, makeRule(0, kAllHours, {0}), weekendTwice} << QDateTime()
        << "<b>Daily at 09:30  (+1 more schedule)</b><br>2 schedules, 11 runs per week at most."
               + nextLine({"Sat 16 Mar 09:00", "Sat 16 Mar 09:30", "Sat 16 Mar 21:00", "Sun 17 Mar 09:00"});
    // 14 runs: 7 daily, 2 at the weekend and 5 on weekdays; the weekday noon rule has no run
    // before Monday.
    QTest::newRow("three schedules")
        << fridayEvening << ScheduleMode::AtSetTimes << 60
        << QList<ScheduleRule>{daily0930, makeRule(kWeekend, hourBit(21), {0}),
                               makeRule(kWeekdays, hourBit(12), {0})}
        << QDateTime()
        << "<b>Daily at 09:30  (+2 more schedules)</b><br>3 schedules, 14 runs per week at most."
               + nextLine({"Sat 16 Mar 09:30", "Sat 16 Mar 21:00", "Sun 17 Mar 09:30", "Sun 17 Mar 21:00"});
    QTest::newRow("only unusable rules")
        << wednesday << ScheduleMode::AtSetTimes << 60
        << QList<ScheduleRule>{makeRule(0, kAllHours, {0}), makeRule(kAllDays, 0, {0})} << QDateTime()
        << kNothingSelected;
}

void TestJobDialog::preview()
{
    QFETCH(QDateTime, now);
    QFETCH(ScheduleMode, scheduleMode);
    QFETCH(int, interval);
    QFETCH(QList<ScheduleRule>, rules);
    QFETCH(QDateTime, lastRun);
    QFETCH(QString, expected);

    const ScopedTimeZone zone("Europe/Berlin");
    MirrorJob job = ruleJob(rules);
    job.scheduleMode = scheduleMode;
    job.intervalMins = interval;
    job.storedResult.finished = lastRun;
    JobDialog dialog(job, nullptr);
    // Setting the clock redraws the preview with the time it gives.
    dialog.setClock(fixedClock(now));

    QCOMPARE(child<QLabel>(dialog, "previewLabel")->text(), expected);
    // The preview never changes what the job carries.
    QCOMPARE(dialog.job().storedResult.finished, lastRun);
}

void TestJobDialog::previewFollowsEdits()
{
    const ScopedTimeZone zone("Europe/Berlin");
    MirrorJob job = ruleJob({makeRule(kAllDays, hourBit(9), {30})});
    job.scheduleMode = ScheduleMode::Interval;
    JobDialog dialog(job, nullptr);
    dialog.setClock(fixedClock(localDateTime("2024-03-13T10:17:20")));
    auto *preview = child<QLabel>(dialog, "previewLabel");

    // 120 minutes is shown as "Every 2 hours".
    child<QSpinBox>(dialog, "intervalSpin")->setValue(120);
    QCOMPARE(preview->text(),
             "<b>Every 2 hours</b><br>Runs every 120 minutes, measured from the end of the previous run."
                 + nextLine({"Wed 13 Mar 10:17", "Wed 13 Mar 12:17", "Wed 13 Mar 14:17", "Wed 13 Mar 16:17"}));

    // The preview follows the mode switch without any other action.
    child<QRadioButton>(dialog, "atTimesRadio")->click();
    QCOMPARE(preview->text(),
             "<b>Daily at 09:30</b><br>1 schedule, 7 runs per week at most."
                 + nextLine({"Thu 14 Mar 09:30", "Fri 15 Mar 09:30", "Sat 16 Mar 09:30", "Sun 17 Mar 09:30"}));

    ModalDriver driver;
    RuleDialogSeen seen;
    // Typing "0" replaces the minute 30, so the rule now runs at 09:00.
    driver.expect(answerRuleDialog(&seen, true, QStringLiteral("0")));
    child<QPushButton>(dialog, "editRuleButton")->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(preview->text(),
             "<b>Daily at 09:00</b><br>1 schedule, 7 runs per week at most."
                 + nextLine({"Thu 14 Mar 09:00", "Fri 15 Mar 09:00", "Sat 16 Mar 09:00", "Sun 17 Mar 09:00"}));
}

// Without a clock set, an interval job's preview begins with the moment it
// was drawn, to the minute.
void TestJobDialog::intervalPreviewStartsNow()
{
    MirrorJob job;
    job.intervalMins = 60;
    // The last run was a minute ago, and the preview still starts at the moment it was drawn.
    job.storedResult.finished = QDateTime::currentDateTime().addSecs(-60);

    // The times before and after construction bracket the moment the preview was drawn, in case
    // the minute changes in between.
    const QDateTime before = QDateTime::currentDateTime();
    JobDialog dialog(job, nullptr);
    const QDateTime after = QDateTime::currentDateTime();

    const QString shown = child<QLabel>(dialog, "previewLabel")->text();
    auto firstRunAt = [](const QDateTime &now) {
        // The first run, followed by the separator that comes before the second.
        return QStringLiteral("Next: %1&nbsp;&nbsp;| ")
            .arg(unbroken(QLocale::c().toString(now, QStringLiteral("ddd d MMM HH:mm"))));
    };
    QVERIFY2(shown.contains(firstRunAt(before)) || shown.contains(firstRunAt(after)), qPrintable(shown));
}

void TestJobDialog::storedCertificate_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("change"); // "", "forget", "host", "port", "name"
    QTest::addColumn<bool>("kept");

    QTest::newRow("none stored") << false << "" << false;
    QTest::newRow("stored, kept") << true << "" << true;
    QTest::newRow("stored, other edits keep it") << true << "name" << true;
    QTest::newRow("stored, forgotten") << true << "forget" << false;
    QTest::newRow("stored, another host") << true << "host" << false;
    QTest::newRow("stored, another port") << true << "port" << false;
}

// The Server tab shows the fingerprint stored with the job and can forget
// it; another server has another certificate, so it is dropped with a new
// host or port.
void TestJobDialog::storedCertificate()
{
    QFETCH(bool, stored);
    QFETCH(QString, change);
    QFETCH(bool, kept);
    MirrorJob job = fullJob();
    // "0a" repeated 32 times gives a 64-character fingerprint.
    const QString fingerprint = QStringLiteral("0a").repeated(32);
    job.config.certificateTrust.pinnedSha256 = stored ? fingerprint : QString();
    JobDialog dialog(job, nullptr);
    auto *label = child<QLabel>(dialog, "certificateLabel");
    auto *forget = child<QPushButton>(dialog, "forgetCertificateButton");
    QVERIFY(label && forget);
    QCOMPARE(forget->isEnabled(), stored);
    if (stored)
        QCOMPARE(label->text(), QStringLiteral("SHA-256 ") + QStringLiteral("0A:").repeated(31) + QStringLiteral("0A"));
    else
        QVERIFY(label->text().startsWith(QLatin1String("None stored")));

    if (change == QLatin1String("forget")) {
        forget->click();
        QCOMPARE(label->text(), QStringLiteral("Forgotten: the next FTPS connection asks again."));
        QVERIFY(!forget->isEnabled());
    } else if (change == QLatin1String("host")) {
        child<QLineEdit>(dialog, "hostEdit")->setText(QStringLiteral("other.example.org"));
    } else if (change == QLatin1String("port")) {
        // One more than the stored port is another server.
        child<QSpinBox>(dialog, "portSpin")->setValue(job.config.port + 1);
    } else if (change == QLatin1String("name")) {
        child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("Renamed"));
    }
    QCOMPARE(dialog.job().config.certificateTrust.pinnedSha256, kept ? fingerprint : QString());
}

void TestJobDialog::passwordNoteSaysWherePasswordsGo()
{
    JobDialog dialog(MirrorJob(), nullptr);
    auto *note = child<QLabel>(dialog, "passwordNote");
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("<i>Passwords are stored obfuscated, not encrypted.</i>"));
    // The note follows where passwords are kept, and turns back when the keyring is switched off.
    dialog.setPasswordsInKeyring(true);
    QCOMPARE(note->text(), QStringLiteral("<i>Passwords are kept in the desktop's keyring.</i>"));
    dialog.setPasswordsInKeyring(false);
    QCOMPARE(note->text(), QStringLiteral("<i>Passwords are stored obfuscated, not encrypted.</i>"));
}

QTEST_MAIN(TestJobDialog)
#include "tst_jobdialog.moc"
