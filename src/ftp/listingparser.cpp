#include "ftp/listingparser.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Only the terminator goes, CR LF or a bare LF: spaces before it are part of
// the last field, which in MLSD is the name.
// Line by line, so that a large listing is never held a second and a third
// time as one string and a list of lines.
template <typename Visit>
void forEachListingLine(const QByteArray &data, Visit visit)
{
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        const bool terminated = end >= 0;
        if (!terminated)
            end = data.size();
        qsizetype length = end - start;
        if (terminated && length > 0 && data.at(end - 1) == '\r')
            --length;
        if (length > 0)
            visit(QString::fromUtf8(data.constData() + start, length));
        start = end + 1;
    }
}

bool isAsciiDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A byte count is plain decimal digits (RFC 3659: 1*DIGIT). Anything else,
// a sign or a value beyond qint64 included, leaves the size unknown: a made-up
// number would fail every download's size check.
qint64 decimalSize(QStringView text)
{
    if (text.isEmpty() || !isAsciiDigits(text))
        return -1;
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    return ok ? size : -1;
}

// "." and ".." are the directory itself and its parent, not entries of it.
// Names that are unsafe in other ways are kept: the mirror reports and skips
// them, so the user learns what the server sent.
bool isUsableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// RFC 3659 spells a link "OS.unix=slink:<target>"; ProFTPD writes "OS.unix=symlink".
bool isLinkType(const QString &lowerType)
{
    return lowerType.startsWith(QLatin1String("os.unix=slink"))
           || lowerType.startsWith(QLatin1String("os.unix=symlink"));
}

// Applies one MLSD fact to entry; false when the fact says the line is the
// current or parent directory and must be dropped.
bool applyMlsdFact(const QString &fact, RemoteEntry &entry)
{
    const int equals = fact.indexOf(QLatin1Char('='));
    if (equals < 0)
        return true;
    const QString key = fact.left(equals).trimmed().toLower();
    const QString value = fact.mid(equals + 1).trimmed();

    if (key == QLatin1String("type")) {
        const QString type = value.toLower();
        if (type == QLatin1String("cdir") || type == QLatin1String("pdir"))
            return false;
        entry.isDir = type == QLatin1String("dir");
        entry.isLink = isLinkType(type);
    } else if (key == QLatin1String("size") || key == QLatin1String("sizd")) {
        // "sizd" is what some servers send for a directory instead of "size".
        entry.size = decimalSize(value);
    } else if (key == QLatin1String("modify")) {
        entry.modified = parseMdtmTime(value);
    }
    return true;
}

bool parseMlsdLine(const QString &line, RemoteEntry &entry)
{
    const int space = line.indexOf(QLatin1Char(' '));
    if (space < 0)
        return false;
    // RFC 3659: the name is everything after the first space, and a name may
    // begin or end with spaces of its own.
    entry.name = line.mid(space + 1);
    if (!isUsableName(entry.name))
        return false;

    const QStringList facts = line.left(space).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &fact : facts) {
        if (!applyMlsdFact(fact, entry))
            return false;
    }
    return true;
}

const QStringList &monthAbbreviations()
{
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    return months;
}

// 1 to 12; 0 when name is no month's abbreviation.
int monthNumber(const QString &name)
{
    const QStringList &months = monthAbbreviations();
    const QString lower = name.toLower();
    for (int i = 0; i < months.size(); ++i) {
        if (lower == months.at(i).toLower())
            return i + 1;
    }
    return 0;
}

// A listedTimeStamp taken apart again.
struct ListedStamp
{
    bool clock = false; // hour and minute shown instead of the year
    int month = 0;
    int day = 0;
    int value = 0; // the year, or the minute of the day
};

ListedStamp unpackListedStamp(quint32 stamp)
{
    ListedStamp fields;
    fields.clock = (stamp & (1u << 25)) != 0;
    fields.month = int((stamp >> 21) & 0xf);
    fields.day = int((stamp >> 16) & 0x1f);
    fields.value = int(stamp & 0xffff);
    return fields;
}

// The span of UTC times a listed field covers: its minute or its day, widened
// by a day on both sides for a listing in the server's local time (no zone is
// a day or more away from UTC).
bool withinListedSpan(const QDateTime &start, qint64 precisionSecs, const QDateTime &time)
{
    constexpr qint64 daySecs = 24 * 60 * 60;
    const qint64 offset = start.secsTo(time);
    return offset >= -daySecs && offset < precisionSecs + daySecs;
}

} // namespace

QList<RemoteEntry> parseMlsdListing(const QByteArray &data)
{
    QList<RemoteEntry> entries;
    forEachListingLine(data, [&entries](const QString &line) {
        RemoteEntry entry;
        if (parseMlsdLine(line, entry))
            entries.append(entry);
    });
    entries.squeeze();
    return entries;
}

QList<RemoteEntry> parseListListing(const QByteArray &data)
{
    QList<RemoteEntry> entries;
    forEachListingLine(data, [&entries](const QString &line) {
        if (line.startsWith(QLatin1String("total ")))
            return;
        RemoteEntry entry;
        if (!parseUnixListLine(line, entry) && !parseDosListLine(line, entry))
            return;
        if (isUsableName(entry.name))
            entries.append(entry);
    });
    entries.squeeze();
    return entries;
}

bool parseUnixListLine(const QString &line, RemoteEntry &entry)
{
    static const QRegularExpression unixLine(
        QStringLiteral(R"(^([-dl])[rwxstST-]{9}[.+@]?\s+\d+\s+\S+(?:\s+\S+)?\s+(\d+)\s+)"
                       R"((\S{3}\s+\d{1,2}\s+(?:\d{4}|\d{1,2}:\d{2}))\s+(.+)$)"));
    const QRegularExpressionMatch match = unixLine.match(line);
    if (!match.hasMatch())
        return false;

    const QChar type = match.capturedView(1).at(0);
    entry.isDir = type == QLatin1Char('d');
    entry.isLink = type == QLatin1Char('l');
    entry.size = decimalSize(match.captured(2));
    entry.listedStamp = listedTimeStamp(match.captured(3));
    entry.name = match.captured(4).trimmed();
    if (entry.isLink) {
        const int arrow = entry.name.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            entry.name.truncate(arrow);
    }
    return true;
}

bool parseDosListLine(const QString &line, RemoteEntry &entry)
{
    static const QRegularExpression dosLine(
        QStringLiteral(R"(^(\d{2}-\d{2}-\d{2,4})\s+(\d{1,2}:\d{2}\s*[AaPp][Mm])\s+(<DIR>|\d+)\s+(.+)$)"));
    const QRegularExpressionMatch match = dosLine.match(line);
    if (!match.hasMatch())
        return false;

    const QString sizeOrDir = match.captured(3);
    entry.isDir = sizeOrDir.compare(QLatin1String("<DIR>"), Qt::CaseInsensitive) == 0;
    entry.isLink = false;
    entry.size = entry.isDir ? -1 : decimalSize(sizeOrDir);
    entry.name = match.captured(4).trimmed();
    return true;
}

// Bits: 31 set, 25 clock time rather than year, 21-24 month, 16-20 day,
// 0-15 the year or the minute of the day.
quint32 listedTimeStamp(const QString &field)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(\S{3})\s+(\d{1,2})\s+(?:(\d{4})|(\d{1,2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(field);
    if (!match.hasMatch())
        return 0;
    const int month = monthNumber(match.captured(1));
    const int day = match.captured(2).toInt();
    if (month < 1 || day < 1 || day > 31)
        return 0;
    const bool clock = match.capturedLength(3) == 0;
    quint32 value = 0;
    if (clock) {
        const int hour = match.captured(4).toInt();
        const int minute = match.captured(5).toInt();
        if (hour > 23 || minute > 59)
            return 0;
        value = quint32(hour * 60 + minute);
    } else {
        value = match.captured(3).toUInt();
    }
    return (1u << 31) | (clock ? 1u << 25 : 0u) | (quint32(month) << 21) | (quint32(day) << 16) | value;
}

bool agreesWithListedStamp(quint32 stamp, const QDateTime &time)
{
    if ((stamp & (1u << 31)) == 0 || !time.isValid())
        return true;
    const ListedStamp listed = unpackListedStamp(stamp);
    const QDateTime utc = time.toUTC();
    if (!listed.clock) {
        const QDate date(listed.value, listed.month, listed.day);
        return !date.isValid() || withinListedSpan(QDateTime(date, QTime(0, 0), Qt::UTC), 24 * 60 * 60, utc);
    }
    // Servers show the clock instead of the year for files of about the last
    // six months, by their own clock and rules; the year nearest to the time
    // is the only reading that depends on neither.
    const QTime clock(listed.value / 60, listed.value % 60);
    bool anyDate = false;
    for (int year = utc.date().year() - 1; year <= utc.date().year() + 1; ++year) {
        const QDate date(year, listed.month, listed.day);
        if (!date.isValid())
            continue;
        anyDate = true;
        if (withinListedSpan(QDateTime(date, clock, Qt::UTC), 60, utc))
            return true;
    }
    return !anyDate;
}

QString listedStampText(quint32 stamp)
{
    if ((stamp & (1u << 31)) == 0)
        return QString();
    const ListedStamp listed = unpackListedStamp(stamp);
    const QString last = listed.clock ? QStringLiteral("%1:%2")
                                            .arg(listed.value / 60, 2, 10, QLatin1Char('0'))
                                            .arg(listed.value % 60, 2, 10, QLatin1Char('0'))
                                      : QString::number(listed.value);
    return QStringLiteral("%1 %2 %3")
        .arg(monthAbbreviations().value(listed.month - 1), QString::number(listed.day), last);
}

QDateTime parseMdtmTime(const QString &text)
{
    // Built from the numbers rather than parsed as a local time and then
    // relabelled: a UTC time that falls into a local daylight-saving gap
    // would otherwise come out shifted or invalid.
    const QStringView digits = QStringView(text).left(14);
    if (digits.size() != 14 || !isAsciiDigits(digits))
        return QDateTime();
    const auto number = [digits](int from, int length) {
        return digits.mid(from, length).toInt();
    };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}
