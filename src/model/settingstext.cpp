/*
 * Inspects a settings file's raw bytes before QSettings parses them. problemOf splits the bytes
 * into lines and runs three checks in order: control characters, invalid UTF-8, and lines that are
 * neither blank, comment, section nor key=value. It reports the first failing line of the first
 * check that fails. withWholeValues rewrites job-list lines so that QSettings keeps their ';' and
 * ',' instead of cutting or splitting there. It splits the lines on its own and leaves every other
 * line byte for byte.
 */
#include "model/settingstext.h"

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>

#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SettingsText", text);
}

// The file's lines without their line ends; a UTF-8 byte order mark is no
// part of the first.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// The 1-based number of the first line holding a control character no text
// file holds, or 0.
int lineWithControlCharacter(const QList<QByteArray> &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        for (char byte : lines.at(i)) {
            const auto code = quint8(byte);
            // Tab is the only byte below 0x20 allowed; the '\n' was split off and a final '\r'
            // chopped, so a '\r' inside a line, or DEL, counts as binary.
            if ((code < 0x20 && byte != '\t') || code == 0x7F)
                return i + 1;
        }
    }
    return 0;
}

int lineNotUtf8(const QList<QByteArray> &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        // Each line gets its own decoder; with Stateless, an incomplete sequence at the end of a
        // line is reported as an error on that line rather than held for more input.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding happens in the conversion to QString.
        const QString decoded = decoder.decode(lines.at(i));
        Q_UNUSED(decoded)
        if (decoder.hasError())
            return i + 1;
    }
    return 0;
}

bool isReadableLine(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return true;
    // A section needs a name between its brackets: "[]" is refused, "[a]" is accepted.
    if (trimmed.startsWith('['))
        return trimmed.endsWith(']') && trimmed.size() > 2;
    // A key needs at least one character before '=': "=x" gives 0 and a line with no '=' gives -1,
    // both refused.
    const int equals = trimmed.indexOf('=');
    return equals > 0;
}

// A value ending in a backslash goes on on the next line.
bool continues(const QByteArray &line)
{
    // Only the trailing run of backslashes counts: one continues the value, two are an escaped
    // backslash and do not, three continue again.
    int backslashes = 0;
    for (int i = line.size() - 1; i >= 0 && line.at(i) == '\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

int unreadableLine(const QList<QByteArray> &lines)
{
    bool continued = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // A line that the previous one continues is part of that value, so it is not checked on
        // its own.
        if (!continued && !isReadableLine(line))
            return i + 1;
        // A comment line ending in a backslash does not continue onto the next line.
        continued = continues(line) && !line.trimmed().startsWith(';');
    }
    return 0;
}

// The value to quote on a line of the job list, or nothing.
std::optional<QByteArray> valueToQuote(const QByteArray &key, const QByteArray &value)
{
    // Either separator is accepted: "jobs\2\excludes" comes from 2\excludes under [jobs], and
    // "jobs/2/excludes" from a key written whole.
    static const QRegularExpression jobKey(QStringLiteral("^jobs[\\\\/][0-9]+[\\\\/](excludes|password)$"));
    const QRegularExpressionMatch match = jobKey.match(QString::fromUtf8(key));
    if (!match.hasMatch() || value.contains('"'))
        return std::nullopt;
    const QByteArray trimmed = value.trimmed();
    // For excludes the whole trimmed value, ';' included, goes in quotes: *.tmp;*.bak becomes
    // "*.tmp;*.bak".
    if (match.captured(1) == QLatin1String("excludes")) {
        if (trimmed.contains(';') || trimmed.contains(','))
            return trimmed;
        return std::nullopt;
    }
    // For a password a ';' still starts a comment, so only the part before it is kept and quoted:
    // plain:a,b ; old becomes "plain:a,b" and the comment is dropped from the line.
    const int comment = trimmed.indexOf(';');
    const QByteArray password = (comment < 0 ? trimmed : trimmed.left(comment)).trimmed();
    if (password.startsWith("plain:") && password.contains(','))
        return password;
    return std::nullopt;
}

} // namespace

QString SettingsText::problemOf(const QByteArray &bytes, const QString &file)
{
    const QList<QByteArray> lines = linesOf(bytes);
    if (const int line = lineWithControlCharacter(lines))
        return tr("The settings file '%1' is not a settings file: it holds binary data (line %2).")
            .arg(file, QString::number(line));
    if (const int line = lineNotUtf8(lines))
        return tr("The settings file '%1' is not UTF-8 text (line %2): save it as UTF-8. It is not read, "
                  "so that no character of it (in a folder's path, say) is read as another.")
            .arg(file, QString::number(line));
    if (const int line = unreadableLine(lines))
        return tr("The settings file '%1' is not a settings file: line %2 is neither key=value nor [section].")
            .arg(file, QString::number(line));
    return QString();
}

QByteArray SettingsText::withWholeValues(const QByteArray &bytes)
{
    // Splitting on '\n' only leaves each line's '\r' in place; it is put back after the closing
    // quote.
    QList<QByteArray> lines = bytes.split('\n');
    QByteArray section;
    for (QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            // The section name is kept without brackets; General counts as no section, since
            // QSettings keeps top-level keys there.
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf('=');
        // Lines with no key before '=' and ';' comments are left untouched.
        if (equals <= 0 || trimmed.startsWith(';'))
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray fullKey =
            section.isEmpty() || section == "General" ? key : section + '\\' + key;
        const bool crlf = line.endsWith('\r');
        // The value runs from after the '=' to the line end, less a final '\r'; a length of -1
        // takes the rest of the line.
        const QByteArray value = line.mid(equals + 1, crlf ? line.size() - equals - 2 : -1);
        if (const std::optional<QByteArray> whole = valueToQuote(fullKey, value))
            line = line.left(equals + 1) + '"' + *whole + '"' + (crlf ? "\r" : "");
    }
    return lines.join('\n');
}
