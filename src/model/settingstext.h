#pragma once

#include <QByteArray>
#include <QString>

// The settings file's bytes before QSettings reads them. QSettings takes
// whatever it is given: bytes that are not UTF-8 become other characters
// (a local folder's path among them), lines it cannot read are dropped, and
// a ';' starts a comment anywhere outside quotes. This says whether the
// bytes are a settings file at all, and recovers the values that only a
// person's unquoted ';' or ',' would cut short.
class SettingsText
{
public:
    // "" for UTF-8 text whose every line is blank, a comment (';' or '#'),
    // "[section]" or "key=value"; otherwise what is wrong, with the line's
    // number. `file` is named in the text.
    static QString problemOf(const QByteArray &bytes, const QString &file);

    // `bytes` with each job's unquoted "excludes" value that holds a ';' or
    // a ',' put in quotes, so that every pattern is read (';' separates the
    // patterns; it is no comment there), and the same for an unquoted
    // "password=plain:..." holding a ',' (up to a ';', which starts a
    // comment as on every other line). A value with a quote anywhere is left
    // as it is: its writer knew the format.
    static QByteArray withWholeValues(const QByteArray &bytes);
};
