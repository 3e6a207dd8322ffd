#pragma once

#include "remote/remoteentry.h"

#include <QDateTime>
#include <QByteArray>
#include <QHash>
#include <QString>

// What the previous run of a job learnt of each file's time on a server that
// lists with LIST, so that the next run need not ask MDTM again for a file the
// listing shows unchanged.
//
// A time is reused only when it is certain: the file's size and the listing's
// date-and-time field are exactly as before, and the time the server gave lay
// more than an hour before that listing was taken. A later change to the file
// then shows in the listing's field (a new minute, or a clock time instead of
// a year), unless the file was replaced by one of the same size whose time was
// set back to a moment that the field cannot tell from the old one — a copy
// that keeps an old time from the same day (for files older than about six
// months, whose field shows only the date) or the same minute. The hour also
// covers a server clock up to an hour ahead of ours.
//
// Kept in a small file per job; a file for another server or folder, or one
// that cannot be read, is ignored.
//
// Wide trees are the point of it, so it is kept small: what the previous run
// learnt is looked up by a 64-bit hash of the path (a clash would also need
// the same size and listing field to matter), and what this run learns is
// kept as the lines of the next file.
class ListingMemory
{
public:
    // Reads what the file remembers for this server and remote folder.
    void load(const QString &path, const QString &origin);
    // The time of the file at remotePath as the previous run learnt it, when
    // the entry listed now is certain to be the same file; otherwise invalid.
    // Safe to call from any thread while the walk remembers.
    QDateTime knownTime(const QString &remotePath, const RemoteEntry &listed) const;
    // Notes what this run learnt of a file from a listing taken at listedAt.
    void remember(const QString &remotePath, const RemoteEntry &entry, const QDateTime &listedAt);
    // Replaces the file with what this run learnt; false when it cannot be written.
    bool save() const;

    static constexpr qint64 kSafetySecs = 3600;

private:
    struct Seen
    {
        qint64 size = -1;
        quint32 stamp = 0;
        qint64 modifiedMs = 0; // UTC, from MDTM
        qint64 listedAtMs = 0; // UTC, our clock, before the listing was asked for
    };

    static quint64 keyOf(const QString &remotePath);
    const Seen *previous(const QString &remotePath) const;
    void appendLearnt(const QString &remotePath, const Seen &seen);

    QString m_path;
    QString m_origin;
    QHash<quint64, Seen> m_previous; // read only once loaded
    QByteArray m_learnt;             // lines of the next file
};
