#include "engine/settingswatcher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

constexpr int kDefaultSettleMs = 300;
// The watch can be lost (the file replaced before the watch was renewed, a
// file system without notifications): the contents are also compared this
// often.
constexpr int kPollMs = 5000;

} // namespace

SettingsWatcher::SettingsWatcher(const QString &fileName, QObject *parent)
    : QObject(parent)
    , m_fileName(QFileInfo(fileName).absoluteFilePath())
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(kDefaultSettleMs);
    connect(m_settle, &QTimer::timeout, this, &SettingsWatcher::checkContents);

    auto *poll = new QTimer(this);
    poll->setInterval(kPollMs);
    connect(poll, &QTimer::timeout, this, &SettingsWatcher::checkContents);
    poll->start();

    m_watcher->addPath(QFileInfo(m_fileName).absolutePath());
    if (QFileInfo::exists(m_fileName))
        m_watcher->addPath(m_fileName);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SettingsWatcher::onSomethingChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SettingsWatcher::onSomethingChanged);
    markSeen();
}

void SettingsWatcher::setSettleMs(int ms)
{
    m_settle->setInterval(ms);
}

void SettingsWatcher::markSeen()
{
    m_seenHash = contentsHash();
    m_seenStamp.clear();
}

void SettingsWatcher::onSomethingChanged()
{
    // A replaced file is a new file: its watch must be made again.
    if (QFileInfo::exists(m_fileName) && !m_watcher->files().contains(m_fileName))
        m_watcher->addPath(m_fileName);
    m_settle->start();
}

void SettingsWatcher::checkContents()
{
    // The poll comes every few seconds: a file whose size and time are as
    // they were is not read again.
    const QFileInfo info(m_fileName);
    const QString stamp = info.exists() ? QStringLiteral("%1 %2").arg(info.size()).arg(
                                              info.lastModified().toMSecsSinceEpoch())
                                        : QString();
    if (!stamp.isEmpty() && stamp == m_seenStamp)
        return;
    m_seenStamp = stamp;
    const QByteArray hash = contentsHash();
    // A file that is gone for a moment (being replaced) is no change yet.
    if (hash.isEmpty() || hash == m_seenHash)
        return;
    m_seenHash = hash;
    emit changed();
}

QByteArray SettingsWatcher::contentsHash() const
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}
