#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

// One consistent reading of a settings file, uninterpreted: the job list's
// elements as the keys and values each one holds, and every other key by its
// full path. Whatever a newer version or a hand edit put in the file comes
// through a read and a write unchanged.
//
// Reading goes through a private copy of the file's bytes, so neither a
// writer replacing the file meanwhile nor Qt's per-process cache of settings
// files (which trusts a file whose size and time look unchanged) can give a
// mixed or stale picture.
struct SettingsSnapshot
{
    QVariantMap others;     // keys outside the job list, e.g. "verbose", "geometry"
    QList<QVariantMap> jobs; // the list's elements in order, keys relative to the element
    QList<int> jobNumbers;   // each element's number in the file, as read (1, 2, ...)
    QByteArray bytes;       // the file as read; empty when it did not exist
    bool jobList = false;    // the file has a job list, be it empty

    enum class Outcome {
        Ok,
        Missing,    // no file (nor folder) by that name
        Unreadable, // a folder, no permission, a path through a file...
        Refused,    // read, but no settings file this version can take (see SettingsText)
    };

    // Reads `fileName` as it is now. Anything but Ok leaves an empty
    // snapshot, and anything but Ok and Missing says why in `problem`,
    // naming the file. A job list whose keys are not a numbered list
    // ("1\name=...", "size=N") is refused: its jobs would be lost.
    static Outcome read(const QString &fileName, SettingsSnapshot &snapshot, QString *problem = nullptr);

    // Whether a read's outcome lets a writer replace the file: it is
    // missing, or it was read and understood.
    static bool mayReplace(Outcome outcome) { return outcome == Outcome::Ok || outcome == Outcome::Missing; }

    // Replaces `fileName` with this snapshot in one step (a new file beside
    // it, written in full and flushed to disk, then renamed over it), so that
    // a reader sees either the old file or the new one, never a part. A
    // symbolic link is written through, to the file it names. The new file
    // keeps the old one's owner permissions and gives the group and others
    // none: it holds passwords. False with `problem` when nothing changed.
    bool write(const QString &fileName, QString *problem = nullptr) const;

    // The file a write replaces: `fileName` with links resolved.
    static QString targetOf(const QString &fileName);

private:
    static Outcome readBytes(const QByteArray &bytes, const QString &shown, SettingsSnapshot &snapshot,
                             QString *problem);
};
