#pragma once

#include "dialogs/schedulepreview.h"
#include "model/localfolder.h"
#include "model/mirrorjob.h"
#include "model/testoutcome.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QVariantList>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class RemoteBrowser;

// Creates or edits one job: name, server, folders, what to transfer and the
// schedule, with a live preview of the next runs. Works on its own copy; the
// caller runs exec() and takes job() after an accepted result. Making the name
// unique and storing the job are the caller's business.
class JobDialog : public QDialog
{
    Q_OBJECT

public:
    explicit JobDialog(const MirrorJob &job, QWidget *parent = nullptr);
    ~JobDialog() override;

    // The edited job; fields the dialog does not show come from the job it
    // was opened with. The stored certificate is dropped when the user forgot
    // it or gave another host or port.
    MirrorJob job() const;

    // Replaces the clock the preview lists upcoming runs from (also used by
    // the rule dialogs opened from here), and refreshes the preview.
    void setClock(PreviewClock clock);

    // Whether the note under the password says it goes to the desktop's
    // keyring, or (the default) that it is stored obfuscated, not encrypted.
    void setPasswordsInKeyring(bool inKeyring);

    // Another job's name and local folder.
    struct OtherFolder
    {
        QString jobName;
        QString folder;
    };
    // The local folders of the other jobs (not the one edited here). A local
    // folder that is one of them, lies inside one or holds one is only
    // accepted after the user confirms it, told which job it shares with.
    void setOtherLocalFolders(const QList<OtherFolder> &folders);

    // The Server tab's connection test and its answer, and the button that
    // opens the remote folder chooser.
    QPushButton *testButton() const { return testConnectionButton; }
    QLabel *testResult() const { return testResultLabel; }
    QPushButton *remoteBrowseButton() const { return browseRemoteButton; }

    // Refuses, with a warning naming the field, a job without a name or a
    // host, with a port out of range, without a usable local folder or
    // without a usable schedule; the user is then taken to the field.
    void accept() override;

    // Asks before throwing away changes; an unchanged dialog closes at once.
    void reject() override;

protected:
    // Keeps the mouse wheel from changing a list or number the user has not
    // clicked into, and lets Ctrl+PgUp/PgDown switch tabs from any field.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The Preview button: a dry run of the values as the dialog shows them,
    // which only the caller, holding the run engine, can start.
    void previewRequested(MirrorJob job);

private slots:
    void onBrowseLocal();
    void updateEnabledStates();

private:
    QWidget *buildServerTab();
    QWidget *buildFoldersTab();
    QWidget *buildSyncTab();
    QWidget *buildScheduleTab();
    QLabel *addNote(const QString &text, QWidget *parent);
    void connectWidgets();
    void fillFrom(const MirrorJob &job);
    void showStoredCertificate();
    void showStoredHostKey(const QString &stored);
    void showKeyFileState();
    void onBrowseKeyFile();
    void onForgetCertificate();
    void onProtocolChosen();
    void onBrowseRemote();
    void onTest();
    void onTestFinished(const TestOutcome &outcome);
    void showTestResult(const QString &text, bool failed);
    void fitTestResult();

    // The job with the schedule as the widgets show it, as if it had never run.
    MirrorJob previewJob() const;
    ScheduleMode chosenScheduleMode() const;
    QList<QDateTime> previewRuns(const MirrorJob &job) const;
    void refreshRuleList();
    void refreshPreview();
    void addRule();
    void editRule();
    void removeRule();
    bool runRuleDialog(ScheduleRule &rule);
    void warn(const QString &text);
    // Shows the warning, then brings the user to the field with its text selected.
    void refuse(QWidget *field, const QString &text);
    void goToField(QWidget *field);
    bool portIsValid() const;
    void refreshPortError();
    static QString localFolderProblemText(const LocalFolder::Check &check);
    bool acceptSchedule();
    bool confirmSharedLocalFolder(const QString &folder);
    // Every value the user can change, to tell an edited dialog from an untouched one.
    QVariantList fieldValues() const;
    bool isEdited() const;
    void guardInputWidgets();

    MirrorJob sourceJob;
    QList<ScheduleRule> rules;
    bool placeholderRule = false; // rules holds only the default rule, shown for a job without rules
    PreviewClock clock = systemClock();
    QList<OtherFolder> otherLocalFolders;
    QVariantList valuesWhenOpened;
    QList<ScheduleRule> rulesWhenOpened;

    QTabWidget *tabs = nullptr;

    QLineEdit *nameEdit = nullptr;
    QCheckBox *enabledCheck = nullptr;
    QLineEdit *hostEdit = nullptr;
    QFormLayout *serverForm = nullptr;
    QSpinBox *portSpin = nullptr;
    QLabel *portError = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLabel *passwordNote = nullptr;
    QLineEdit *keyFileEdit = nullptr;
    QToolButton *keyFileButton = nullptr;
    QLabel *certificateRowLabel = nullptr;
    QComboBox *protocolCombo = nullptr;
    RemoteProtocol shownProtocol = RemoteProtocol::Ftp; // what the port field followed last
    QLabel *certificateLabel = nullptr;
    QPushButton *forgetCertificateButton = nullptr;
    bool certificateForgotten = false;
    QPushButton *testConnectionButton = nullptr;
    QLabel *testResultLabel = nullptr;
    RemoteBrowser *tester = nullptr; // made on the first test
    bool testing = false;
    QSpinBox *timeoutSpin = nullptr;
    QSpinBox *limitSpin = nullptr;
    QSpinBox *parallelSpin = nullptr;
    QLineEdit *remoteDirEdit = nullptr;
    QPushButton *browseRemoteButton = nullptr;
    QLineEdit *localDirEdit = nullptr;
    QToolButton *browseButton = nullptr;
    QLineEdit *excludesEdit = nullptr;
    QCheckBox *recursiveCheck = nullptr;
    QComboBox *transferCombo = nullptr;
    QComboBox *compareCombo = nullptr;
    QLabel *transferHelp = nullptr;
    QCheckBox *pruneCheck = nullptr;
    QRadioButton *everyRadio = nullptr;
    QSpinBox *intervalSpin = nullptr;
    QRadioButton *atTimesRadio = nullptr;
    QWidget *rulesPanel = nullptr;
    QListWidget *ruleList = nullptr;
    QPushButton *addRuleButton = nullptr;
    QPushButton *editRuleButton = nullptr;
    QPushButton *removeRuleButton = nullptr;
    QLabel *previewLabel = nullptr;
};
