#pragma once

#include "model/mirrorjob.h"
#include "model/settingsload.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QVariantMap>
#include <QString>
#include <QStringList>

#include "model/secretstore.h"

#include <functional>
#include <memory>

class KeyringPasswords;
struct SettingsSnapshot;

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
    // AUTO as the user left it in the window; a start at login takes it up.
    bool autoWasOn = false;
    bool minimiseToTray = true;
    bool verbose = false;
    bool checkForUpdates = true;
    QString updateEndpoint;
    QString skippedVersion;
    QDateTime lastUpdateCheck;
    // A command run after runs (see RunHook), and after which: "always" or
    // "failure".
    QString hookCommand;
    QString hookWhen = QStringLiteral("always");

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
    // sets its passwordProblem, which makes validateJob refuse it; so does a
    // "password" that is neither the stored form nor "plain:..." (it sets
    // passwordUnrecognised). "password=plain:SECRET" is read as SECRET.
    //
    // A file that cannot be used is refused and nothing of this object
    // changes: a folder, one that cannot be read, bytes that are not UTF-8,
    // something that is no settings file, a [jobs] group that is no numbered
    // list, or a value this version cannot understand for a key it knows
    // (enabled=maybe, port=abc; numbers out of range and mode numbers without
    // a name load as always). The reason, naming the file, is the result's
    // problem and is also kept for takeWarnings(), for a front end that only
    // logs. Jobs without a usable id get derivedJobId() of their name: the
    // same at every load, so a program that only reads never writes.
    // Loading writes nothing (neither the file nor its writers' lock).
    SettingsLoad load();
    // Writes what this object changed since its last load() or save() into
    // the file as it is now, by job id and key: what another process (or an
    // editor) changed meanwhile stays, a job removed elsewhere is not brought
    // back, one added elsewhere is kept. Writers take turns under an advisory
    // lock beside the file and replace it in one step; it is kept readable
    // and writable by its owner only: it holds passwords. Afterwards this
    // object holds the file as written, other processes' changes included.
    // An object that never loaded replaces the file's options and jobs with
    // its own. A file that load() would refuse is never written over. The keyring entry of a job whose password could not be read
    // is neither overwritten nor removed, unless the job now has a new
    // password. A save that cannot be made leaves the file alone and says why
    // in takeWarnings().
    void save();

    // Whether there is a home folder to keep the user's settings file in:
    // $HOME set, a full path, an existing folder. A front end asks before
    // using the user's file; the file stays where it is (see fileName()).
    struct HomeCheck
    {
        enum class Outcome { Usable, Unset, Relative, NotAFolder };
        Outcome outcome = Outcome::Usable;
        QString path;    // $HOME as set
        QString problem; // why it cannot be used; "" when usable
        bool usable() const { return outcome == Outcome::Usable; }
    };
    static HomeCheck checkHome();

    // Whether `stored`, a job's "password" value, is in the form
    // obfuscatePassword() writes (and so means a password, not a typo or a
    // password written in plain by hand). Empty is no stored form.
    static bool isStoredPassword(const QString &stored);

    // The advisory lock every writer of `settingsFile` holds while it reads,
    // changes and replaces it (see FileLock).
    static QString writerLockFile(const QString &settingsFile);

    // Whether passwords are still being read from or written to the keyring.
    // Until a job's password has come its passwordPending is set; a password
    // typed here is in memory at once and reaches the file (as the keyring's)
    // with a save of its own once the keyring has taken it. Answers arrive
    // through the event loop; `listener` is called after each one that
    // changed something (a password came, a warning waits).
    bool keyringBusy() const;
    void setKeyringListener(std::function<void()> listener);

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
    // Not into a file load() would refuse.
    static void saveWindowGeometry(const QByteArray &geometry);
    // The job table's columns the user hid, by name ("mode", "schedule").
    static QStringList loadHiddenJobColumns();
    static void saveHiddenJobColumns(const QStringList &columns);

    // The job as `current` has it with what an editor changed from `opened`
    // to `edited` put in, field by field.
    static MirrorJob mergedEdit(const MirrorJob &current, const MirrorJob &opened, const MirrorJob &edited);

    // Password obfuscation as stored in the file (not encryption).
    static QString obfuscatePassword(const QString &password);
    static QString deobfuscatePassword(const QString &stored);

private:
    // What this object last read or wrote: a save writes only what differs from it.
    struct Baseline
    {
        bool known = false; // false until a load or save
        bool replaces = false; // never loaded: the next save's list is the whole list
        QVariantMap options;
        QHash<QString, QVariantMap> jobs; // by id, as this version writes them
        // Elements of the file without a usable id, and the id each was given.
        QList<QPair<QVariantMap, QString>> givenIds;
    };
    // A job's password and the keys of the file that stand for it.
    struct KnownPassword
    {
        QVariantMap fields;
        QString password;
        QString problem; // why the keyring could not give it
    };

    // A password asked of the keyring, or given to it, and what for.
    struct PendingRead
    {
        QString jobId;
        QVariantMap fields; // the file's keys it was asked for
    };
    struct PendingWrite
    {
        QString jobId;
        QString password;
    };
    // The keyring of one object; a copy of the object starts without one.
    struct KeyringLink
    {
        std::unique_ptr<KeyringPasswords> passwords;
        KeyringLink();
        ~KeyringLink();
        KeyringLink(const KeyringLink &);
        KeyringLink &operator=(const KeyringLink &) { return *this; }
    };

    QVariantMap optionsRecord() const;
    void takeOptions(const QVariantMap &others);
    void takeSnapshot(const SettingsSnapshot &snapshot);
    void takePasswords(const SettingsSnapshot &snapshot);
    KeyringPasswords &keyring();
    void passwordRead(quint64 request, const SecretStore::Result &result);
    void passwordWritten(quint64 request, const SecretStore::Result &result);
    QVariantMap passwordFieldsFor(const MirrorJob &job);
    void removeKeyringEntries(const QSet<QString> &ids);
    void saveOnce();
    SettingsSnapshot merged(const SettingsSnapshot &current, const QList<QVariantMap> &mine) const;
    Baseline baselineOf(const SettingsSnapshot &current);
    static QSet<QString> keyringIds(const QHash<QString, QVariantMap> &records);

    QString m_fileName; // empty: the user's file
    PasswordStorage m_passwordStorage = PasswordStorage::None;
    Baseline m_baseline;
    QHash<QString, KnownPassword> m_known; // by job id
    bool m_passwordsLeftInFile = false;    // the last save kept one obfuscated in the file
    QStringList m_warnings;
    KeyringLink m_keyring;
    std::function<void()> m_keyringListener;
    QHash<quint64, PendingRead> m_reads;
    QHash<quint64, PendingWrite> m_writes;
    QHash<QString, QString> m_newPasswords; // by job id: typed here, not yet in the keyring
    bool m_keyringAnswers = false;          // a keyring answered on the bus at the last load or save
    bool m_onlyRecording = false;           // this save records a keyring's answer
};
