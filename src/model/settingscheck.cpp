/*
 * Decides whether a settings snapshot is one this program can use, returning a translated message
 * or an empty string. problemOf first refuses a file that has keys but neither a job list nor any
 * listed option key. It then checks the yes-or-no options and each job in file order, and stops at
 * the first value StoredValue::understood rejects. Only keys in the tables below have their values
 * checked, so free-text keys and keys this version does not know pass through.
 */
#include "model/settingscheck.h"

#include "model/settingssnapshot.h"
#include "model/storedvalue.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace {

using Kind = StoredValue::Kind;

// Pairs a key's name with the kind of value StoredValue must understand for it; for kJobKeys the
// name is relative to a job element.
struct KnownKey
{
    const char *key;
    Kind kind;
};

// The program's options that take a yes or no.
const KnownKey kOptionKeys[] = {
    {"savePasswords", Kind::Boolean}, {"runOnStart", Kind::Boolean}, {"minimiseToTray", Kind::Boolean},
    {"verbose", Kind::Boolean},       {"checkForUpdates", Kind::Boolean}, {"autoWasOn", Kind::Boolean},
};

// Other keys outside the job list that tell a file of this program.
const char *const kOtherOptionKeys[] = {"updateEndpoint", "skippedVersion", "lastUpdateCheck",
                                        "geometry",       "hookCommand",    "hookWhen"};

// A job's keys that take something else than free text, earlier versions'
// schedule keys included.
const KnownKey kJobKeys[] = {
    {"enabled", Kind::Boolean},
    {"useTls", Kind::Boolean},
    {"protocol", Kind::Protocol},
    {"recursive", Kind::Boolean},
    {"deleteExtraneous", Kind::Boolean},
    {"passwordInKeyring", Kind::Boolean},
    {"lastOk", Kind::Boolean},
    {"daily", Kind::Boolean},
    {"port", Kind::Number},
    {"timeout", Kind::Number},
    {"limitKBps", Kind::Number},
    {"parallelDownloads", Kind::Number},
    {"intervalMins", Kind::Number},
    {"days", Kind::Number},
    {"hours", Kind::Number},
    {"syncMode", Kind::SyncMode},
    {"compareBy", Kind::CompareBy},
    {"scheduleMode", Kind::ScheduleMode},
};

QString tr(const char *text)
{
    return QCoreApplication::translate("SettingsCheck", text);
}

// A value written with commas reads back as a QStringList, so it is joined with ", " to echo
// roughly what was written: a,b shows as "a, b".
QString shownValue(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

// True as soon as the file has a job list, even an empty one, or any one key from either option
// table; the values themselves are not looked at here.
bool holdsAnyKnownKey(const SettingsSnapshot &snapshot)
{
    if (snapshot.jobList)
        return true;
    for (const KnownKey &known : kOptionKeys) {
        if (snapshot.others.contains(QLatin1String(known.key)))
            return true;
    }
    for (const char *key : kOtherOptionKeys) {
        if (snapshot.others.contains(QLatin1String(key)))
            return true;
    }
    return false;
}

// An option not written gives an invalid QVariant, which understood() accepts, so only options
// present in the file can fail; the first failing one in table order is reported.
QString optionProblem(const QVariantMap &others, const QString &file)
{
    for (const KnownKey &known : kOptionKeys) {
        const QVariant stored = others.value(QLatin1String(known.key));
        if (!StoredValue::understood(stored, known.kind))
            return tr("The settings file '%1' has %2=%3, which this version cannot read: %2 takes %4.")
                .arg(file, QLatin1String(known.key), shownValue(stored), StoredValue::expected(known.kind));
    }
    return QString();
}

QString jobProblem(const QVariantMap &element, int number, const QString &file)
{
    for (const KnownKey &known : kJobKeys) {
        const QVariant stored = element.value(QLatin1String(known.key));
        if (StoredValue::understood(stored, known.kind))
            continue;
        // A job without a name is called by the "Job %1" wording translated in the AppSettings
        // context, with its number in the file.
        QString name = element.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            name = QCoreApplication::translate("AppSettings", "Job %1").arg(number);
        // "%5\%3" shows where the key sits in the file, e.g. job 2's port as 2\port under [jobs].
        return tr("The settings file '%1' cannot be used: job '%2' has %3=%4 (%5\\%3 in [jobs]), which this "
                  "version cannot read: %3 takes %6.")
            .arg(file, name, QLatin1String(known.key), shownValue(stored), QString::number(number),
                 StoredValue::expected(known.kind));
    }
    return QString();
}

} // namespace

QString SettingsCheck::problemOf(const SettingsSnapshot &snapshot, const QString &fileName)
{
    const QString file = QDir::toNativeSeparators(fileName);
    // With no key outside the job list the foreign-file test is skipped, so a file holding only a
    // job list, or no keys at all, goes straight on to the value checks.
    if (!snapshot.others.isEmpty() && !holdsAnyKnownKey(snapshot))
        return tr("The settings file '%1' holds none of this program's settings (no job list, no known option): "
                  "it is not a settings file of this program.")
            .arg(file);
    QString problem = optionProblem(snapshot.others, file);
    // The loop stops at the first problem; jobNumbers.value(i, i + 1) falls back to the 1-based
    // position when no number was recorded for element i.
    for (int i = 0; i < snapshot.jobs.size() && problem.isEmpty(); ++i)
        problem = jobProblem(snapshot.jobs.at(i), snapshot.jobNumbers.value(i, i + 1), file);
    return problem;
}
