#pragma once

#include "model/mirrorjob.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class SecretStore;

// The program's options and job list, and the only reader and writer of the
// per-user INI settings file (organisation "Tolvane", application "Skerrypull").
//
// With savePasswords on, each job's password goes to the desktop's keyring (a
// Secret Service, filed under "Skerrypull" and the job's id, so renaming a job
// keeps it) and the job's element in the file says so with
// "passwordInKeyring=true" and an empty "password". Where no keyring answers,
// or it refuses a password, that password is kept obfuscated in the file as
// before; a password found obfuscated in the file moves into the keyring with
// the next save that finds one. Removing a job, or turning savePasswords off,
// removes its entry from the keyring on the next save.
class AppSettings
{
public:
    // Where job passwords go, as found by the last load() or save().
    enum class PasswordStorage {
        None,         // savePasswords is off, or nothing was loaded or saved yet
        Keyring,      // a keyring answered and holds every stored password
        SettingsFile, // no keyring answered, or it refused a password: obfuscated in the file
    };

    QList<MirrorJob> jobs;
    bool savePasswords = true;
    bool runOnStart = false;
    bool minimiseToTray = true;
    bool verbose = false;
    bool checkForUpdates = true;
    QString updateEndpoint;
    QString skippedVersion;
    QDateTime lastUpdateCheck;

    // Another settings file than the user's (a relative name is taken from
    // the current folder); empty: the user's. The window's geometry always
    // stays in the user's file.
    void setFileName(const QString &fileName);
    // The file load() and save() use.
    QString fileName() const;

    // Replaces everything in this object with what the file holds; missing
    // keys take their defaults. A time-out or interval out of range is brought
    // into range; a port out of range loads as 0, which validateJob rejects.
    // A password the keyring cannot give leaves the job's password empty and
    // sets its passwordProblem, which makes validateJob refuse it.
    void load();
    // Writes every option and the whole job list. The file is kept readable
    // and writable by its owner only: it holds passwords and run history.
    // The keyring entry of a job whose password could not be read at load is
    // neither overwritten nor removed, unless the job now has a new password.
    void save();

    // Whether the last load() gave a job an id the file does not hold yet:
    // a program that shows ids saves before showing them.
    bool newIdsAtLoad() const { return m_newIdsAtLoad; }

    PasswordStorage passwordStorage() const { return m_passwordStorage; }
    // True when passwords are stored obfuscated, not encrypted, in the
    // settings file because no keyring answered (or it refused one). The
    // window and the job dialog say so once when this is true.
    bool passwordsObfuscatedInFile() const { return m_passwordStorage == PasswordStorage::SettingsFile; }

    // Human-readable reports of keyring trouble met by load() and save()
    // since the last call (a password that could not be read, written or
    // removed), for the caller to log. Empties the list.
    QStringList takeWarnings();

    // The main window's saved geometry, kept in the same file; empty when none.
    static QByteArray loadWindowGeometry();
    static void saveWindowGeometry(const QByteArray &geometry);

    // Password obfuscation as stored in the file (not encryption).
    static QString obfuscatePassword(const QString &password);
    static QString deobfuscatePassword(const QString &stored);

private:
    struct StoredPassword;

    void readKeyringPasswords(const QList<bool> &inKeyring);
    void saveOnce();
    StoredPassword storedPassword(SecretStore &keyring, const MirrorJob &job,
                                  const QSet<QString> &inKeyringBefore);
    void removeKeyringEntries(SecretStore &keyring, const QSet<QString> &ids);

    QString m_fileName; // empty: the user's file
    bool m_newIdsAtLoad = false;
    PasswordStorage m_passwordStorage = PasswordStorage::None;
    // Job id -> the password the keyring holds for it, as last read or
    // written, so a save does not write unchanged passwords again.
    QHash<QString, QString> m_keyringPasswords;
    // Jobs whose keyring entry could not be read at load: left alone.
    QSet<QString> m_unreadableIds;
    QStringList m_warnings;
    bool m_saving = false;    // a save is under way (the keyring's waits handle events)
    bool m_saveAgain = false; // and another was asked for meanwhile
};
