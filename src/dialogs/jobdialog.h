#pragma once

#include "dialogs/schedulepreview.h"
#include "model/mirrorjob.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

// Creates or edits one job: name, server, folders, what to transfer and the
// schedule, with a live preview of the next runs. Works on its own copy; the
// caller runs exec() and takes job() after an accepted result. Making the name
// unique and storing the job are the caller's business.
class JobDialog : public QDialog
{
    Q_OBJECT

public:
    explicit JobDialog(const MirrorJob &job, QWidget *parent = nullptr);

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

    // Refuses, with a warning, a job without a name, a host, a local folder
    // or a usable schedule.
    void accept() override;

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
    void onForgetCertificate();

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

    MirrorJob sourceJob;
    QList<ScheduleRule> rules;
    PreviewClock clock = systemClock();

    QLineEdit *nameEdit = nullptr;
    QCheckBox *enabledCheck = nullptr;
    QLineEdit *hostEdit = nullptr;
    QSpinBox *portSpin = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLabel *passwordNote = nullptr;
    QCheckBox *tlsCheck = nullptr;
    QLabel *certificateLabel = nullptr;
    QPushButton *forgetCertificateButton = nullptr;
    bool certificateForgotten = false;
    QSpinBox *timeoutSpin = nullptr;
    QSpinBox *limitSpin = nullptr;
    QSpinBox *parallelSpin = nullptr;
    QLineEdit *remoteDirEdit = nullptr;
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
