/*
 * Interprets values read from the settings file for the kinds StoredValue names. number and text
 * treat a value QSettings read as a list of two or more items as neither a number nor text.
 * boolean tries a yes/no word, then a number, then QVariant's own conversion. understood accepts
 * missing or empty values and any finite number for every kind, then words by kind; expected gives
 * the wording messages show.
 */
#include "model/storedvalue.h"

#include "model/remoteprotocol.h"

#include "model/mirrorconfig.h"
#include "model/mirrorjob.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>

namespace {

// Case and surrounding spaces are ignored: " On " is true, "NO" is false, anything else is none.
std::optional<bool> booleanWord(const QString &text)
{
    static const char *const yes[] = {"yes", "on", "true"};
    static const char *const no[] = {"no", "off", "false"};
    const QString word = text.trimmed();
    for (const char *candidate : yes) {
        if (word.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const char *candidate : no) {
        if (word.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return false;
    }
    return std::nullopt;
}

// Only two or more items count as a list; a one-item list is still handled as a single value.
bool isList(const QVariant &stored)
{
    return stored.typeId() == QMetaType::QStringList && stored.toStringList().size() > 1;
}

} // namespace

QString StoredValue::text(const QVariant &stored)
{
    if (isList(stored))
        return QString();
    return stored.toString();
}

std::optional<double> StoredValue::number(const QVariant &stored)
{
    if (isList(stored))
        return std::nullopt;
    bool ok = false;
    // The trimmed text is parsed, so " 42 " gives 42; nan and infinities parse but are refused by
    // the isfinite check.
    const double value = stored.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool StoredValue::boolean(const QVariant &stored, bool fallback)
{
    if (!stored.isValid())
        return fallback;
    if (const std::optional<bool> word = booleanWord(text(stored)))
        return *word;
    // A number counts by being non-zero: "0" and "0.0" are false, "2" is true.
    if (const std::optional<double> value = number(stored))
        return *value != 0.0;
    return stored.toBool();
}

bool StoredValue::understood(const QVariant &stored, Kind kind)
{
    // Nothing, or nothing written after the '=': read as always.
    if (!stored.isValid() || (!isList(stored) && stored.toString().trimmed().isEmpty()))
        return true;
    // Any finite number is accepted for every kind, Protocol included, before any word is looked
    // at.
    if (number(stored))
        return true;
    const QString word = text(stored);
    switch (kind) {
    case Kind::Boolean:
        return booleanWord(word).has_value();
    case Kind::Number:
        // Number has no words, so text that did not parse as a number above fails.
        return false;
    case Kind::SyncMode:
        return syncModeFromName(word).has_value();
    case Kind::CompareBy:
        return compareByFromName(word).has_value();
    case Kind::ScheduleMode:
        return scheduleModeFromName(word).has_value();
    case Kind::Protocol:
        return remoteProtocolFromName(word).has_value();
    }
    return false;
}

QString StoredValue::expected(Kind kind)
{
    switch (kind) {
    case Kind::Boolean:
        return QCoreApplication::translate("StoredValue", "yes or no (also on/off, true/false, 1/0)");
    case Kind::Number:
        return QCoreApplication::translate("StoredValue", "a number");
    case Kind::SyncMode:
        return QCoreApplication::translate("StoredValue", "new-and-changed, new-only or full");
    case Kind::CompareBy:
        return QCoreApplication::translate("StoredValue", "size-and-time, size or time");
    case Kind::ScheduleMode:
        return QCoreApplication::translate("StoredValue", "interval or set-times");
    case Kind::Protocol:
        return QCoreApplication::translate("StoredValue", "ftp, ftps, implicit-ftps or sftp");
    }
    return QString();
}
