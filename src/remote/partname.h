#pragma once

#include <QDateTime>
#include <QString>

// The name of a temporary file of ours, beside the file it becomes:
// "<name>.skerrypull-<token>.part".
//
// A download started from a listing that gave the file a size and a time
// carries both in its token, "<size>-<yyyyMMddhhmmss[zzz]>-<random>" (the
// time in UTC, milliseconds only when there are any), for example
// "movie.mkv.skerrypull-68157440-20240314093000-k3j2h1g0.part". The name is
// there from the file's creation on and survives a killed process on every
// file system, so a later run can tell, without anything else to read or
// keep in step, whether the server's file is still the one the download
// began with. A token of 8 random letters and digits alone (written by
// earlier versions, or for a file listed without a size or time) says
// nothing of the sort: such a file is never resumed.
//
// A name too long for the file system's 255 bytes is shortened; a shortened
// name carries the first 8 hex digits of the SHA-256 of the full name before
// its random part, so that two long names that begin alike never take each
// other's leftovers.
class PartName
{
public:
    // Reads fileName; isOurs() is false when it is not one of our names.
    explicit PartName(const QString &fileName);

    // The name for a download of targetName. With a size of 0 or more and a
    // time whose year is 1 to 9999 they are written into it; otherwise only
    // random is.
    static QString compose(const QString &targetName, qint64 size, const QDateTime &time, const QString &random);
    // Whether a download with this size and time gets a name that carries them.
    static bool canCarry(qint64 size, const QDateTime &time);

    // Exactly a name compose() can give: another file ending in ".part", or
    // one spelt slightly differently, is someone else's.
    bool isOurs() const { return m_ours; }
    // Whether it carries the size and time its download was started from.
    bool carriesListing() const { return m_carriesListing; }
    qint64 size() const { return m_size; }
    QDateTime time() const { return m_time; }
    // Whether it is the name compose() gives a download of targetName with
    // the size and time this name carries.
    bool belongsTo(const QString &targetName) const;

private:
    void read(const QString &fileName);

    QString m_fileName;
    QString m_random;
    bool m_ours = false;
    bool m_carriesListing = false;
    qint64 m_size = -1;
    QDateTime m_time;
};
