#pragma once

#include "model/mirrorconfig.h"

#include <QDialog>
#include <QHash>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class RemoteBrowser;

// Lets the user pick a folder on a job's server: a tree of its folders that
// are listed when a folder is opened, starting at "/" and opened down to the
// folder the job names when the server has it. Cancel also ends a listing in
// progress.
class RemoteFolderDialog : public QDialog
{
    Q_OBJECT

public:
    RemoteFolderDialog(const MirrorConfig &config, const QString &currentFolder, QWidget *parent = nullptr);
    ~RemoteFolderDialog() override;

    // The path of the selected folder, "" when none is.
    QString selectedFolder() const;

    QTreeWidget *tree() const { return m_tree; }
    QLabel *errorLabel() const { return m_error; }

    void reject() override;

private:
    void onExpanded(QTreeWidgetItem *item);
    void onFoldersListed(const QString &folder, const QStringList &subfolders, const QString &error);
    QTreeWidgetItem *addFolder(QTreeWidgetItem *parent, const QString &name, const QString &path);
    void updateOk();

    MirrorConfig m_config;
    RemoteBrowser *m_browser = nullptr;
    QTreeWidget *m_tree = nullptr;
    QLabel *m_error = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QHash<QString, QTreeWidgetItem *> m_loading; // folders being listed, by path
    QStringList m_toReveal; // names still to open on the way to the job's folder
};
