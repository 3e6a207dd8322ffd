#include "model/appsettings.h"

#include "model/filelock.h"
#include "model/keyringpasswords.h"
#include "model/secretservicebus.h"
#include "model/secretstore.h"
#include "model/settingscheck.h"
#include "model/settingssnapshot.h"
#include "model/storedvalue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace {

const QString kOrganisation = QStringLiteral("Tolvane");
const QString kApplication = QStringLiteral("Skerrypull");
// Per job: true when the password is in the keyring, not in "password".
const QString kPasswordInKeyringKey = QStringLiteral("passwordInKeyring");

// The password key stream is kPasswordKeyBase + (i mod 13) for byte i.
constexpr quint8 kPasswordKeyBase = 0x5A;
constexpr int kPasswordKeyLength = 13;

// Keys of schedules written by earlier versions; read when present, removed
// by every save.
const char *const kOlderScheduleKeys[] = {"days", "hours", "minutes", "daily", "dailyTime"};

// Time-out and interval outside their ranges are brought in when read; a
// port outside its range is not (see portFromStored).
constexpr int kDefaultTimeoutSeconds = 30;
constexpr int kDefaultIntervalMins = 60;
constexpr qint64 kMaxPort = 65535;

QByteArray xorWithKeyStream(QByteArray bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(quint8(bytes.at(i)) ^ quint8(kPasswordKeyBase + i % kPasswordKeyLength));
    return bytes;
}

// The per-user file, or the one given.
QSettings openStore(const QString &fileName = QString())
{
    if (!fileName.isEmpty())
        return QSettings(fileName, QSettings::IniFormat);
    return QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisation, kApplication);
}

// Why the file as it is now must be neither taken nor written over, or "".
QString problemOfFile(const QString &file, SettingsSnapshot &current, bool *missing = nullptr)
{
    QString problem;
    const SettingsSnapshot::Outcome outcome = SettingsSnapshot::read(file, current, &problem);
    if (missing)
        *missing = outcome == SettingsSnapshot::Outcome::Missing;
    if (!SettingsSnapshot::mayReplace(outcome))
        return problem;
    return SettingsCheck::problemOf(current, file);
}

// Writers of the settings file take this lock first (see FileLock); a
// writer that waits longer than this reports the save as failed.
constexpr int kWriterLockTimeoutMs = 10000;


// The values of one group of a snapshot, read the way QSettings would give them.
class RecordReader
{
public:
    explicit RecordReader(const QVariantMap &keys)
        : m_keys(keys)
    {
    }
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const
    {
        return m_keys.value(key, fallback);
    }
    bool contains(const QString &key) const { return m_keys.contains(key); }

private:
    const QVariantMap &m_keys;
};

// A stored list may come back as a list or, with one element, as a plain string.
QStringList storedList(const QVariant &value, QChar separator)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    return value.toString().split(separator, Qt::SkipEmptyParts);
}

// A stored number brought into [minimum, maximum] and cut to a whole number;
// `fallback` when the text is not a number. Read as a double so that neither
// a decimal nor a value beyond the range of int is misread.
int boundedWholeNumber(const QVariant &value, int minimum, int maximum, int fallback)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || std::isnan(number))
        return fallback;
    return int(std::clamp(number, double(minimum), double(maximum)));
}

// 0, which no job can connect to, for anything but a port number: a port
// taken modulo 65536 would silently mirror from some other server.
quint16 portFromStored(const QVariant &value)
{
    bool ok = false;
    const qint64 port = value.toLongLong(&ok);
    return ok && port >= 1 && port <= kMaxPort ? quint16(port) : quint16(0);
}

// Any number but 0 has always meant set times, so the mode is settled here
// and a job never carries a number the rest of the program must interpret.
ScheduleMode scheduleModeFromStored(const QVariant &value)
{
    if (const std::optional<ScheduleMode> named = scheduleModeFromName(StoredValue::text(value)))
        return *named;
    return value.toInt() == int(ScheduleMode::Interval) ? ScheduleMode::Interval : ScheduleMode::AtSetTimes;
}

// A mode's word, or its number as stored: a number this version has no
// name for is kept as it is, so that saving writes it back unchanged; every
// user of the modes takes it for the first.
template <typename Mode>
Mode modeFromStored(const QVariant &value, std::optional<Mode> (*fromName)(const QString &))
{
    if (const std::optional<Mode> named = fromName(StoredValue::text(value)))
        return *named;
    return Mode(value.toInt());
}

const QString kPlainPasswordPrefix = QStringLiteral("plain:");

// A "password" value a person wrote: marked plain, or in no form the
// program writes. It stays in the file, as written, for as long as the job's
// password is the one it gives.
bool passwordWrittenByHand(const QString &stored)
{
    return stored.startsWith(kPlainPasswordPrefix) || (!stored.isEmpty() && !AppSettings::isStoredPassword(stored));
}

// A plain password is read whatever savePasswords says: it was put there
// by hand, on purpose.
void readPassword(const QString &stored, MirrorJob &job, bool readStoredForm)
{
    if (stored.startsWith(kPlainPasswordPrefix))
        job.config.password = stored.mid(kPlainPasswordPrefix.size());
    else if (passwordWrittenByHand(stored))
        job.passwordUnrecognised = true;
    else if (readStoredForm)
        job.config.password = AppSettings::deobfuscatePassword(stored);
}

ScheduleRule ruleFromOlderKeys(const RecordReader &store)
{
    ScheduleRule rule;
    rule.days = quint8(store.value(QStringLiteral("days"), 127).toUInt() & ScheduleRule::kAllDays);
    rule.hours = store.value(QStringLiteral("hours"), 16777215u).toUInt() & ScheduleRule::kAllHours;
    rule.minutes = minutesFromTexts(storedList(store.value(QStringLiteral("minutes"), QStringLiteral("0")),
                                               QLatin1Char(',')));
    return rule;
}

void readSchedule(const RecordReader &store, MirrorJob &job)
{
    job.rules.clear();
    if (store.contains(QStringLiteral("scheduleMode"))) {
        job.scheduleMode = scheduleModeFromStored(store.value(QStringLiteral("scheduleMode")));
        if (store.contains(QStringLiteral("rules"))) {
            const QStringList texts = storedList(store.value(QStringLiteral("rules")), QLatin1Char(';'));
            for (const QString &text : texts)
                job.rules.append(ruleFromString(text.trimmed()));
        } else {
            job.rules.append(ruleFromOlderKeys(store));
        }
    } else if (StoredValue::boolean(store.value(QStringLiteral("daily")), false)) {
        // An unreadable time falls back to the old default of 03:00.
        QTime time = store.value(QStringLiteral("dailyTime")).toTime();
        if (!time.isValid())
            time = QTime(3, 0);
        ScheduleRule rule;
        rule.days = ScheduleRule::kAllDays;
        rule.hours = 1u << time.hour();
        rule.minutes = {time.minute()};
        job.scheduleMode = ScheduleMode::AtSetTimes;
        job.rules.append(rule);
    } else {
        job.scheduleMode = ScheduleMode::Interval;
    }

    if (job.rules.isEmpty())
        job.rules.append(ScheduleRule());
}

void readStoredResult(const RecordReader &store, StoredResult &result)
{
    result.finished = store.value(QStringLiteral("lastRun")).toDateTime();
    result.ok = StoredValue::boolean(store.value(QStringLiteral("lastOk")), true);
    result.line = store.value(QStringLiteral("lastSummary")).toString();
    result.message = store.value(QStringLiteral("lastMessage")).toString();
}

// New results go to the run history only. What an earlier version left is
// written back as it was read, so that a job the history knows nothing of
// keeps its last result; the engine drops it once a run of the job is in the
// history, and the keys then go with the next save.
void writeStoredResult(QVariantMap &record, const StoredResult &result)
{
    if (!result.isValid())
        return;
    record.insert(QStringLiteral("lastRun"), result.finished);
    record.insert(QStringLiteral("lastOk"), result.ok);
    record.insert(QStringLiteral("lastSummary"), result.line);
    record.insert(QStringLiteral("lastMessage"), result.message);
}

// A job's protocol by name; files of versions that knew only FTP and FTPS
// say whether TLS is used.
RemoteProtocol protocolFromStored(const RecordReader &store)
{
    if (const std::optional<RemoteProtocol> named = remoteProtocolFromName(StoredValue::text(store.value(QStringLiteral("protocol")))))
        return *named;
    return StoredValue::boolean(store.value(QStringLiteral("useTls")), false) ? RemoteProtocol::Ftps : RemoteProtocol::Ftp;
}

MirrorJob readJob(const RecordReader &store, int position, bool readPasswords)
{
    MirrorJob job;
    MirrorConfig &config = job.config;
    job.name = store.value(QStringLiteral("name")).toString();
    job.enabled = StoredValue::boolean(store.value(QStringLiteral("enabled")), true);
    config.host = store.value(QStringLiteral("host")).toString();
    config.protocol = protocolFromStored(store);
    config.port = portFromStored(store.value(QStringLiteral("port"), defaultPort(config.protocol)));
    config.user = store.value(QStringLiteral("user")).toString();
    readPassword(store.value(QStringLiteral("password")).toString(), job, readPasswords);
    job.passwordFile = store.value(QStringLiteral("passwordFile")).toString();
    job.passwordCommand = store.value(QStringLiteral("passwordCommand")).toString();
    config.keyFile = store.value(QStringLiteral("keyFile")).toString();
    // Seconds in the file, milliseconds in memory.
    const int timeoutSeconds = boundedWholeNumber(store.value(QStringLiteral("timeout")), kMinTimeoutSeconds,
                                                  kMaxTimeoutSeconds, kDefaultTimeoutSeconds);
    config.timeoutMs = timeoutSeconds * 1000;
    config.remoteDir = store.value(QStringLiteral("remoteDir"), QStringLiteral("/")).toString();
    config.localDir = store.value(QStringLiteral("localDir")).toString();
    config.excludes = store.value(QStringLiteral("excludes")).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    config.recursive = StoredValue::boolean(store.value(QStringLiteral("recursive")), true);
    config.deleteExtraneous = StoredValue::boolean(store.value(QStringLiteral("deleteExtraneous")), false);
    config.limitKBps = boundedWholeNumber(store.value(QStringLiteral("limitKBps")), 0, kMaxLimitKBps, 0);
    config.parallelDownloads = boundedWholeNumber(store.value(QStringLiteral("parallelDownloads")),
                                                  kMinParallelDownloads, kMaxParallelDownloads,
                                                  kDefaultParallelDownloads);
    config.syncMode = modeFromStored(store.value(QStringLiteral("syncMode"), 0), syncModeFromName);
    config.compareBy = modeFromStored(store.value(QStringLiteral("compareBy"), 0), compareByFromName);

    job.intervalMins = boundedWholeNumber(store.value(QStringLiteral("intervalMins")), kMinIntervalMins,
                                          kMaxIntervalMins, kDefaultIntervalMins);
    readSchedule(store, job);

    job.id = store.value(QStringLiteral("id")).toString();
    readStoredResult(store, job.storedResult);
    // Anything but a fingerprint counts as none stored: the user is asked again.
    config.certificateTrust.pinnedSha256 = normalisedFingerprint(store.value(QStringLiteral("certSha256")).toString());
    if (job.name.isEmpty())
        job.name = QCoreApplication::translate("AppSettings", "Job %1").arg(position);
    return job;
}

} // namespace

namespace {

const QString kPasswordKey = QStringLiteral("password");
// Changed with every new password kept in the keyring, so that another
// process sharing the file learns that the keyring holds a new one.
const QString kPasswordStampKey = QStringLiteral("passwordStamp");

// The keys that say where a job's password is, as typed values.
QVariantMap passwordFieldsOf(const QVariantMap &element)
{
    QVariantMap fields;
    fields.insert(kPasswordKey, element.value(kPasswordKey).toString());
    if (StoredValue::boolean(element.value(kPasswordInKeyringKey), false))
        fields.insert(kPasswordInKeyringKey, true);
    const QString stamp = element.value(kPasswordStampKey).toString();
    if (!stamp.isEmpty())
        fields.insert(kPasswordStampKey, stamp);
    return fields;
}

// A password written by hand wins over a keyring entry the keys also name.
bool fieldsSayKeyring(const QVariantMap &fields)
{
    return StoredValue::boolean(fields.value(kPasswordInKeyringKey), false)
           && !passwordWrittenByHand(fields.value(kPasswordKey).toString());
}

bool fieldsWrittenByHand(const QVariantMap &fields)
{
    return passwordWrittenByHand(fields.value(kPasswordKey).toString());
}

// What the file holds for the job, the password's keys taken from `passwordFields`.
QVariantMap recordOf(const MirrorJob &job, const QVariantMap &passwordFields)
{
    const MirrorConfig &config = job.config;
    QVariantMap record = passwordFields;
    record.insert(QStringLiteral("name"), job.name);
    record.insert(QStringLiteral("enabled"), job.enabled);
    record.insert(QStringLiteral("host"), config.host);
    record.insert(QStringLiteral("port"), int(config.port));
    record.insert(QStringLiteral("user"), config.user);
    record.insert(QStringLiteral("protocol"), remoteProtocolName(config.protocol));
    // What versions that knew only FTP and FTPS read.
    record.insert(QStringLiteral("useTls"), config.usesTls());
    if (!config.keyFile.isEmpty())
        record.insert(QStringLiteral("keyFile"), config.keyFile);
    record.insert(QStringLiteral("timeout"), config.timeoutMs / 1000);
    record.insert(QStringLiteral("remoteDir"), config.remoteDir);
    record.insert(QStringLiteral("localDir"), config.localDir);
    record.insert(QStringLiteral("excludes"), config.excludes.join(QLatin1Char(';')));
    record.insert(QStringLiteral("recursive"), config.recursive);
    record.insert(QStringLiteral("deleteExtraneous"), config.deleteExtraneous);
    record.insert(QStringLiteral("limitKBps"), config.limitKBps);
    record.insert(QStringLiteral("parallelDownloads"), config.parallelDownloads);
    record.insert(QStringLiteral("syncMode"), int(config.syncMode));
    record.insert(QStringLiteral("compareBy"), int(config.compareBy));
    record.insert(QStringLiteral("scheduleMode"), int(job.scheduleMode));
    record.insert(QStringLiteral("intervalMins"), job.intervalMins);
    QStringList ruleTexts;
    for (const ScheduleRule &rule : job.rules)
        ruleTexts.append(ruleToString(rule));
    record.insert(QStringLiteral("rules"), ruleTexts);
    record.insert(QStringLiteral("id"), job.id);
    writeStoredResult(record, job.storedResult);
    record.insert(QStringLiteral("certSha256"), config.certificateTrust.pinnedSha256);
    // Only where used: an older version meets no key it does not know.
    if (!job.passwordFile.isEmpty())
        record.insert(QStringLiteral("passwordFile"), job.passwordFile);
    if (!job.passwordCommand.isEmpty())
        record.insert(QStringLiteral("passwordCommand"), job.passwordCommand);
    return record;
}

// Puts into `element` what this process changed from `before` to `after`,
// and writes `after` where the element still means what it meant in
// `before` (filling in missing keys, writing odd values as the program now
// reads them). Where another process changed a key this one did not, the
// element keeps the other's value; keys this version does not know stay.
// `meaning` is the element as this version reads it.
void mergeRecord(QVariantMap &element, const QVariantMap &meaning, const QVariantMap &before,
                 const QVariantMap &after)
{
    QSet<QString> keys(before.keyBegin(), before.keyEnd());
    keys.unite(QSet<QString>(after.keyBegin(), after.keyEnd()));
    for (const QString &key : keys) {
        const bool changedHere = before.value(key) != after.value(key);
        const bool unchangedElsewhere = meaning.value(key) == before.value(key);
        if (!changedHere && !unchangedElsewhere)
            continue;
        if (after.contains(key))
            element.insert(key, after.value(key));
        else
            element.remove(key);
    }
    // An earlier version's schedule gives way once the element has its own.
    if (element.contains(QStringLiteral("scheduleMode")) && element.contains(QStringLiteral("rules"))) {
        for (const char *key : kOlderScheduleKeys)
            element.remove(QLatin1String(key));
    }
}

QString tr(const char *text)
{
    return QCoreApplication::translate("AppSettings", text);
}

} // namespace

QString AppSettings::obfuscatePassword(const QString &password)
{
    if (password.isEmpty())
        return QString();
    return QString::fromLatin1(xorWithKeyStream(password.toUtf8()).toBase64());
}

QString AppSettings::deobfuscatePassword(const QString &stored)
{
    // QByteArray::fromBase64 in its default mode skips characters outside
    // the alphabet, which is the leniency old files need.
    return QString::fromUtf8(xorWithKeyStream(QByteArray::fromBase64(stored.toLatin1())));
}

// Exactly what obfuscatePassword writes, of UTF-8 text without control
// characters: a password typed by hand rarely passes all of that (one of a
// few letters and digits now and then does, and then fails to log in).
bool AppSettings::isStoredPassword(const QString &stored)
{
    const QByteArray latin = stored.toLatin1();
    if (stored.isEmpty() || QString::fromLatin1(latin) != stored)
        return false;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != latin)
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = utf8.decode(xorWithKeyStream(decoded.decoded));
    if (utf8.hasError())
        return false;
    return std::none_of(password.cbegin(), password.cend(), [](QChar c) {
        return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F;
    });
}

AppSettings::HomeCheck AppSettings::checkHome()
{
    HomeCheck check;
    check.path = qEnvironmentVariable("HOME");
    if (check.path.isEmpty()) {
        check.outcome = HomeCheck::Outcome::Unset;
        check.problem = tr("There is no home folder (HOME is not set) to keep the settings file in.");
    } else if (QDir::isRelativePath(check.path)) {
        check.outcome = HomeCheck::Outcome::Relative;
        check.problem = tr("The home folder '%1' (HOME) is not a full path.").arg(check.path);
    } else if (!QFileInfo(check.path).isDir()) {
        check.outcome = HomeCheck::Outcome::NotAFolder;
        check.problem = tr("The home folder '%1' (HOME) does not exist or is not a folder.").arg(check.path);
    }
    return check;
}

MirrorJob AppSettings::mergedEdit(const MirrorJob &current, const MirrorJob &opened, const MirrorJob &edited)
{
    // The plain password stands in the password's place: only whether it
    // changed matters here.
    const auto record = [](const MirrorJob &job) {
        return recordOf(job, {{kPasswordKey, job.config.password}});
    };
    const QVariantMap now = record(current);
    QVariantMap merged = now;
    mergeRecord(merged, now, record(opened), record(edited));
    MirrorJob job = readJob(RecordReader(merged), 1, false);
    job.id = current.id;
    job.config.password = merged.value(kPasswordKey).toString();
    const bool samePassword = job.config.password == current.config.password;
    job.passwordProblem = samePassword ? current.passwordProblem : QString();
    job.passwordUnrecognised = samePassword && current.passwordUnrecognised;
    job.storedResult = current.storedResult;
    return job;
}

void AppSettings::setFileName(const QString &fileName)
{
    m_fileName = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
}

QString AppSettings::fileName() const
{
    return m_fileName.isEmpty() ? openStore().fileName() : m_fileName;
}

QString AppSettings::writerLockFile(const QString &settingsFile)
{
    return SettingsSnapshot::targetOf(settingsFile) + QStringLiteral(".writer-lock");
}

QVariantMap AppSettings::optionsRecord() const
{
    QVariantMap options;
    options.insert(QStringLiteral("savePasswords"), savePasswords);
    options.insert(QStringLiteral("runOnStart"), runOnStart);
    options.insert(QStringLiteral("autoWasOn"), autoWasOn);
    options.insert(QStringLiteral("minimiseToTray"), minimiseToTray);
    options.insert(QStringLiteral("verbose"), verbose);
    options.insert(QStringLiteral("checkForUpdates"), checkForUpdates);
    options.insert(QStringLiteral("updateEndpoint"), updateEndpoint);
    options.insert(QStringLiteral("skippedVersion"), skippedVersion);
    options.insert(QStringLiteral("lastUpdateCheck"), lastUpdateCheck);
    options.insert(QStringLiteral("hookCommand"), hookCommand);
    options.insert(QStringLiteral("hookWhen"), hookWhen);
    return options;
}

void AppSettings::takeOptions(const QVariantMap &others)
{
    const RecordReader store(others);
    savePasswords = StoredValue::boolean(store.value(QStringLiteral("savePasswords")), true);
    runOnStart = StoredValue::boolean(store.value(QStringLiteral("runOnStart")), false);
    autoWasOn = StoredValue::boolean(store.value(QStringLiteral("autoWasOn")), false);
    minimiseToTray = StoredValue::boolean(store.value(QStringLiteral("minimiseToTray")), true);
    verbose = StoredValue::boolean(store.value(QStringLiteral("verbose")), false);
    checkForUpdates = StoredValue::boolean(store.value(QStringLiteral("checkForUpdates")), true);
    updateEndpoint = store.value(QStringLiteral("updateEndpoint")).toString();
    skippedVersion = store.value(QStringLiteral("skippedVersion")).toString();
    lastUpdateCheck = store.value(QStringLiteral("lastUpdateCheck")).toDateTime();
    hookCommand = store.value(QStringLiteral("hookCommand")).toString();
    hookWhen = store.value(QStringLiteral("hookWhen"), QLatin1String("always")).toString().trimmed().toLower();
}

SettingsLoad AppSettings::load()
{
    SettingsSnapshot snapshot;
    bool missing = false;
    const QString problem = problemOfFile(fileName(), snapshot, &missing);
    if (!problem.isEmpty()) {
        m_warnings.append(problem);
        return {SettingsLoad::Outcome::Refused, problem};
    }
    takeSnapshot(snapshot);
    return {missing ? SettingsLoad::Outcome::NoFile : SettingsLoad::Outcome::Ok, QString()};
}

// Makes the snapshot this object's settings and the baseline its next save
// compares against. Passwords this object already knows, under the same keys
// of the file, are not asked of the keyring again.
void AppSettings::takeSnapshot(const SettingsSnapshot &snapshot)
{
    // With savePasswords off the file holds none: those typed in this
    // session stay for the session.
    QHash<QString, QString> sessionPasswords;
    if (!savePasswords) {
        for (const MirrorJob &job : qAsConst(jobs))
            sessionPasswords.insert(job.id, job.config.password);
    }
    takeOptions(snapshot.others);
    jobs.clear();
    QStringList idsInFile;
    for (int i = 0; i < snapshot.jobs.size(); ++i) {
        jobs.append(readJob(RecordReader(snapshot.jobs.at(i)), snapshot.jobNumbers.value(i, i + 1), savePasswords));
        idsInFile.append(jobs.last().id);
    }
    // Hand-written jobs and files of earlier versions have no ids: the jobs
    // get ones made from their names, the same at every load, and the next
    // save writes them.
    deriveMissingJobIds(jobs);
    m_baseline = Baseline();
    m_baseline.known = true;
    m_baseline.options = optionsRecord();
    for (int i = 0; i < jobs.size(); ++i) {
        if (jobs.at(i).id != idsInFile.at(i)) {
            QVariantMap withoutId = snapshot.jobs.at(i);
            withoutId.remove(QStringLiteral("id"));
            m_baseline.givenIds.append({withoutId, jobs.at(i).id});
        }
    }
    takePasswords(snapshot);
    if (!savePasswords) {
        for (int i = 0; i < jobs.size(); ++i) {
            if (!fieldsWrittenByHand(passwordFieldsOf(snapshot.jobs.at(i))))
                jobs[i].config.password = sessionPasswords.value(jobs.at(i).id);
        }
    }
    for (int i = 0; i < jobs.size(); ++i)
        m_baseline.jobs.insert(jobs.at(i).id, recordOf(jobs.at(i), passwordFieldsOf(snapshot.jobs.at(i))));
}

// Only the jobs the file sends to the keyring, with keys this object has not
// seen yet, cost a keyring call: they wait for their password (see
// passwordPending) while the keyring answers in its own time.
void AppSettings::takePasswords(const SettingsSnapshot &snapshot)
{
    QHash<QString, KnownPassword> known;
    known.swap(m_known);
    if (savePasswords)
        m_keyringAnswers = SecretServiceBus(SecretStore::kDefaultTimeoutMs).availability().isOk();
    for (int i = 0; i < jobs.size(); ++i) {
        MirrorJob &job = jobs[i];
        const QVariantMap fields = passwordFieldsOf(snapshot.jobs.at(i));
        const auto same = known.constFind(job.id);
        if (m_newPasswords.contains(job.id)) {
            // Typed here, on its way into the keyring: newer than the file.
            job.config.password = m_newPasswords.value(job.id);
            if (same != known.cend())
                m_known.insert(job.id, *same);
            continue;
        }
        // Read from the file as it stands, and kept there as written.
        if (fieldsWrittenByHand(fields)) {
            m_known.insert(job.id, {fields, job.config.password, QString()});
            continue;
        }
        if (!savePasswords)
            continue;
        if (same != known.cend() && same->fields == fields) {
            job.config.password = same->password;
            job.passwordProblem = same->problem;
        } else if (fieldsSayKeyring(fields)) {
            job.passwordPending = true;
            m_reads.insert(keyring().read(job.id), {job.id, fields});
            continue;
        }
        m_known.insert(job.id, {fields, job.config.password, job.passwordProblem});
    }
    if (!savePasswords)
        m_passwordStorage = PasswordStorage::None;
    else
        m_passwordStorage = m_keyringAnswers && !m_passwordsLeftInFile ? PasswordStorage::Keyring
                                                                       : PasswordStorage::SettingsFile;
}

AppSettings::KeyringLink::KeyringLink() = default;
AppSettings::KeyringLink::~KeyringLink() = default;
AppSettings::KeyringLink::KeyringLink(const KeyringLink &) {}

KeyringPasswords &AppSettings::keyring()
{
    if (!m_keyring.passwords) {
        m_keyring.passwords = std::make_unique<KeyringPasswords>();
        QObject::connect(m_keyring.passwords.get(), &KeyringPasswords::answered, m_keyring.passwords.get(),
                         [this](quint64 request, KeyringPasswords::Operation operation, const QString &key,
                                const SecretStore::Result &result) {
                             Q_UNUSED(key)
                             switch (operation) {
                             case KeyringPasswords::Operation::Read:
                                 passwordRead(request, result);
                                 break;
                             case KeyringPasswords::Operation::Write:
                                 passwordWritten(request, result);
                                 break;
                             case KeyringPasswords::Operation::Remove:
                                 if (!result.isOk())
                                     m_warnings.append(tr("A password no longer used could not be removed from the "
                                                          "keyring: %1.")
                                                           .arg(result.reason));
                                 break;
                             }
                             if (m_keyringListener)
                                 m_keyringListener();
                         });
    }
    return *m_keyring.passwords;
}

bool AppSettings::keyringBusy() const
{
    return m_keyring.passwords && m_keyring.passwords->pending() > 0;
}

void AppSettings::setKeyringListener(std::function<void()> listener)
{
    m_keyringListener = std::move(listener);
}

// Lands only on the job as it was when asked: a reload or an edit meanwhile
// asked again or knows better.
void AppSettings::passwordRead(quint64 request, const SecretStore::Result &result)
{
    const PendingRead read = m_reads.take(request);
    const int index = jobIndexById(jobs, read.jobId);
    if (index < 0 || !jobs.at(index).passwordPending || m_newPasswords.contains(read.jobId)
        || passwordFieldsOf(m_baseline.jobs.value(read.jobId)) != read.fields)
        return;
    MirrorJob &job = jobs[index];
    job.passwordPending = false;
    if (result.isOk()) {
        job.config.password = result.secret;
        job.passwordProblem.clear();
    } else {
        job.config.password.clear();
        job.passwordProblem = result.reason;
        m_warnings.append(
            tr("The password of '%1' could not be read from the keyring: %2.").arg(job.name, result.reason));
    }
    m_known.insert(job.id, {read.fields, job.config.password, job.passwordProblem});
}

// The file is told where the password went with a save of its own.
void AppSettings::passwordWritten(quint64 request, const SecretStore::Result &result)
{
    const PendingWrite written = m_writes.take(request);
    // A newer password for the job was typed meanwhile: its write follows.
    if (m_newPasswords.value(written.jobId) != written.password || !m_newPasswords.contains(written.jobId))
        return;
    m_newPasswords.remove(written.jobId);
    const int index = jobIndexById(jobs, written.jobId);
    const QString name = index < 0 ? QString() : jobs.at(index).name;
    QVariantMap fields;
    if (result.isOk()) {
        fields.insert(kPasswordKey, QString());
        fields.insert(kPasswordInKeyringKey, true);
        fields.insert(kPasswordStampKey, newJobId().left(8));
    } else {
        // With no keyring at all the window says once where passwords go; a
        // keyring that refuses one is worth a word each time.
        if (result.outcome != SecretStore::Outcome::NoService)
            m_warnings.append(tr("The password of '%1' stays obfuscated in the settings file: %2.")
                                  .arg(name, result.reason));
        fields.insert(kPasswordKey, obfuscatePassword(written.password));
    }
    if (index < 0) {
        // Removed while its password was being stored.
        if (result.isOk())
            keyring().remove(written.jobId);
        return;
    }
    m_known.insert(written.jobId, {fields, written.password, QString()});
    // Only says where the password went: a keyring that refused it is asked
    // again by the next save the program makes, not by this one.
    m_onlyRecording = true;
    save();
    m_onlyRecording = false;
}

// Where the job's password goes with this save: unchanged keys when the
// password is the one they stand for; obfuscated in the file when no keyring
// answers; otherwise the keys stay as they were until the keyring has taken
// the new password, and a save of its own then says so.
QVariantMap AppSettings::passwordFieldsFor(const MirrorJob &job)
{
    const QString &password = job.config.password;
    const auto known = m_known.constFind(job.id);
    // Written by hand: kept as written while it gives the job's password.
    if (known != m_known.cend() && fieldsWrittenByHand(known->fields) && known->password == password)
        return known->fields;
    if (!savePasswords)
        return passwordFieldsOf({});
    // What the file says now: also for a password still being read.
    const QVariantMap unchanged =
        known != m_known.cend() ? known->fields : passwordFieldsOf(m_baseline.jobs.value(job.id));
    if (m_newPasswords.contains(job.id) && m_newPasswords.value(job.id) == password)
        return unchanged;
    // Also a password the keyring could not give at load: saving the empty
    // one over its entry would lose it for good. One found obfuscated in the
    // file moves into a keyring that answers.
    if (known != m_known.cend() && known->password == password
        && (fieldsSayKeyring(known->fields) || password.isEmpty() || !m_keyringAnswers || m_onlyRecording))
        return known->fields;
    if (job.passwordPending)
        return unchanged;
    if (password.isEmpty()) {
        m_newPasswords.remove(job.id);
        return passwordFieldsOf({});
    }
    if (!m_keyringAnswers) {
        QVariantMap fields;
        fields.insert(kPasswordKey, obfuscatePassword(password));
        m_known.insert(job.id, {fields, password, QString()});
        return fields;
    }
    m_newPasswords.insert(job.id, password);
    m_writes.insert(keyring().write(job.id, password), {job.id, password});
    return unchanged;
}

void AppSettings::removeKeyringEntries(const QSet<QString> &ids)
{
    for (const QString &id : ids) {
        keyring().remove(id);
        m_known.remove(id);
    }
}

QStringList AppSettings::takeWarnings()
{
    QStringList warnings;
    warnings.swap(m_warnings);
    return warnings;
}

void AppSettings::save()
{
    saveOnce();
}

namespace {

// The job's id in an element of the file: its own when usable and not taken
// by an earlier element, the one given to it at load when it had none,
// otherwise the one a load of the file as it is now gives it.
QString idOfElement(const QVariantMap &element, const QString &asLoaded,
                    const QList<QPair<QVariantMap, QString>> &givenIds, const QSet<QString> &taken)
{
    const QString own = usableJobId(element.value(QStringLiteral("id")).toString());
    if (!own.isEmpty() && !taken.contains(own))
        return own;
    QVariantMap withoutId = element;
    withoutId.remove(QStringLiteral("id"));
    for (const auto &given : givenIds) {
        if (given.first == withoutId && !taken.contains(given.second))
            return given.second;
    }
    return taken.contains(asLoaded) ? newJobId() : asLoaded;
}

// The ids a load of the snapshot gives its elements, in order.
QStringList idsAsLoaded(const SettingsSnapshot &snapshot)
{
    QList<MirrorJob> inFile;
    for (int i = 0; i < snapshot.jobs.size(); ++i)
        inFile.append(readJob(RecordReader(snapshot.jobs.at(i)), snapshot.jobNumbers.value(i, i + 1), false));
    deriveMissingJobIds(inFile);
    QStringList ids;
    for (const MirrorJob &job : qAsConst(inFile))
        ids.append(job.id);
    return ids;
}

} // namespace

// The file as it is now with this object's changes since its baseline put
// in: by job id and key, so that what another process changed meanwhile
// stays, a job removed elsewhere stays removed, and one added elsewhere is
// kept.
SettingsSnapshot AppSettings::merged(const SettingsSnapshot &current, const QList<QVariantMap> &mine) const
{
    SettingsSnapshot result = current;
    AppSettings inFile;
    inFile.takeOptions(current.others);
    mergeRecord(result.others, inFile.optionsRecord(), m_baseline.options, optionsRecord());

    QHash<QString, QVariantMap> mineById;
    for (const QVariantMap &record : mine)
        mineById.insert(record.value(QStringLiteral("id")).toString(), record);
    result.jobs.clear();
    QSet<QString> taken;
    const QStringList loadedIds = idsAsLoaded(current);
    for (int i = 0; i < current.jobs.size() && !m_baseline.replaces; ++i) {
        QVariantMap element = current.jobs.at(i);
        const QString id = idOfElement(element, loadedIds.at(i), m_baseline.givenIds, taken);
        const bool removedHere = m_baseline.jobs.contains(id) && !mineById.contains(id);
        if (removedHere || taken.contains(id))
            continue;
        element.insert(QStringLiteral("id"), id);
        if (mineById.contains(id)) {
            const MirrorJob asRead = readJob(RecordReader(element), current.jobNumbers.value(i, i + 1), false);
            const QVariantMap meaning = recordOf(asRead, passwordFieldsOf(element));
            mergeRecord(element, meaning, m_baseline.jobs.value(id), mineById.value(id));
        }
        taken.insert(id);
        result.jobs.append(element);
    }
    // Added here; one that was in the baseline and is gone from the file was
    // removed elsewhere, and stays so.
    for (const QVariantMap &record : mine) {
        const QString id = record.value(QStringLiteral("id")).toString();
        if (!taken.contains(id) && (m_baseline.replaces || !m_baseline.jobs.contains(id))) {
            taken.insert(id);
            result.jobs.append(record);
        }
    }
    return result;
}

// A list made without loading the file replaces the file's: the file is its
// baseline, so that every job and option it lacks counts as removed.
AppSettings::Baseline AppSettings::baselineOf(const SettingsSnapshot &current)
{
    Baseline baseline;
    baseline.known = true;
    baseline.replaces = true;
    QVariantMap options = current.others;
    for (const QString &key : optionsRecord().keys())
        options.remove(key);
    baseline.options = options; // every option differs: all are written
    QList<MirrorJob> inFile;
    for (int i = 0; i < current.jobs.size(); ++i)
        inFile.append(readJob(RecordReader(current.jobs.at(i)), current.jobNumbers.value(i, i + 1), false));
    for (int i = 0; i < inFile.size(); ++i) {
        const QString id = usableJobId(inFile.at(i).id);
        if (!id.isEmpty())
            baseline.jobs.insert(id, recordOf(inFile.at(i), passwordFieldsOf(current.jobs.at(i))));
    }
    return baseline;
}

void AppSettings::saveOnce()
{
    FileLock lock;
    SettingsSnapshot current;
    QString problem;
    if (!lock.lock(writerLockFile(fileName()), kWriterLockTimeoutMs))
        problem = tr("The settings were not saved: %1").arg(lock.errorString());
    else if (const QString unusable = problemOfFile(fileName(), current); !unusable.isEmpty())
        problem = tr("The settings were not saved, and the file is left as it is: %1").arg(unusable);
    if (!problem.isEmpty()) {
        m_warnings.append(problem);
        return;
    }
    if (!m_baseline.known) {
        m_baseline = baselineOf(current);
        // Unknown to this object: a save replaces them, so their keys go.
        m_baseline.givenIds.clear();
    }
    const QSet<QString> inKeyringBefore = keyringIds(m_baseline.jobs);

    // A job made without an id gets one on its way to the file, so that it
    // reads back the same every time from then on.
    ensureJobIds(jobs);
    if (savePasswords)
        m_keyringAnswers = SecretServiceBus(SecretStore::kDefaultTimeoutMs).availability().isOk();
    m_passwordsLeftInFile = false;
    QList<QVariantMap> mine;
    QHash<QString, QVariantMap> mineById;
    for (const MirrorJob &job : qAsConst(jobs)) {
        mine.append(recordOf(job, passwordFieldsFor(job)));
        mineById.insert(job.id, mine.last());
        if (!mine.last().value(kPasswordKey).toString().isEmpty())
            m_passwordsLeftInFile = true;
    }
    const SettingsSnapshot result = merged(current, mine);
    if (!result.write(fileName(), &problem)) {
        m_warnings.append(tr("The settings were not saved: %1").arg(problem));
        return;
    }
    // The file first: should the program end in between, an entry left in
    // the keyring costs less than a job that lost its password.
    removeKeyringEntries(inKeyringBefore - keyringIds(mineById));
    takeSnapshot(result);
}

QSet<QString> AppSettings::keyringIds(const QHash<QString, QVariantMap> &records)
{
    QSet<QString> ids;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (fieldsSayKeyring(*it))
            ids.insert(it.key());
    }
    return ids;
}

namespace {

// A value the window keeps in the settings file beside the jobs.
QVariant windowValue(const QString &fileName, const QString &key)
{
    SettingsSnapshot current;
    SettingsSnapshot::read(fileName, current);
    return current.others.value(key);
}

// Not into a file load() would refuse.
void storeWindowValue(const QString &key, const QVariant &value)
{
    const QString file = openStore().fileName();
    FileLock lock;
    SettingsSnapshot current;
    if (!lock.lock(AppSettings::writerLockFile(file), kWriterLockTimeoutMs) || !problemOfFile(file, current).isEmpty())
        return;
    current.others.insert(key, value);
    current.write(file);
}

} // namespace

QByteArray AppSettings::loadWindowGeometry()
{
    return windowValue(openStore().fileName(), QStringLiteral("geometry")).toByteArray();
}

void AppSettings::saveWindowGeometry(const QByteArray &geometry)
{
    storeWindowValue(QStringLiteral("geometry"), geometry);
}

QStringList AppSettings::loadHiddenJobColumns()
{
    return windowValue(openStore().fileName(), QStringLiteral("hiddenJobColumns")).toStringList();
}

void AppSettings::saveHiddenJobColumns(const QStringList &columns)
{
    storeWindowValue(QStringLiteral("hiddenJobColumns"), columns);
}
