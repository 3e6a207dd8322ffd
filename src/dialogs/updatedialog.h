#pragma once

#include "update/updateinfo.h"

#include <QDialog>
#include <QString>

// Announces a newer version and asks what to do about it. The caller runs it
// with exec() and then reads choice(); the exec() result carries no meaning.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    enum Choice {
        RemindLater = 0, // also when the dialog is closed any other way
        SkipVersion = 1,
        Download = 2,
    };

    UpdateDialog(const UpdateInfo &info, const QString &currentVersion, QWidget *parent = nullptr);

    int choice() const { return userChoice; }

private:
    QLayout *buildHeader(const UpdateInfo &info, const QString &currentVersion);
    QLayout *buildButtonRow(const UpdateInfo &info);

    int userChoice = RemindLater;
};
