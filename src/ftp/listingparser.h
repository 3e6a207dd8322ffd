#pragma once

#include "remote/remoteentry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Parsers for what an FTP server sends back: MLSD and LIST listings and the
// compact UTC timestamps of MLSD and MDTM. They keep no state, never fail and
// drop whatever they cannot understand.

// The entries of an MLSD transfer, in listing order; the current and parent
// directory entries are left out. A name is taken exactly as sent, outer
// spaces included; a size that is not a plain decimal number is unknown (-1).
QList<RemoteEntry> parseMlsdListing(const QByteArray &data);

// The entries of a "LIST -a" transfer, Unix or DOS style, in listing order.
// LIST gives no usable times: every entry's time is invalid.
QList<RemoteEntry> parseListListing(const QByteArray &data);

// Fill entry from one Unix "ls -l" style line; false (entry untouched) when
// the line is not of that form.
bool parseUnixListLine(const QString &line, RemoteEntry &entry);

// Fill entry from one DOS/IIS style line; false (entry untouched) when the
// line is not of that form.
bool parseDosListLine(const QString &line, RemoteEntry &entry);

// The date and time field of a Unix LIST line ("Mar 14 2023" or "Mar 14
// 09:30") as a number that differs for every different field; 0 when the
// field is not of that form.
quint32 listedTimeStamp(const QString &field);

// Whether a UTC time can be the one a listing line showed as stamp (see
// listedTimeStamp): within the field's precision, a minute or a day, and
// within a day more either way, since a listing may be in the server's local
// time. A field without a year ("Mar 14 09:30") is read in the year nearest
// to time. True when there is nothing to compare: stamp 0, an invalid time,
// or a field naming a day that does not exist.
bool agreesWithListedStamp(quint32 stamp, const QDateTime &time);

// The field a stamp was made from, as "Mar 14 2023" or "Mar 14 09:30"; empty
// for 0.
QString listedStampText(quint32 stamp);

// "yyyyMMddHHmmss" (anything after the 14th character, such as fractional
// seconds, is ignored) read as UTC wall-clock time; invalid otherwise.
QDateTime parseMdtmTime(const QString &text);
