/*
 * Lets the user pick a folder on the server from a tree loaded one level at a time. Each item
 * stores its full path and whether its subfolders have been listed; opening an item asks the
 * RemoteBrowser for them and keeps the item in m_loading under its path until foldersListed
 * answers. m_toReveal holds the current folder's path parts, and each listing along it selects and
 * opens the next step, so the tree opens down to the job's folder. reject() cancels the listing
 * under way.
 */
#include "dialogs/remotefolderdialog.h"

#include "engine/remotebrowser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// PathRole holds the item's full remote path, LoadedRole whether its subfolders have been listed.
enum Role { PathRole = Qt::UserRole, LoadedRole };

// For example "/" and "pub" give "/pub", and "/pub" and "data" give "/pub/data".
QString childPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace

RemoteFolderDialog::RemoteFolderDialog(const MirrorConfig &config, const QString &currentFolder, QWidget *parent)
    : QDialog(parent)
    , m_config(config)
    , m_browser(new RemoteBrowser(this))
{
    setWindowTitle(tr("Choose the remote folder"));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setAccessibleName(tr("Remote folders"));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("QLabel { color:#c03020; }"));
    m_error->hide();
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &RemoteFolderDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Folders on %1:").arg(serverLabel(config)), this));
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_error);
    layout->addWidget(m_buttons);

    connect(m_browser, &RemoteBrowser::foldersListed, this, &RemoteFolderDialog::onFoldersListed);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &RemoteFolderDialog::onExpanded);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &RemoteFolderDialog::updateOk);

    // For example "/pub/data/" gives "pub" and "data"; empty parts from leading, trailing or
    // doubled slashes are skipped.
    m_toReveal = currentFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QTreeWidgetItem *root = addFolder(nullptr, QStringLiteral("/"), QStringLiteral("/"));
    m_tree->setCurrentItem(root);
    // Opening the root emits itemExpanded, connected above, which starts the first listing.
    root->setExpanded(true);
    updateOk();
    resize(420, 460);
}

// The browser's thread is joined here, after a cancel: quick even while a
// listing waits on a server that does not answer.
RemoteFolderDialog::~RemoteFolderDialog() = default;

QString RemoteFolderDialog::selectedFolder() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    return item ? item->data(0, PathRole).toString() : QString();
}

void RemoteFolderDialog::reject()
{
    m_browser->cancel();
    QDialog::reject();
}

QTreeWidgetItem *RemoteFolderDialog::addFolder(QTreeWidgetItem *parent, const QString &name, const QString &path)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    item->setText(0, name);
    item->setData(0, PathRole, path);
    item->setData(0, LoadedRole, false);
    // Whether it holds folders is known once it is opened.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void RemoteFolderDialog::onExpanded(QTreeWidgetItem *item)
{
    const QString path = item->data(0, PathRole).toString();
    // Skips an item without a path, one already listed, or one whose listing is still under way.
    if (path.isEmpty() || item->data(0, LoadedRole).toBool() || m_loading.contains(path))
        return;
    // Not selectable or enabled, and dropped with the rest of the children when the answer comes.
    auto *placeholder = new QTreeWidgetItem(item);
    placeholder->setText(0, tr("Loading..."));
    placeholder->setFlags(Qt::NoItemFlags);
    m_loading.insert(path, item);
    m_browser->listFolders(m_config, path);
}

void RemoteFolderDialog::onFoldersListed(const QString &folder, const QStringList &subfolders, const QString &error)
{
    // take() also removes the entry; an answer for a folder nobody is waiting on is ignored.
    QTreeWidgetItem *item = m_loading.take(folder);
    if (!item)
        return;
    qDeleteAll(item->takeChildren());
    if (!error.isEmpty()) {
        m_error->setText(tr("Cannot list '%1': %2").arg(folder, error));
        m_error->show();
        // Opening it again tries again.
        item->setExpanded(false);
        // A failed listing also ends the way down to the job's folder.
        m_toReveal.clear();
        return;
    }
    item->setData(0, LoadedRole, true);
    // Now known: a folder without subfolders no longer shows the arrow.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    QTreeWidgetItem *next = nullptr;
    const QString wanted = m_toReveal.isEmpty() ? QString() : m_toReveal.first();
    for (const QString &name : subfolders) {
        QTreeWidgetItem *child = addFolder(item, name, childPath(folder, name));
        if (name == wanted)
            next = child;
    }
    // On the way down to the job's folder: open the next step of it.
    if (!wanted.isEmpty() && m_tree->currentItem() == item) {
        m_toReveal.removeFirst();
        if (next) {
            m_tree->setCurrentItem(next);
            if (!m_toReveal.isEmpty())
                next->setExpanded(true);
        } else {
            // A missing step ends the reveal at the deepest folder found.
            m_toReveal.clear();
        }
    }
}

void RemoteFolderDialog::updateOk()
{
    // OK needs a current item with a path.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!selectedFolder().isEmpty());
}
