#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// Tells when another process (the window, an editor) has saved a settings
// file with new contents. Savers replace the file rather than write into it,
// so the folder is watched as well as the file; a burst of changes is told
// once, when the file has been quiet for a moment.
class SettingsWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SettingsWatcher(const QString &fileName, QObject *parent = nullptr);

    // How long the file must stay quiet before a change is told; tests
    // shorten it.
    void setSettleMs(int ms);
    // Takes the file's present contents as seen, e.g. after saving it
    // ourselves.
    void markSeen();

signals:
    void changed();

private:
    void onSomethingChanged();
    void checkContents();
    QByteArray contentsHash() const;

    QString m_fileName;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    QByteArray m_seenHash;
    QString m_seenStamp; // size and time of the file when last read
};
