#include "remote/partname.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace {

// Most file systems allow names of 255 bytes.
constexpr int kMaxNameBytes = 255;
constexpr int kHashDigits = 8;
constexpr int kLastYear = 9999;

// Plain characters, constant from the start: a name may be composed while
// other files' statics are being made.
constexpr char kMarker[] = ".skerrypull-";
constexpr char kSuffix[] = ".part";

int bytesOf(const QString &text)
{
    return int(QFile::encodeName(text).size());
}

// Always 14 digits, 17 with milliseconds: the width tells which.
QString timeText(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    QString text = QString::asprintf("%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), clock.hour(),
                                     clock.minute(), clock.second());
    if (clock.msec() != 0)
        text += QString::asprintf("%03d", clock.msec());
    return text;
}

// Read field by field rather than through a format: a date and time that do
// not exist must not be adjusted into one that does.
QDateTime timeFrom(const QString &digits)
{
    const auto field = [&digits](int from, int length) { return digits.mid(from, length).toInt(); };
    const QDate date(field(0, 4), field(4, 2), field(6, 2));
    const QTime clock(field(8, 2), field(10, 2), field(12, 2), digits.size() > 14 ? field(14, 3) : 0);
    if (!date.isValid() || !clock.isValid())
        return QDateTime();
    return QDateTime(date, clock, Qt::UTC);
}

QString hashOf(const QString &targetName)
{
    const QByteArray digest = QCryptographicHash::hash(targetName.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(kHashDigits));
}

// targetName, cut short so that it and suffix fit in a file name.
QString shortenedFor(const QString &targetName, const QString &suffix)
{
    const int room = kMaxNameBytes - bytesOf(suffix);
    QString name = targetName;
    while (name.size() > 1 && bytesOf(name) > room) {
        name.chop(1);
        // Never leave half of a surrogate pair behind.
        if (name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return name;
}

} // namespace

PartName::PartName(const QString &fileName)
    : m_fileName(fileName)
{
    read(fileName);
}

bool PartName::canCarry(qint64 size, const QDateTime &time)
{
    if (size < 0 || !time.isValid())
        return false;
    const int year = time.toUTC().date().year();
    return year >= 1 && year <= kLastYear;
}

QString PartName::compose(const QString &targetName, qint64 size, const QDateTime &time, const QString &random)
{
    if (!canCarry(size, time)) {
        const QString suffix = QLatin1String(kMarker) + random + QLatin1String(kSuffix);
        return shortenedFor(targetName, suffix) + suffix;
    }
    const QString listing = QString::number(size) + QLatin1Char('-') + timeText(time) + QLatin1Char('-');
    const QString suffix = QLatin1String(kMarker) + listing + random + QLatin1String(kSuffix);
    if (bytesOf(targetName + suffix) <= kMaxNameBytes)
        return targetName + suffix;
    const QString hashedSuffix =
        QLatin1String(kMarker) + listing + hashOf(targetName) + QLatin1Char('-') + random + QLatin1String(kSuffix);
    return shortenedFor(targetName, hashedSuffix) + hashedSuffix;
}

void PartName::read(const QString &fileName)
{
    // Anchored at both ends: a line break after ".part" makes another name.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[^/]+\\.skerrypull-(?:(0|[1-9][0-9]{0,18})-([0-9]{14}|[0-9]{17})-(?:[0-9a-f]{8}-)?)?"
                       "([0-9a-z]{8})\\.part")));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return;
    m_random = match.captured(3);
    if (match.capturedLength(1) == 0) {
        m_ours = true;
        return;
    }
    bool sizeFits = false;
    const qint64 size = match.captured(1).toLongLong(&sizeFits);
    const QString timeDigits = match.captured(2);
    const QDateTime time = timeFrom(timeDigits);
    // Only the spelling compose() gives: no size past what a file can have,
    // no date that does not exist, no milliseconds of 000.
    if (!sizeFits || !time.isValid() || timeText(time) != timeDigits)
        return;
    m_ours = true;
    m_carriesListing = true;
    m_size = size;
    m_time = time;
}

bool PartName::belongsTo(const QString &targetName) const
{
    return m_ours && compose(targetName, m_size, m_time, m_random) == m_fileName;
}
