/*
 * Edits one MirrorJob on four tabs: Server, Folders, Sync and Schedule. The constructor builds
 * every tab, fills the widgets from the job, copies its schedule rules into a list of their own
 * and records the values as opened, so that reject() can ask before changes are lost. job() reads
 * the widgets back over a copy of the source job, keeping what the dialog does not show, and
 * accept() checks that result before closing. The connection test and the remote browser use the
 * values as shown, saved or not, and a certificate trusted after a test goes into the source job.
 * An event filter on all child widgets keeps the mouse wheel and Ctrl+PageUp/PageDown from being
 * taken by combo and spin boxes.
 */
#include "dialogs/jobdialog.h"

#include "dialogs/certificatedialog.h"
#include "dialogs/messageboxwidth.h"
#include "dialogs/remotefolderdialog.h"
#include "dialogs/scheduleruledialog.h"
#include "engine/remotebrowser.h"
#include "model/schedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// How many upcoming run times the schedule preview lists.
constexpr int kRunsPreviewed = 4;
// The ports a job can use; they serve both the check and the messages that name the range.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// The port field takes any five digits, so a number out of range stays as
// typed and is shown as wrong instead of being cut or reset under the user.
constexpr int kMaxTypedPort = 99999;
// The colour of schedules in the list that cannot run as they stand.
const QColor kUnusableRuleColor(192, 48, 32);

// Member widgets carry their member's name, so they can be found by it.
template<class Widget> Widget *named(Widget *widget, const char *name)
{
    // Returns the widget it was given, so a widget can be made, named and stored in one
    // expression.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Every day, every hour, at minute 0: a run on each full hour. It serves as the placeholder
// schedule and as the starting point of every added rule.
ScheduleRule defaultRule()
{
    ScheduleRule rule;
    rule.days = ScheduleRule::kAllDays;
    rule.hours = ScheduleRule::kAllHours;
    rule.minutes = {0};
    return rule;
}

// The mode lists carry each mode as item data, so the order of the items is
// free. A stored mode without an item (a hand-edited settings file) shows as
// the first item, which is also how the rest of the program reads it.
template<typename Mode> void selectMode(QComboBox *combo, Mode mode)
{
    // findData gives -1 when no item carries the mode, which falls back to the first item.
    const int index = combo->findData(int(mode));
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

template<typename Mode> Mode selectedMode(const QComboBox *combo)
{
    return Mode(combo->currentData().toInt());
}

// SkipEmptyParts drops only parts with nothing in them, and the trim handles blank ones. Example:
// "*.tmp; ;cache*" splits into "*.tmp", " " and "cache*", and yields *.tmp and cache*.
QStringList excludePatterns(const QString &text)
{
    QStringList patterns;
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            patterns.append(pattern);
    }
    return patterns;
}

} // namespace

JobDialog::JobDialog(const MirrorJob &job, QWidget *parent)
    : QDialog(parent)
    , sourceJob(job)
{
    MessageBoxWidth::install();
    setWindowTitle(tr("Synchronisation job"));
    setModal(true);

    auto *topRow = new QHBoxLayout;
    auto *nameLabel = new QLabel(tr("Job name:"), this);
    topRow->addWidget(nameLabel);
    nameEdit = named(new QLineEdit(this), "nameEdit");
    nameLabel->setBuddy(nameEdit);
    nameEdit->setPlaceholderText(tr("e.g. 2YYY overnight archive"));
    topRow->addWidget(nameEdit, 1);
    enabledCheck = named(new QCheckBox(tr("Enabled"), this), "enabledCheck");
    topRow->addWidget(enabledCheck);

    // Each page is added as soon as it is built, so the tab order follows the
    // order in which the widgets are built.
    tabs = named(new QTabWidget(this), "tabs");
    tabs->addTab(buildServerTab(), tr("Server"));
    tabs->addTab(buildFoldersTab(), tr("Folders"));
    tabs->addTab(buildSyncTab(), tr("Sync"));
    tabs->addTab(buildScheduleTab(), tr("Schedule"));

    auto *buttons =
        named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttons");
    connect(buttons, &QDialogButtonBox::accepted, this, &JobDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &JobDialog::reject);

    // A dry run of the values as shown: the window starts it, it has the engine.
    QPushButton *previewButton = buttons->addButton(tr("Pre&view..."), QDialogButtonBox::ActionRole);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    // job() runs when the button is clicked, so the preview sees the fields as they are at that
    // moment.
    connect(previewButton, &QPushButton::clicked, this, [this] { emit previewRequested(this->job()); });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(topRow);
    layout->addWidget(tabs);
    layout->addWidget(buttons);

    // Connections are made before fillFrom, so filling the widgets already runs their slots, such
    // as updateEnabledStates.
    connectWidgets();
    fillFrom(job);
    rules = job.rules;
    // A job that never had rules of its own shows the default one; the first
    // rule the user adds takes its place rather than overlapping it.
    placeholderRule = rules.isEmpty()
                      || (job.scheduleMode != ScheduleMode::AtSetTimes && rules == QList<ScheduleRule>{defaultRule()});
    // From here on the list always holds at least one rule; removeRule keeps it that way.
    if (rules.isEmpty())
        rules.append(defaultRule());

    refreshRuleList();
    updateEnabledStates();
    refreshPortError();
    guardInputWidgets();
    // Recorded after all filling, so whatever the widgets made of the stored values, such as a
    // timeout cut to whole seconds, does not count as a change.
    valuesWhenOpened = fieldValues();
    rulesWhenOpened = rules;
    // Typing replaces the proposed name ("New job") instead of adding to it.
    nameEdit->setFocus();
    nameEdit->selectAll();
    // Tall enough for the Server tab's rows and a two-line Test result.
    resize(560, qMax(500, sizeHint().height()));
}

QWidget *JobDialog::buildServerTab()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    // Kept so refreshPortError can show and hide the error row under the port.
    serverForm = form;

    protocolCombo = named(new QComboBox(page), "protocolCombo");
    protocolCombo->addItem(tr("FTP"), int(RemoteProtocol::Ftp));
    protocolCombo->addItem(tr("FTPS: FTP over TLS, explicit (AUTH TLS)"), int(RemoteProtocol::Ftps));
    protocolCombo->addItem(tr("FTPS: FTP over TLS, implicit (TLS from the start)"), int(RemoteProtocol::ImplicitFtps));
    protocolCombo->addItem(tr("SFTP: over SSH"), int(RemoteProtocol::Sftp));
    form->addRow(tr("Protocol:"), protocolCombo);

    hostEdit = named(new QLineEdit(page), "hostEdit");
    hostEdit->setPlaceholderText(tr("ftp.example.com"));
    form->addRow(tr("Host:"), hostEdit);

    portSpin = named(new QSpinBox(page), "portSpin");
    portSpin->setRange(0, kMaxTypedPort);
    form->addRow(tr("Port:"), portSpin);
    portError = named(new QLabel(page), "portError");
    portError->setStyleSheet(QStringLiteral("QLabel { color:#c03020; }"));
    // Under the field it is about, with an empty label beside it.
    form->addRow(QString(), portError);

    userEdit = named(new QLineEdit(page), "userEdit");
    form->addRow(tr("Username:"), userEdit);

    passwordEdit = named(new QLineEdit(page), "passwordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Password:"), passwordEdit);
    // setPasswordsInKeyring replaces this text once the caller knows where passwords are kept.
    passwordNote = addNote(tr("<i>Passwords are stored obfuscated, not encrypted.</i>"), page);
    passwordNote->setObjectName(QStringLiteral("passwordNote"));
    form->addRow(passwordNote);

    auto *keyFileRow = new QHBoxLayout;
    keyFileEdit = named(new QLineEdit(page), "keyFileEdit");
    keyFileEdit->setPlaceholderText(tr("none: the SSH agent and the password"));
    keyFileEdit->setToolTip(tr("A private key to log in with over SFTP; the password field then holds its "
                               "passphrase, if it has one"));
    keyFileButton = named(new QToolButton(page), "keyFileButton");
    keyFileButton->setText(QStringLiteral("..."));
    keyFileButton->setToolTip(tr("Choose the private key file"));
    keyFileButton->setAccessibleName(keyFileButton->toolTip());
    keyFileRow->addWidget(keyFileEdit, 1);
    keyFileRow->addWidget(keyFileButton);
    form->addRow(tr("Key file:"), keyFileRow);
    // The field is a layout, not a widget, so the buddy is set on the label the form made from the
    // text, found through the form.
    if (auto *keyFileLabel = qobject_cast<QLabel *>(form->labelForField(keyFileRow)))
        keyFileLabel->setBuddy(keyFileEdit);

    auto *certificateRow = new QHBoxLayout;
    certificateLabel = named(new QLabel(page), "certificateLabel");
    certificateLabel->setWordWrap(true);
    certificateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    forgetCertificateButton = named(new QPushButton(tr("Forget"), page), "forgetCertificateButton");
    forgetCertificateButton->setToolTip(tr("Forget the stored certificate: the next connection asks again"));
    certificateRow->addWidget(certificateLabel, 1);
    certificateRow->addWidget(forgetCertificateButton, 0, Qt::AlignTop);
    // A member, because showStoredHostKey and showStoredCertificate switch its text between host
    // key and certificate.
    certificateRowLabel = named(new QLabel(tr("Certificate:"), page), "certificateRowLabel");
    form->addRow(certificateRowLabel, certificateRow);
    connect(forgetCertificateButton, &QPushButton::clicked, this, &JobDialog::onForgetCertificate);

    timeoutSpin = named(new QSpinBox(page), "timeoutSpin");
    // Whole seconds here; the job stores milliseconds, so fillFrom divides and job() multiplies by
    // 1000.
    timeoutSpin->setRange(5, 600);
    timeoutSpin->setSuffix(tr(" seconds"));
    form->addRow(tr("Timeout:"), timeoutSpin);

    limitSpin = named(new QSpinBox(page), "limitSpin");
    // At 0 the box shows the special text "No limit" instead of a number.
    limitSpin->setRange(0, 1000000);
    limitSpin->setSingleStep(100);
    limitSpin->setSuffix(tr(" KB/s"));
    limitSpin->setSpecialValueText(tr("No limit"));
    limitSpin->setToolTip(tr("The most this job downloads per second, over all its connections"));
    form->addRow(tr("Bandwidth limit:"), limitSpin);

    parallelSpin = named(new QSpinBox(page), "parallelSpin");
    parallelSpin->setRange(kMinParallelDownloads, kMaxParallelDownloads);
    parallelSpin->setToolTip(tr("How many files are downloaded at once, each over a connection of its own"));
    form->addRow(tr("Parallel downloads:"), parallelSpin);

    // Tests what the fields say now, saved or not; the fields stay usable.
    auto *testRow = new QHBoxLayout;
    testConnectionButton = named(new QPushButton(tr("&Test"), page), "testButton");
    testConnectionButton->setToolTip(tr("Log in with these settings and list the remote folder"));
    testRow->addWidget(testConnectionButton);
    testRow->addStretch(1);
    form->addRow(QString(), testRow);
    testResultLabel = named(new QLabel(page), "testResult");
    testResultLabel->setWordWrap(true);
    testResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // However long the reason, the label takes the tab's width and grows
    // downwards: its longest line never widens the tab or the dialog.
    testResultLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    testResultLabel->setMinimumWidth(1);
    // The filter catches the label's resize events, so its height is worked out again for each new
    // width.
    testResultLabel->installEventFilter(this);
    form->addRow(QString(), testResultLabel);
    connect(testConnectionButton, &QPushButton::clicked, this, &JobDialog::onTest);
    return page;
}

QWidget *JobDialog::buildFoldersTab()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);

    auto *remoteLabel = new QLabel(tr("Remote folder:"), page);
    grid->addWidget(remoteLabel, 0, 0);
    remoteDirEdit = named(new QLineEdit(page), "remoteDirEdit");
    remoteLabel->setBuddy(remoteDirEdit);
    remoteDirEdit->setPlaceholderText(QStringLiteral("/public_html/recordings"));
    grid->addWidget(remoteDirEdit, 0, 1);
    browseRemoteButton = named(new QPushButton(tr("&Browse..."), page), "remoteBrowseButton");
    browseRemoteButton->setToolTip(tr("Choose a folder on the server"));
    grid->addWidget(browseRemoteButton, 0, 2);

    auto *localLabel = new QLabel(tr("Local folder:"), page);
    grid->addWidget(localLabel, 1, 0);
    localDirEdit = named(new QLineEdit(page), "localDirEdit");
    localLabel->setBuddy(localDirEdit);
    grid->addWidget(localDirEdit, 1, 1);
    browseButton = named(new QToolButton(page), "browseButton");
    browseButton->setText(QStringLiteral("..."));
    browseButton->setToolTip(tr("Choose the local folder"));
    browseButton->setAccessibleName(browseButton->toolTip());
    grid->addWidget(browseButton, 1, 2);

    auto *excludeLabel = new QLabel(tr("Exclude:"), page);
    grid->addWidget(excludeLabel, 2, 0);
    excludesEdit = named(new QLineEdit(page), "excludesEdit");
    excludeLabel->setBuddy(excludesEdit);
    excludesEdit->setPlaceholderText(tr("*.tmp; cache*; .htaccess"));
    grid->addWidget(excludesEdit, 2, 1, 1, 2);

    grid->addWidget(addNote(tr("<i>Semicolon separated wildcards, matched on the name.</i>"), page), 3, 1, 1,
                    2);

    recursiveCheck = named(new QCheckBox(tr("Include sub-folders"), page), "recursiveCheck");
    grid->addWidget(recursiveCheck, 4, 1, 1, 2);

    // Row 5 takes the spare height, keeping the fields at the top; column 1 takes the spare width,
    // so the edits grow with the dialog.
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget *JobDialog::buildSyncTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    auto *whatBox = new QGroupBox(tr("What to transfer"), page);
    auto *whatForm = new QFormLayout(whatBox);
    transferCombo = named(new QComboBox(whatBox), "transferCombo");
    transferCombo->addItem(tr("New and changed files"), int(SyncMode::NewAndChanged));
    transferCombo->addItem(tr("New files only (never overwrite)"), int(SyncMode::NewOnly));
    transferCombo->addItem(tr("Full sync (re-download everything)"), int(SyncMode::FullSync));
    whatForm->addRow(tr("Transfer:"), transferCombo);
    compareCombo = named(new QComboBox(whatBox), "compareCombo");
    compareCombo->addItem(tr("Size and timestamp"), int(CompareBy::SizeAndTime));
    compareCombo->addItem(tr("Size only"), int(CompareBy::SizeOnly));
    compareCombo->addItem(tr("Timestamp only"), int(CompareBy::TimeOnly));
    whatForm->addRow(tr("Compare by:"), compareCombo);
    layout->addWidget(whatBox);

    // Its text is set by updateEnabledStates to match the chosen transfer mode.
    transferHelp = named(new QLabel(page), "transferHelp");
    transferHelp->setWordWrap(true);
    transferHelp->setTextFormat(Qt::RichText);
    layout->addWidget(transferHelp);

    auto *housekeepingBox = new QGroupBox(tr("Local housekeeping"), page);
    auto *housekeeping = new QVBoxLayout(housekeepingBox);
    pruneCheck =
        named(new QCheckBox(tr("Delete local files that no longer exist on the server"), housekeepingBox),
              "pruneCheck");
    housekeeping->addWidget(pruneCheck);
    housekeeping->addWidget(addNote(
        tr("<i>Turns the copy into a true mirror. A folder is only pruned when its remote listing "
           "succeeded, so a dropped connection cannot wipe your local files. Excluded names are never "
           "deleted.</i>"),
        housekeepingBox));
    layout->addWidget(housekeepingBox);
    layout->addStretch();
    return page;
}

QWidget *JobDialog::buildScheduleTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(8);

    auto *everyRow = new QHBoxLayout;
    everyRadio = named(new QRadioButton(tr("Every"), page), "everyRadio");
    everyRow->addWidget(everyRadio);
    intervalSpin = named(new QSpinBox(page), "intervalSpin");
    // From one minute to one week: 7 × 24 × 60 = 10080 minutes.
    intervalSpin->setRange(1, 10080);
    intervalSpin->setSuffix(tr(" minutes"));
    intervalSpin->setAccessibleName(tr("Minutes between runs"));
    everyRow->addWidget(intervalSpin);
    everyRow->addStretch();
    layout->addLayout(everyRow);

    atTimesRadio = named(new QRadioButton(tr("At set times"), page), "atTimesRadio");
    layout->addWidget(atTimesRadio);

    rulesPanel = named(new QWidget(page), "rulesPanel");
    auto *panelLayout = new QHBoxLayout(rulesPanel);
    // The left margin of 20 indents the rules under their radio button.
    panelLayout->setContentsMargins(20, 2, 0, 0);
    panelLayout->setSpacing(8);
    ruleList = named(new QListWidget(rulesPanel), "ruleList");
    ruleList->setMinimumHeight(96);
    ruleList->setAlternatingRowColors(true);
    ruleList->setAccessibleName(tr("Schedules"));
    panelLayout->addWidget(ruleList, 1);
    auto *ruleButtons = new QVBoxLayout;
    addRuleButton = named(new QPushButton(tr("Add..."), rulesPanel), "addRuleButton");
    editRuleButton = named(new QPushButton(tr("Edit..."), rulesPanel), "editRuleButton");
    removeRuleButton = named(new QPushButton(tr("Remove"), rulesPanel), "removeRuleButton");
    ruleButtons->addWidget(addRuleButton);
    ruleButtons->addWidget(editRuleButton);
    ruleButtons->addWidget(removeRuleButton);
    ruleButtons->addStretch();
    panelLayout->addLayout(ruleButtons);
    layout->addWidget(rulesPanel);

    layout->addWidget(addNote(
        tr("<i>Add more than one schedule to cover different parts of the week from a single job, for "
           "example hourly Monday to Friday plus a twice-daily pull at the weekend. The job runs whenever "
           "any of its schedules is due.</i>"),
        page));

    previewLabel = named(new QLabel(page), "previewLabel");
    setUpPreviewLabel(previewLabel, 58);
    layout->addWidget(previewLabel);
    layout->addStretch();
    return page;
}

QLabel *JobDialog::addNote(const QString &text, QWidget *parent)
{
    auto *note = new QLabel(text, parent);
    note->setWordWrap(true);
    note->setTextFormat(Qt::RichText);
    return note;
}

void JobDialog::connectWidgets()
{
    connect(browseButton, &QToolButton::clicked, this, &JobDialog::onBrowseLocal);
    connect(keyFileButton, &QToolButton::clicked, this, &JobDialog::onBrowseKeyFile);
    connect(browseRemoteButton, &QPushButton::clicked, this, &JobDialog::onBrowseRemote);
    connect(transferCombo, &QComboBox::currentIndexChanged, this, &JobDialog::updateEnabledStates);
    connect(protocolCombo, &QComboBox::currentIndexChanged, this, &JobDialog::onProtocolChosen);
    // toggled fires when the radio is unchecked too, so this one connection also covers a switch
    // to the other radio.
    connect(everyRadio, &QRadioButton::toggled, this, &JobDialog::updateEnabledStates);
    connect(intervalSpin, &QSpinBox::valueChanged, this, &JobDialog::refreshPreview);
    // The spin box signals only values it accepts; its editor also tells of a
    // field that was emptied, and leaving the field may put the last value back
    // without a word from either.
    connect(portSpin->findChild<QLineEdit *>(), &QLineEdit::textChanged, this, &JobDialog::refreshPortError);
    connect(portSpin, &QSpinBox::textChanged, this, &JobDialog::refreshPortError);
    connect(portSpin, &QSpinBox::editingFinished, this, &JobDialog::refreshPortError);
    connect(ruleList, &QListWidget::itemDoubleClicked, this, &JobDialog::editRule);
    // A change of selection enables or disables Edit and Remove.
    connect(ruleList, &QListWidget::currentRowChanged, this, &JobDialog::updateEnabledStates);
    connect(addRuleButton, &QPushButton::clicked, this, &JobDialog::addRule);
    connect(editRuleButton, &QPushButton::clicked, this, &JobDialog::editRule);
    connect(removeRuleButton, &QPushButton::clicked, this, &JobDialog::removeRule);
}

void JobDialog::setPasswordsInKeyring(bool inKeyring)
{
    passwordNote->setText(inKeyring ? tr("<i>Passwords are kept in the desktop's keyring.</i>")
                                    : tr("<i>Passwords are stored obfuscated, not encrypted.</i>"));
}

void JobDialog::showStoredCertificate()
{
    // Read from sourceJob, not from the widgets, so a certificate trusted after a test shows at
    // once. Forgetting only sets a flag here; job() clears the stored value.
    const QString stored = sourceJob.config.certificateTrust.pinnedSha256;
    if (shownProtocol == RemoteProtocol::Sftp) {
        showStoredHostKey(stored);
        return;
    }
    certificateRowLabel->setText(tr("Certificate:"));
    forgetCertificateButton->setToolTip(tr("Forget the stored certificate: the next connection asks again"));
    if (certificateForgotten)
        certificateLabel->setText(tr("Forgotten: the next FTPS connection asks again."));
    else if (stored.isEmpty())
        certificateLabel->setText(tr("None stored: a certificate that the system does not trust is shown to "
                                     "you on the first FTPS connection."));
    else
        certificateLabel->setText(tr("SHA-256 %1").arg(displayedFingerprint(stored)));
    // Forget is offered only when something is stored and not yet forgotten.
    forgetCertificateButton->setEnabled(!stored.isEmpty() && !certificateForgotten);
}

void JobDialog::showStoredHostKey(const QString &stored)
{
    certificateRowLabel->setText(tr("Host key:"));
    forgetCertificateButton->setToolTip(tr("Forget the stored host key: the next connection asks again"));
    if (certificateForgotten)
        certificateLabel->setText(tr("Forgotten: the next SFTP connection asks again."));
    else if (stored.isEmpty())
        certificateLabel->setText(tr("None stored: asked about on the first connection, unless "
                                     "~/.ssh/known_hosts lists it."));
    else
        certificateLabel->setText(openSshFingerprint(stored));
    // Same rule as for a certificate: enabled only while a stored key remains.
    forgetCertificateButton->setEnabled(!stored.isEmpty() && !certificateForgotten);
}

// The port follows the protocol while it is the one the last protocol
// uses: a port the user typed stays.
void JobDialog::onProtocolChosen()
{
    const RemoteProtocol chosen = selectedMode<RemoteProtocol>(protocolCombo);
    // Example: when the port shows the old protocol's default, it becomes the new protocol's
    // default; a port that differs from the old default, such as 2121 typed by the user, is left
    // alone.
    if (portSpin->value() == defaultPort(shownProtocol))
        portSpin->setValue(defaultPort(chosen));
    // Set after the comparison, so the next change compares against this protocol's default.
    shownProtocol = chosen;
    showStoredCertificate();
    showKeyFileState();
}

void JobDialog::showKeyFileState()
{
    const bool sftp = shownProtocol == RemoteProtocol::Sftp;
    // Only SFTP logs in with a key file; the text stays in the disabled field.
    keyFileEdit->setEnabled(sftp);
    keyFileButton->setEnabled(sftp);
    passwordEdit->setToolTip(sftp ? tr("The password, or the passphrase of the key file") : QString());
}

void JobDialog::onBrowseKeyFile()
{
    const QString typed = LocalFolder::withHomeExpanded(keyFileEdit->text().trimmed());
    // Starts in the folder of the typed path, with a leading ~ expanded, or else in ~/.ssh.
    const QString start = typed.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : typed;
    // DontResolveSymlinks keeps the path of a link the user chose instead of where it points.
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Choose the private key file"), start, QString(),
                                                        nullptr, QFileDialog::DontResolveSymlinks);
    if (!chosen.isEmpty())
        keyFileEdit->setText(QDir::toNativeSeparators(chosen));
}

void JobDialog::onForgetCertificate()
{
    certificateForgotten = true;
    showStoredCertificate();
}

// The widgets clamp what does not fit their ranges and the division drops any fraction: a timeout
// of 7500 ms shows as 7 seconds, and one under 5 seconds shows as 5.
void JobDialog::fillFrom(const MirrorJob &job)
{
    const MirrorConfig &config = job.config;
    nameEdit->setText(job.name);
    enabledCheck->setChecked(job.enabled);
    hostEdit->setText(config.host);
    portSpin->setValue(config.port);
    userEdit->setText(config.user);
    passwordEdit->setText(config.password);
    keyFileEdit->setText(config.keyFile);
    selectMode(protocolCombo, config.protocol);
    shownProtocol = config.protocol;
    showStoredCertificate();
    showKeyFileState();
    timeoutSpin->setValue(config.timeoutMs / 1000);
    limitSpin->setValue(config.limitKBps);
    parallelSpin->setValue(config.parallelDownloads);
    remoteDirEdit->setText(config.remoteDir);
    // Shown with the platform's separators; job() turns them back into forward slashes.
    localDirEdit->setText(QDir::toNativeSeparators(config.localDir));
    // Joined with "; ", which excludePatterns splits again.
    excludesEdit->setText(config.excludes.join(QStringLiteral("; ")));
    recursiveCheck->setChecked(config.recursive);
    selectMode(transferCombo, config.syncMode);
    selectMode(compareCombo, config.compareBy);
    pruneCheck->setChecked(config.deleteExtraneous);
    // Any mode other than Interval means set times, as everywhere else.
    atTimesRadio->setChecked(job.scheduleMode != ScheduleMode::Interval);
    everyRadio->setChecked(job.scheduleMode == ScheduleMode::Interval);
    intervalSpin->setValue(job.intervalMins);
}

MirrorJob JobDialog::job() const
{
    // A copy of the source job, so everything the dialog does not show, such as the stored
    // fingerprint, goes back unchanged unless cleared below.
    MirrorJob job = sourceJob;
    job.name = nameEdit->text().trimmed();
    job.enabled = enabledCheck->isChecked();

    MirrorConfig &config = job.config;
    config.host = hostEdit->text().trimmed();
    // Out of range is no port, as when a stored port cannot be read.
    config.port = portIsValid() ? quint16(portSpin->value()) : 0;
    config.user = userEdit->text();
    config.password = passwordEdit->text();
    config.protocol = selectedMode<RemoteProtocol>(protocolCombo);
    // The key stays with the job when another protocol is chosen for a while.
    const QString keyFile = LocalFolder::withHomeExpanded(keyFileEdit->text().trimmed());
    // A relative key path is made absolute from the current folder; an empty field stores no key
    // file.
    config.keyFile = keyFile.isEmpty() ? QString() : QFileInfo(keyFile).absoluteFilePath();
    // Another server, or another protocol, has another certificate or key.
    if (certificateForgotten || config.host != sourceJob.config.host || config.port != sourceJob.config.port
        || usesTls(config.protocol) != usesTls(sourceJob.config.protocol)
        || (config.protocol == RemoteProtocol::Sftp) != (sourceJob.config.protocol == RemoteProtocol::Sftp))
        config.certificateTrust.pinnedSha256.clear();
    config.timeoutMs = timeoutSpin->value() * 1000;
    config.limitKBps = limitSpin->value();
    config.parallelDownloads = parallelSpin->value();
    config.remoteDir = remoteDirEdit->text().trimmed();
    // An empty remote folder means the server's root.
    if (config.remoteDir.isEmpty())
        config.remoteDir = QStringLiteral("/");
    // "~/mirror" means the home folder, as in a shell.
    config.localDir = LocalFolder::withHomeExpanded(QDir::fromNativeSeparators(localDirEdit->text().trimmed()));
    config.recursive = recursiveCheck->isChecked();
    config.excludes = excludePatterns(excludesEdit->text());
    config.syncMode = selectedMode<SyncMode>(transferCombo);
    config.compareBy = selectedMode<CompareBy>(compareCombo);
    config.deleteExtraneous = pruneCheck->isChecked();

    job.scheduleMode = chosenScheduleMode();
    job.intervalMins = intervalSpin->value();
    // Never stored without a rule: an empty list is saved as the default rule.
    job.rules = rules.isEmpty() ? QList<ScheduleRule>{defaultRule()} : rules;
    return job;
}

void JobDialog::setClock(PreviewClock newClock)
{
    // The clock drives the preview and is handed to every rule dialog; the preview is redrawn at
    // once for the new time.
    clock = std::move(newClock);
    refreshPreview();
}

void JobDialog::updateEnabledStates()
{
    intervalSpin->setEnabled(everyRadio->isChecked());
    rulesPanel->setEnabled(atTimesRadio->isChecked());

    const bool hasCurrentRow = ruleList->currentRow() >= 0;
    editRuleButton->setEnabled(hasCurrentRow);
    // Remove is off while only one rule is left, as removeRule also requires.
    removeRuleButton->setEnabled(hasCurrentRow && rules.size() > 1);

    // The radios may have changed the schedule mode, which the preview shows.
    refreshPreview();

    const SyncMode transfer = selectedMode<SyncMode>(transferCombo);
    // The comparison only decides anything for "New and changed files", so it is disabled for the
    // other modes.
    compareCombo->setEnabled(transfer == SyncMode::NewAndChanged);
    if (transfer == SyncMode::NewOnly) {
        transferHelp->setText(
            tr("<i>Files already present locally are never touched, even if the server copy "
               "changed. Useful for archives you edit locally.</i>"));
    } else if (transfer == SyncMode::FullSync) {
        transferHelp->setText(
            tr("<i>Every remote file is downloaded again on every run, regardless of local "
               "state. Slow and bandwidth hungry; use it to repair a local copy you no longer "
               "trust.</i>"));
    } else {
        transferHelp->setText(tr("<i>Downloads files that are missing locally or that differ from the server "
                                 "copy. This is the normal choice.</i>"));
    }
}

void JobDialog::refreshRuleList()
{
    // Read before clear() drops the selection. Example: with three rules and the last removed, row
    // 2 no longer exists and the first row is selected.
    const int previousRow = ruleList->currentRow();
    ruleList->clear();
    for (const ScheduleRule &rule : std::as_const(rules)) {
        auto *item = new QListWidgetItem(ruleSummary(rule), ruleList);
        // A usable rule gets its runs per week as tooltip; an unusable one is drawn in red.
        if (rule.isUsable())
            item->setToolTip(runsPerWeekText(rule));
        else
            item->setForeground(kUnusableRuleColor);
    }
    if (previousRow >= 0 && previousRow < ruleList->count())
        ruleList->setCurrentRow(previousRow);
    else if (ruleList->count() > 0)
        ruleList->setCurrentRow(0);
    refreshPreview();
}

ScheduleMode JobDialog::chosenScheduleMode() const
{
    // Only two modes come out of the dialog, so any other stored mode is saved as AtSetTimes.
    return everyRadio->isChecked() ? ScheduleMode::Interval : ScheduleMode::AtSetTimes;
}

MirrorJob JobDialog::previewJob() const
{
    // Only the schedule comes from the widgets; the rest is the source job, which is all
    // upcomingRuns and the summaries need.
    MirrorJob job = sourceJob;
    job.scheduleMode = chosenScheduleMode();
    job.intervalMins = intervalSpin->value();
    job.rules = rules;
    return job;
}

// For set times these are the next slots. An interval job that has never run
// is due at once, and asking again from that instant gives the same instant;
// instead of repeating it, the later entries show where the runs would fall
// if each one took no time, that is one interval apart.
QList<QDateTime> JobDialog::previewRuns(const MirrorJob &job) const
{
    // The preview counts as if the job had never run.
    if (job.scheduleMode != ScheduleMode::Interval)
        return upcomingRuns(job, QDateTime(), clock(), kRunsPreviewed);

    // Example: an interval of 30 minutes at 10:00 gives 10:00 first, then 10:30, 11:00 and 11:30,
    // each asked for from the run before. The loop stops at once when there is no first run.
    QList<QDateTime> runs = upcomingRuns(job, QDateTime(), clock(), 1);
    while (!runs.isEmpty() && runs.size() < kRunsPreviewed)
        runs.append(nextRunTime(job, runs.last(), runs.last()));
    return runs;
}

void JobDialog::refreshPreview()
{
    // Slots can reach this before the Schedule tab has made the label.
    if (!previewLabel)
        return;

    const MirrorJob job = previewJob();
    if (!hasUsableSchedule(job)) {
        previewLabel->setText(tr("<b>Nothing selected.</b> Add a schedule, or this job will never run."));
        return;
    }
    previewLabel->setText(
        QStringLiteral("<b>%1</b><br>%2").arg(scheduleSummary(job), scheduleDescription(job))
        + nextRunsLine(previewRuns(job)));
}

void JobDialog::addRule()
{
    // Propose the weekdays that no rule covers yet, so a second rule
    // naturally fills the gap (the weekend beside a Monday-to-Friday rule).
    quint8 covered = 0;
    for (const ScheduleRule &existing : std::as_const(rules))
        covered |= existing.days;
    const quint8 uncovered = ~covered & ScheduleRule::kAllDays;

    ScheduleRule rule = defaultRule();
    rule.days = uncovered != 0 ? uncovered : ScheduleRule::kAllDays;
    if (!runRuleDialog(rule))
        return;
    // The placeholder is replaced, not added to, and never comes back for this dialog.
    if (placeholderRule)
        rules.clear();
    placeholderRule = false;
    rules.append(rule);
    refreshRuleList();
    // Selects the new rule, which is always the last.
    ruleList->setCurrentRow(ruleList->count() - 1);
}

void JobDialog::editRule()
{
    const int row = ruleList->currentRow();
    if (row < 0 || row >= rules.size())
        return;
    ScheduleRule rule = rules.at(row);
    if (!runRuleDialog(rule))
        return;
    // An edited placeholder is the user's own rule from now on, so a later Add keeps it.
    placeholderRule = false;
    rules[row] = rule;
    refreshRuleList();
}

void JobDialog::removeRule()
{
    const int row = ruleList->currentRow();
    if (row < 0 || row >= rules.size())
        return;
    if (rules.size() == 1) {
        QMessageBox::information(
            this, windowTitle(),
            tr("A job needs at least one schedule. Edit this one, or switch to 'Every N minutes'."));
        return;
    }
    rules.removeAt(row);
    refreshRuleList();
}

// Opens the rule dialog on `rule`; true, with `rule` replaced, when accepted.
bool JobDialog::runRuleDialog(ScheduleRule &rule)
{
    ScheduleRuleDialog dialog(rule, this);
    dialog.setClock(clock);
    // rule is changed only when the dialog is accepted; Cancel leaves it as it was.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    rule = dialog.rule();
    return true;
}

void JobDialog::onBrowseLocal()
{
    const QString typed = LocalFolder::withHomeExpanded(localDirEdit->text().trimmed());
    const QString start = typed.isEmpty() ? QDir::homePath() : typed;
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose the local folder"), start,
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        localDirEdit->setText(QDir::toNativeSeparators(chosen));
}

void JobDialog::onBrowseRemote()
{
    const MirrorConfig config = job().config;
    if (config.host.isEmpty() || !portIsValid()) {
        // Both arms must have the same type, hence the cast: one is a line edit, the other a spin
        // box.
        refuse(config.host.isEmpty() ? static_cast<QWidget *>(hostEdit) : portSpin,
               tr("Enter the server's host and port on the Server tab first."));
        return;
    }
    RemoteFolderDialog dialog(config, config.remoteDir, this);
    // A dialog accepted with nothing chosen leaves the field as it is.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFolder().isEmpty())
        remoteDirEdit->setText(dialog.selectedFolder());
}

void JobDialog::onTest()
{
    // While a test runs, the same button cancels it; onTestFinished then sets it back.
    if (testing) {
        tester->cancel();
        return;
    }
    const MirrorConfig config = job().config;
    if (config.host.isEmpty() || !portIsValid()) {
        showTestResult(tr("Enter the server's host and a valid port first."), true);
        return;
    }
    // Made once, on the first test, and reused; the dialog owns it.
    if (!tester) {
        tester = new RemoteBrowser(this);
        connect(tester, &RemoteBrowser::testFinished, this, &JobDialog::onTestFinished);
    }
    testing = true;
    testConnectionButton->setText(tr("Cancel"));
    showTestResult(tr("Testing %1 ...").arg(serverLabel(config)), false);
    tester->test(config);
}

void JobDialog::onTestFinished(const TestOutcome &outcome)
{
    testing = false;
    testConnectionButton->setText(tr("&Test"));
    showTestResult(outcome.message(), !outcome.ok());
    // Only a certificate or key that nobody vouches for leads to a question; every other outcome
    // is just shown.
    if (outcome.stage != TestOutcome::Stage::CertificateUndecided)
        return;
    // A job not yet named is called by its host in the question.
    const QString name = nameEdit->text().trimmed().isEmpty() ? hostEdit->text().trimmed() : nameEdit->text().trimmed();
    CertificateDialog dialog(name, outcome.certificate, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Stored for the server tested: another host or port drops it again (see job()).
    const MirrorJob tested = job();
    // Host and port are copied from the tested values so that job() finds no change of server and
    // keeps the new fingerprint. Example: with host A stored and host B typed, the fingerprint of
    // B would otherwise be dropped at once because B differs from A.
    sourceJob.config.host = tested.config.host;
    sourceJob.config.port = tested.config.port;
    sourceJob.config.certificateTrust.pinnedSha256 = outcome.certificate.sha256;
    certificateForgotten = false;
    showStoredCertificate();
    // Tests again, now with the trusted fingerprint, which job() passes on.
    onTest();
}

void JobDialog::showTestResult(const QString &text, bool failed)
{
    // Red for a failure; the empty style sheet puts the default colour back.
    testResultLabel->setStyleSheet(failed ? QStringLiteral("QLabel { color:#c03020; }") : QString());
    testResultLabel->setText(text);
    fitTestResult();
}

void JobDialog::fitTestResult()
{
    // The window does not grow for a wrapped text by itself: the label asks
    // for the height its lines take at its width.
    const int height = testResultLabel->heightForWidth(std::max(1, testResultLabel->width()));
    if (height == testResultLabel->minimumHeight())
        return;
    testResultLabel->setMinimumHeight(height);
    // Now, so that the dialog grows with its tab rather than cut the label.
    for (QWidget *widget = testResultLabel; widget; widget = widget->parentWidget())
        widget->updateGeometry();
    if (layout())
        layout()->activate();
    // Example: a label 40 pixels high that needs 60 makes a visible dialog 20 pixels taller; it
    // never shrinks it.
    if (isVisible() && height > testResultLabel->height())
        resize(width(), this->height() + height - testResultLabel->height());
}

void JobDialog::accept()
{
    // Checks run in the order of the fields: name, host, port, local folder, schedule, then other
    // jobs' folders. The first failure shows its message, goes to its field and keeps the dialog
    // open.
    if (nameEdit->text().trimmed().isEmpty()) {
        refuse(nameEdit, tr("Give the job a name so you can tell it apart from the others."));
        return;
    }
    // The run's own rules, asked in the order of the tabs and said in the
    // dialog's words. A password the keyring could not give is not among
    // them: the job can be saved, and a new password typed later.
    const MirrorJob edited = job();
    const QList<JobProblem> problems = jobProblems(edited);
    if (problems.contains(JobProblem::NoHost)) {
        refuse(hostEdit, tr("Enter the FTP host on the Server tab."));
        return;
    }
    if (problems.contains(JobProblem::NoPort)) {
        refuse(portSpin, tr("Enter a port from %1 to %2 on the Server tab (FTP usually uses 21).")
                             .arg(kMinPort)
                             .arg(kMaxPort));
        return;
    }
    const QString localFolder = edited.config.localDir;
    if (problems.contains(JobProblem::NoLocalFolder)) {
        refuse(localDirEdit, tr("Choose a local folder on the Folders tab."));
        return;
    }
    // A relative folder gets the "not a full path" message; any other folder is checked on disk by
    // LocalFolder::check, and an empty text means it passed.
    const QString folderProblem =
        problems.contains(JobProblem::RelativeLocalFolder)
            ? localFolderProblemText({LocalFolder::Problem::NotFullPath, localFolder})
            : localFolderProblemText(LocalFolder::check(localFolder));
    if (!folderProblem.isEmpty()) {
        refuse(localDirEdit, folderProblem);
        return;
    }
    if (!acceptSchedule())
        return;
    // Here the user already answered the warning, so the dialog only goes back to the field,
    // without a second message.
    if (!confirmSharedLocalFolder(localFolder)) {
        goToField(localDirEdit);
        return;
    }
    QDialog::accept();
}

bool JobDialog::acceptSchedule()
{
    // A usable schedule passes at once; only otherwise is a rule looked for to point at.
    if (hasUsableSchedule(previewJob()))
        return true;
    // Point at the first rule that needs fixing.
    for (int row = 0; row < rules.size(); ++row) {
        if (!rules.at(row).isUsable()) {
            ruleList->setCurrentRow(row);
            break;
        }
    }
    refuse(ruleList, tr("Add at least one usable schedule on the Schedule tab, or switch the job to "
                        "'Every N minutes'."));
    return false;
}

void JobDialog::reject()
{
    // Keep editing is both the default and the escape button, so Enter, Escape and closing the box
    // all stay in the dialog; only Discard leaves.
    if (isEdited()) {
        QMessageBox box(QMessageBox::Question, windowTitle(), tr("Discard the changes to this job?"),
                        QMessageBox::NoButton, this);
        QPushButton *discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
        QPushButton *keep = box.addButton(tr("Keep editing"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() != discard)
            return;
    }
    QDialog::reject();
}

void JobDialog::setOtherLocalFolders(const QList<OtherFolder> &folders)
{
    otherLocalFolders = folders;
}

bool JobDialog::portIsValid() const
{
    // An emptied field still holds its last value; what counts is what shows.
    bool ok = false;
    // Reads the text shown, without the suffix: an emptied field fails toInt, and 70000, which the
    // box accepts up to 99999, is out of range.
    const int port = portSpin->cleanText().toInt(&ok);
    return ok && port >= kMinPort && port <= kMaxPort;
}

void JobDialog::refreshPortError()
{
    const QString typed = portSpin->cleanText();
    if (portIsValid())
        portError->clear();
    else if (typed.isEmpty())
        portError->setText(tr("Enter a port from %1 to %2.").arg(kMinPort).arg(kMaxPort));
    else
        portError->setText(tr("%1 is not a port: use %2 to %3.").arg(typed).arg(kMinPort).arg(kMaxPort));
    // The row is hidden while there is no error, so it leaves no gap under the port.
    serverForm->setRowVisible(portError, !portError->text().isEmpty());
}

// What keeps a run from writing into the folder, or an empty text when
// nothing does.
QString JobDialog::localFolderProblemText(const LocalFolder::Check &check)
{
    const QString where = QDir::toNativeSeparators(check.where);
    switch (check.problem) {
    case LocalFolder::Problem::None:
        break;
    case LocalFolder::Problem::NotFullPath:
        return tr("The local folder '%1' is not a full path. Enter a full path such as %2 on the Folders "
                  "tab.")
            .arg(where, QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/mirror")));
    case LocalFolder::Problem::SystemArea:
        return tr("The local folder cannot be under %1: it holds the system's live state, not files. Choose "
                  "another local folder on the Folders tab.")
            .arg(check.where);
    case LocalFolder::Problem::FileInTheWay:
        return tr("The local folder cannot be created: %1 is a file, not a folder. Choose another local "
                  "folder on the Folders tab.")
            .arg(where);
    case LocalFolder::Problem::NotWritable:
        return tr("The local folder %1 is not writable for you. Choose another local folder on the "
                  "Folders tab.")
            .arg(where);
    case LocalFolder::Problem::CannotBeCreated:
        return tr("The local folder cannot be created: %1 is not writable for you. Choose another local "
                  "folder on the Folders tab.")
            .arg(where);
    }
    return QString();
}

// Two jobs writing into the same files download over and prune each other's
// files; that can be meant (a second job for part of a tree), so the user may
// go on.
bool JobDialog::confirmSharedLocalFolder(const QString &folder)
{
    // Both sides are resolved before comparing. Other jobs with an empty or relative folder are
    // skipped, and the first job that is the same, inside or around decides the message.
    const QString mine = LocalFolder::resolved(folder);
    QString text;
    for (const OtherFolder &other : std::as_const(otherLocalFolders)) {
        if (other.folder.trimmed().isEmpty() || QDir::isRelativePath(other.folder))
            continue;
        const QString theirs = LocalFolder::resolved(other.folder);
        const QString shown = QDir::toNativeSeparators(other.folder);
        if (mine == theirs)
            text = tr("The local folder is the same as the one of '%1' (%2).").arg(other.jobName, shown);
        else if (LocalFolder::isInside(mine, theirs))
            text = tr("The local folder is inside the one of '%1' (%2).").arg(other.jobName, shown);
        else if (LocalFolder::isInside(theirs, mine))
            text = tr("The local folder holds the one of '%1' (%2).").arg(other.jobName, shown);
        if (!text.isEmpty())
            break;
    }
    if (text.isEmpty())
        return true;

    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    text + QLatin1Char(' ')
                        + tr("The two jobs may overwrite, or with pruning delete, each other's files."),
                    QMessageBox::NoButton, this);
    QPushButton *saveAnyway = box.addButton(tr("Save anyway"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Cancel is the default, so Enter does not save.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == saveAnyway;
}

void JobDialog::refuse(QWidget *field, const QString &text)
{
    warn(text);
    goToField(field);
}

void JobDialog::goToField(QWidget *field)
{
    // The tab holding the field is brought forward before the focus is set, since a widget on a
    // hidden tab cannot take it.
    for (int index = 0; index < tabs->count(); ++index) {
        if (tabs->widget(index)->isAncestorOf(field))
            tabs->setCurrentIndex(index);
    }
    field->setFocus(Qt::OtherFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        spin->selectAll();
}

QVariantList JobDialog::fieldValues() const
{
    // The order of values must stay the same from call to call, since isEdited compares the lists
    // item by item.
    QVariantList values;
    for (const QLineEdit *edit :
         {nameEdit, hostEdit, userEdit, passwordEdit, keyFileEdit, remoteDirEdit, localDirEdit, excludesEdit})
        values.append(edit->text());
    const QList<const QAbstractButton *> buttons = {enabledCheck, recursiveCheck, pruneCheck,
                                                    everyRadio};
    for (const QAbstractButton *button : buttons)
        values.append(button->isChecked());
    // The text rather than the value: an emptied or out-of-range port is a change.
    for (const QSpinBox *spin : {portSpin, timeoutSpin, limitSpin, parallelSpin, intervalSpin})
        values.append(spin->text());
    // Combo boxes count by index, so choosing another item is a change whatever its data.
    values.append(protocolCombo->currentIndex());
    values.append(transferCombo->currentIndex());
    values.append(compareCombo->currentIndex());
    // Forgetting the stored certificate or key is a change too, though no field shows it.
    values.append(certificateForgotten);
    return values;
}

bool JobDialog::isEdited() const
{
    // The rules are compared by value, so editing a rule back to what it was is no change.
    return fieldValues() != valuesWhenOpened || rules != rulesWhenOpened;
}

JobDialog::~JobDialog()
{
    // QDialog's destructor hides the dialog, which moves the focus out of a
    // field: the field's signals and events must not reach the part of this
    // object that is already gone.
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        widget->removeEventFilter(this);
        disconnect(widget, nullptr, this, nullptr);
    }
}

void JobDialog::guardInputWidgets()
{
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Strong focus keeps the wheel from giving these boxes the focus, so the filter below can
        // pass wheel events on while they are unfocused.
        if (qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
            widget->setFocusPolicy(Qt::StrongFocus);
        // The filter goes on every child that exists now, including the test result label whose
        // resizes it follows.
        widget->installEventFilter(this);
    }
}

bool JobDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QDialog::eventFilter(watched, event);
    // Not consumed: the label still gets its resize.
    if (widget == testResultLabel && event->type() == QEvent::Resize)
        fitTestResult();

    if (event->type() == QEvent::Wheel
        && (qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
        && !widget->hasFocus()) {
        // Left to the page under it, so scrolling past the field leaves it alone.
        event->ignore();
        return true;
    }

    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool pageKey = key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp;
        // The keypad flag is masked out so the keypad's PageUp and PageDown work too. Accepting
        // ShortcutOverride keeps the key from being taken as a shortcut and lets its KeyPress
        // arrive here.
        if (pageKey && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            // Combo boxes and spin boxes would take these keys for themselves.
            if (event->type() == QEvent::KeyPress) {
                const int step = key->key() == Qt::Key_PageDown ? 1 : -1;
                // Wraps around both ways. Example: four tabs, on the first, with PageUp gives (0 -
                // 1 + 4) % 4 = 3, the last tab.
                tabs->setCurrentIndex((tabs->currentIndex() + step + tabs->count()) % tabs->count());
            }
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void JobDialog::warn(const QString &text)
{
    // The warning box has the dialog's own title.
    QMessageBox::warning(this, windowTitle(), text);
}
