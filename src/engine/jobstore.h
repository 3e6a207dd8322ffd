#pragma once

#include "model/mirrorjob.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class AppSettings;
class SettingsWatcher;

// The job list of one settings file as the engine keeps it: loading, saving
// what this process changed into the file as others left it (see
// AppSettings::save), and, when asked, watching the file for other
// processes' saves. Callers name jobs by id: a save or a reload may change
// the list, so nothing keeps a pointer or an index into it across one.
class JobStore : public QObject
{
    Q_OBJECT

public:
    // What a save or a reload brought from elsewhere: jobs another process
    // (or an editor) added, removed or changed.
    struct Change
    {
        QStringList added;
        QStringList removed;
        QStringList edited;   // any stored field differs
        QStringList rescheduled; // enabled or schedule differs: due times count anew
        bool isEmpty() const { return added.isEmpty() && removed.isEmpty() && edited.isEmpty(); }
    };

    // `settings` must outlive the store; its jobs are given ids where they lack them.
    explicit JobStore(AppSettings &settings, QObject *parent = nullptr);
    ~JobStore() override;

    QString fileName() const;
    // The settings the list belongs to, for reading.
    const AppSettings &settings() const { return m_settings; }
    // Passwords are kept obfuscated in the file because no keyring took them.
    bool passwordsObfuscatedInFile() const;
    const QList<MirrorJob> &jobs() const;
    int indexOf(const QString &jobId) const;
    // The job with this id, or null; the pointer lasts until the next change.
    const MirrorJob *job(const QString &jobId) const;

    // Each change is saved at once. False when the job is unknown.
    QString add(MirrorJob job);
    bool update(const MirrorJob &edited);
    bool remove(const QString &jobId);
    bool setEnabled(const QString &jobId, bool enabled);
    bool pinCertificate(const QString &jobId, const QString &fingerprint);
    // Drops what an earlier version kept of the job's last result; it
    // leaves the file with the next save.
    void forgetStoredResult(const QString &jobId);

    // Saves the owner's options and this process's changes.
    void save();
    // A store that never writes: changes last as long as the process. For
    // commands that only read, whatever a run learns on the way.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // Takes the file as another process left it. False, keeping the jobs
    // as they are, when the file cannot be read.
    bool reload();

    // Sends warning() for what the settings met since last asked (at the
    // first load, say).
    void tellWarnings();

    // Reloads by itself whenever another process saves the file, `settleMs`
    // after the last write of a burst.
    void watchFile(int settleMs = -1);
    bool isWatching() const { return m_watcher != nullptr; }

signals:
    // The list took changes made elsewhere, in a save or a reload.
    void changedElsewhere(const JobStore::Change &change);
    // The keyring answered: a password came (or could not), a new one was
    // stored.
    void passwordsArrived();
    // The file was read again (see reload()).
    void reloaded();
    // Keyring trouble, saves that failed, a file that cannot be read; for the log.
    void warning(const QString &message);

private:
    // Jobs as this process expects them after its own change.
    void saveExpecting(QList<MirrorJob> expected);
    static Change changeBetween(const QList<MirrorJob> &expected, const QList<MirrorJob> &now);

    AppSettings &m_settings;
    SettingsWatcher *m_watcher = nullptr;
    bool m_readOnly = false;
};
