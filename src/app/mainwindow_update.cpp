// Update checks (automatic at start-up, and on demand) and the About box.

#include "app/mainwindow.h"

#include "dialogs/aboutdialog.h"
#include "dialogs/updatedialog.h"
#include "update/updatechecker.h"
#include "update/updatepolicy.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

void MainWindow::setupUpdateChecker()
{
    updateChecker = new UpdateChecker(this);
    connect(updateChecker, &UpdateChecker::finished, this, &MainWindow::onUpdateFound);
    connect(updateChecker, &UpdateChecker::failed, this, &MainWindow::onUpdateFailed);

    if (!settings.checkForUpdates
        || !isAutomaticUpdateCheckDue(settings.lastUpdateCheck, QDateTime::currentDateTime()))
        return;
    // The automatic check runs only when enabled and due, and then only after a delay. By then a
    // manual check may have started, so busyness is tested inside the timer, not before scheduling
    // it.
    QTimer::singleShot(kAutomaticUpdateCheckDelayMs, this, [this] {
        if (!updateChecker->isBusy())
            updateChecker->check(updateUrl(), false);
    });
}

QUrl MainWindow::updateUrl() const
{
    return updateUrlFromEndpoint(settings.updateEndpoint);
}

void MainWindow::onCheckForUpdates()
{
    if (updateChecker->isBusy()) {
        appendLog(tr("An update check is already running."), LogLevel::Warning);
        return;
    }
    appendLog(tr("Checking for updates..."), LogLevel::Info);
    updateChecker->check(updateUrl(), true);
}

void MainWindow::onUpdateFound(UpdateInfo info, bool manual)
{
    // Recorded on success and failure alike (see onUpdateFailed). It is stored before the verdict,
    // so a skipped or current version counts as a completed check too.
    recordCompletedUpdateCheck(settings, QDateTime::currentDateTime());
    const QString current = QApplication::applicationVersion();

    switch (updateVerdict(info, current, settings.skippedVersion, manual)) {
    case UpdateVerdict::Skipped:
        // A skipped version is mentioned only in the protocol chatter and opens no dialog.
        appendLog(tr("Version %1 is available but was skipped.").arg(info.latestVersion), LogLevel::Protocol);
        return;
    case UpdateVerdict::UpToDate:
        appendLog(tr("Up to date (running %1, latest %2).").arg(current, info.latestVersion), LogLevel::Info);
        if (manual) {
            QMessageBox::information(this, QApplication::applicationName(),
                                     tr("You are running the latest version (%1).").arg(current));
        }
        return;
    case UpdateVerdict::Offer:
        break;
    }

    // A critical update is logged as a warning, so it stands out in the log before the dialog
    // opens.
    appendLog(tr("Version %1 is available.").arg(info.latestVersion), info.critical ? LogLevel::Warning : LogLevel::Info);
    UpdateDialog dialog(info, current, this);
    // The dialog is modal; its choice is read only after exec returns.
    dialog.exec();
    switch (dialog.choice()) {
    case UpdateDialog::SkipVersion:
        // Saved at once, so the skip holds at the next start. updateVerdict then compares later
        // answers against settings.skippedVersion.
        settings.skippedVersion = info.latestVersion;
        saveSettings();
        appendLog(tr("Version %1 will be skipped.").arg(info.latestVersion), LogLevel::Info);
        break;
    case UpdateDialog::Download:
        appendLog(tr("Opened the download page for %1.").arg(info.latestVersion), LogLevel::Info);
        break;
    // Closing the dialog without a choice changes no setting.
    default:
        break;
    }
}

void MainWindow::onUpdateFailed(QString reason, bool manual)
{
    recordCompletedUpdateCheck(settings, QDateTime::currentDateTime());
    appendLog(tr("Update check failed: %1").arg(reason), manual ? LogLevel::Error : LogLevel::Protocol);
    if (manual) {
        QMessageBox::warning(this, QApplication::applicationName(),
                             tr("Could not check for updates.\n\n%1").arg(reason));
    }
}

void MainWindow::onUpdateEndpoint()
{
    bool accepted = false;
    const QString answer = QInputDialog::getText(
        this, tr("Update endpoint"),
        tr("Where %1 checks for updates.\nLeave blank to restore the default.").arg(QApplication::applicationName()),
        QLineEdit::Normal, proposedEndpointText(settings.updateEndpoint), &accepted);
    // Cancel leaves the stored endpoint untouched.
    if (!accepted)
        return;
    settings.updateEndpoint = endpointSettingFromAnswer(answer);
    saveSettings();
    // Logs the URL derived from the stored setting, not the typed answer. A blank answer therefore
    // shows the default it restored.
    appendLog(tr("Update endpoint set to %1.").arg(updateUrl().toString()), LogLevel::Info);
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}
