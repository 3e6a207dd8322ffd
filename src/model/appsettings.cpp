#include "model/appsettings.h"

#include "model/privatefile.h"
#include "model/secretstore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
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
constexpr int kMinTimeoutSeconds = 1;
constexpr int kMaxTimeoutSeconds = 3600;
constexpr int kDefaultTimeoutSeconds = 30;
constexpr int kMinIntervalMins = 1;
constexpr int kMaxIntervalMins = 7 * 24 * 60;
constexpr int kMaxLimitKBps = 1000000; // about 1 GB/s: anything above is no limit worth having
constexpr int kDefaultIntervalMins = 60;
constexpr int kDefaultPort = 21;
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

// Every writer calls this before its first change. QSettings replaces the
// file with a new one that inherits the old one's permissions, so the file
// must be private before the first write, not after.
void keepStorePrivate(const QSettings &store)
{
    QString problem;
    if (!makePrivateFile(store.fileName(), &problem))
        qWarning("Settings file not made private: %s", qUtf8Printable(problem));
}

// The 1-based indexes of the job list's elements present in the file, up to
// the list's stored size, ascending. Only elements the file really holds are
// read, so a corrupt size or index cannot make the program build billions of
// empty jobs. `store` is inside the list's group.
QList<int> presentElementIndexes(const QSettings &store, int storedSize)
{
    QList<int> indexes;
    for (const QString &group : store.childGroups()) {
        bool ok = false;
        const int index = group.toInt(&ok);
        // "01" or "+1" is no element QSettings would read, and would repeat "1".
        if (ok && index >= 1 && index <= storedSize && group == QString::number(index))
            indexes.append(index);
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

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
    return value.toInt() == int(ScheduleMode::Interval) ? ScheduleMode::Interval : ScheduleMode::AtSetTimes;
}

ScheduleRule ruleFromOlderKeys(const QSettings &store)
{
    ScheduleRule rule;
    rule.days = quint8(store.value(QStringLiteral("days"), 127).toUInt() & ScheduleRule::kAllDays);
    rule.hours = store.value(QStringLiteral("hours"), 16777215u).toUInt() & ScheduleRule::kAllHours;
    rule.minutes = minutesFromTexts(storedList(store.value(QStringLiteral("minutes"), QStringLiteral("0")),
                                               QLatin1Char(',')));
    return rule;
}

void readSchedule(const QSettings &store, MirrorJob &job)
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
    } else if (store.value(QStringLiteral("daily"), false).toBool()) {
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

void readStoredResult(const QSettings &store, StoredResult &result)
{
    result.finished = store.value(QStringLiteral("lastRun")).toDateTime();
    result.ok = store.value(QStringLiteral("lastOk"), true).toBool();
    result.line = store.value(QStringLiteral("lastSummary")).toString();
    result.message = store.value(QStringLiteral("lastMessage")).toString();
}

// New results go to the run history only. What an earlier version left is
// written back as it was read, so that a job the history knows nothing of
// keeps its last result; the engine drops it once a run of the job is in the
// history, and the keys then go with the next save.
void writeStoredResult(QSettings &store, const StoredResult &result)
{
    if (!result.isValid())
        return;
    store.setValue(QStringLiteral("lastRun"), result.finished);
    store.setValue(QStringLiteral("lastOk"), result.ok);
    store.setValue(QStringLiteral("lastSummary"), result.line);
    store.setValue(QStringLiteral("lastMessage"), result.message);
}

MirrorJob readJob(const QSettings &store, int position, bool readPasswords)
{
    MirrorJob job;
    MirrorConfig &config = job.config;
    job.name = store.value(QStringLiteral("name")).toString();
    job.enabled = store.value(QStringLiteral("enabled"), true).toBool();
    config.host = store.value(QStringLiteral("host")).toString();
    config.port = portFromStored(store.value(QStringLiteral("port"), kDefaultPort));
    config.user = store.value(QStringLiteral("user")).toString();
    if (readPasswords)
        config.password = AppSettings::deobfuscatePassword(store.value(QStringLiteral("password")).toString());
    config.useTls = store.value(QStringLiteral("useTls"), false).toBool();
    // Seconds in the file, milliseconds in memory.
    const int timeoutSeconds = boundedWholeNumber(store.value(QStringLiteral("timeout")), kMinTimeoutSeconds,
                                                  kMaxTimeoutSeconds, kDefaultTimeoutSeconds);
    config.timeoutMs = timeoutSeconds * 1000;
    config.remoteDir = store.value(QStringLiteral("remoteDir"), QStringLiteral("/")).toString();
    config.localDir = store.value(QStringLiteral("localDir")).toString();
    config.excludes = store.value(QStringLiteral("excludes")).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    config.recursive = store.value(QStringLiteral("recursive"), true).toBool();
    config.deleteExtraneous = store.value(QStringLiteral("deleteExtraneous"), false).toBool();
    config.limitKBps = boundedWholeNumber(store.value(QStringLiteral("limitKBps")), 0, kMaxLimitKBps, 0);
    config.parallelDownloads = boundedWholeNumber(store.value(QStringLiteral("parallelDownloads")),
                                                  kMinParallelDownloads, kMaxParallelDownloads,
                                                  kDefaultParallelDownloads);
    // A number this version has no name for is kept as it is, so that saving
    // writes it back unchanged; every user of the modes takes it for the first.
    config.syncMode = SyncMode(store.value(QStringLiteral("syncMode"), 0).toInt());
    config.compareBy = CompareBy(store.value(QStringLiteral("compareBy"), 0).toInt());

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

// What a job's element in the file says about its password.
struct AppSettings::StoredPassword
{
    QString obfuscated;
    bool inKeyring = false;
};

namespace {

void writeJob(QSettings &store, const MirrorJob &job, const QString &obfuscatedPassword,
              bool passwordInKeyring)
{
    const MirrorConfig &config = job.config;
    store.setValue(QStringLiteral("name"), job.name);
    store.setValue(QStringLiteral("enabled"), job.enabled);
    store.setValue(QStringLiteral("host"), config.host);
    store.setValue(QStringLiteral("port"), int(config.port));
    store.setValue(QStringLiteral("user"), config.user);
    store.setValue(QStringLiteral("password"), obfuscatedPassword);
    if (passwordInKeyring)
        store.setValue(kPasswordInKeyringKey, true);
    store.setValue(QStringLiteral("useTls"), config.useTls);
    store.setValue(QStringLiteral("timeout"), config.timeoutMs / 1000);
    store.setValue(QStringLiteral("remoteDir"), config.remoteDir);
    store.setValue(QStringLiteral("localDir"), config.localDir);
    store.setValue(QStringLiteral("excludes"), config.excludes.join(QLatin1Char(';')));
    store.setValue(QStringLiteral("recursive"), config.recursive);
    store.setValue(QStringLiteral("deleteExtraneous"), config.deleteExtraneous);
    store.setValue(QStringLiteral("limitKBps"), config.limitKBps);
    store.setValue(QStringLiteral("parallelDownloads"), config.parallelDownloads);
    store.setValue(QStringLiteral("syncMode"), int(config.syncMode));
    store.setValue(QStringLiteral("compareBy"), int(config.compareBy));
    store.setValue(QStringLiteral("scheduleMode"), int(job.scheduleMode));
    store.setValue(QStringLiteral("intervalMins"), job.intervalMins);

    QStringList ruleTexts;
    for (const ScheduleRule &rule : job.rules)
        ruleTexts.append(ruleToString(rule));
    store.setValue(QStringLiteral("rules"), ruleTexts);
    for (const char *key : kOlderScheduleKeys)
        store.remove(QLatin1String(key));

    store.setValue(QStringLiteral("id"), job.id);
    writeStoredResult(store, job.storedResult);
    store.setValue(QStringLiteral("certSha256"), config.certificateTrust.pinnedSha256);
}

// The ids of the jobs whose passwords the file, as it is now, says are in the
// keyring. `store` is at the top level.
QSet<QString> idsWithPasswordInKeyring(QSettings &store)
{
    QSet<QString> ids;
    store.beginGroup(QStringLiteral("jobs"));
    const int storedSize = store.value(QStringLiteral("size")).toInt();
    for (int index : presentElementIndexes(store, storedSize)) {
        store.beginGroup(QString::number(index));
        if (store.value(kPasswordInKeyringKey, false).toBool())
            ids.insert(store.value(QStringLiteral("id")).toString());
        store.endGroup();
    }
    store.endGroup();
    return ids;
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

void AppSettings::setFileName(const QString &fileName)
{
    m_fileName = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
}

QString AppSettings::fileName() const
{
    return m_fileName.isEmpty() ? openStore().fileName() : m_fileName;
}

void AppSettings::load()
{
    QSettings store = openStore(m_fileName);
    savePasswords = store.value(QStringLiteral("savePasswords"), true).toBool();
    runOnStart = store.value(QStringLiteral("runOnStart"), false).toBool();
    minimiseToTray = store.value(QStringLiteral("minimiseToTray"), true).toBool();
    verbose = store.value(QStringLiteral("verbose"), false).toBool();
    checkForUpdates = store.value(QStringLiteral("checkForUpdates"), true).toBool();
    updateEndpoint = store.value(QStringLiteral("updateEndpoint")).toString();
    skippedVersion = store.value(QStringLiteral("skippedVersion")).toString();
    lastUpdateCheck = store.value(QStringLiteral("lastUpdateCheck")).toDateTime();

    // The list is read element by element, as groups "jobs/1", "jobs/2"...,
    // which is the layout QSettings gives an array.
    jobs.clear();
    QList<bool> inKeyring;
    store.beginGroup(QStringLiteral("jobs"));
    const int storedSize = store.value(QStringLiteral("size")).toInt();
    for (int index : presentElementIndexes(store, storedSize)) {
        store.beginGroup(QString::number(index));
        jobs.append(readJob(store, index, savePasswords));
        inKeyring.append(store.value(kPasswordInKeyringKey, false).toBool());
        store.endGroup();
    }
    store.endGroup();
    // Files of earlier versions have no ids: the jobs get them now and keep
    // them from the next save on.
    QStringList idsInFile;
    for (const MirrorJob &job : qAsConst(jobs))
        idsInFile.append(job.id);
    ensureJobIds(jobs);
    m_newIdsAtLoad = false;
    for (int i = 0; i < jobs.size(); ++i)
        m_newIdsAtLoad = m_newIdsAtLoad || jobs.at(i).id != idsInFile.at(i);
    readKeyringPasswords(inKeyring);
}

// Only the jobs the file sends to the keyring cost a keyring call; the one
// probe tells where new passwords will go.
void AppSettings::readKeyringPasswords(const QList<bool> &inKeyring)
{
    m_keyringPasswords.clear();
    m_unreadableIds.clear();
    if (!savePasswords) {
        m_passwordStorage = PasswordStorage::None;
        return;
    }
    SecretStore keyring;
    m_passwordStorage = keyring.isAvailable() ? PasswordStorage::Keyring : PasswordStorage::SettingsFile;
    for (int i = 0; i < jobs.size(); ++i) {
        if (!inKeyring.at(i))
            continue;
        MirrorJob &job = jobs[i];
        const SecretStore::Result result = keyring.read(job.id);
        if (result.isOk()) {
            job.config.password = result.secret;
            m_keyringPasswords.insert(job.id, result.secret);
        } else {
            job.config.password.clear();
            job.passwordProblem = result.reason;
            m_unreadableIds.insert(job.id);
            m_warnings.append(tr("The password of '%1' could not be read from the keyring: %2.")
                                  .arg(job.name, result.reason));
        }
    }
}

AppSettings::StoredPassword AppSettings::storedPassword(SecretStore &keyring, const MirrorJob &job,
                                                        const QSet<QString> &inKeyringBefore)
{
    const QString &password = job.config.password;
    if (!savePasswords)
        return {};
    // Saving an empty password over an entry that could not be read would
    // lose the password for good.
    if (password.isEmpty())
        return {QString(), m_unreadableIds.contains(job.id)};
    const auto known = m_keyringPasswords.constFind(job.id);
    if (inKeyringBefore.contains(job.id) && known != m_keyringPasswords.cend() && *known == password)
        return {QString(), true};

    const SecretStore::Result result = keyring.write(job.id, password);
    if (result.isOk()) {
        m_keyringPasswords.insert(job.id, password);
        m_unreadableIds.remove(job.id);
        return {QString(), true};
    }
    // With no keyring at all the window says once where passwords go; a
    // keyring that refuses one is worth a word each time.
    if (result.outcome != SecretStore::Outcome::NoService)
        m_warnings.append(tr("The password of '%1' stays obfuscated in the settings file: %2.")
                              .arg(job.name, result.reason));
    m_passwordStorage = PasswordStorage::SettingsFile;
    return {obfuscatePassword(password), false};
}

void AppSettings::removeKeyringEntries(SecretStore &keyring, const QSet<QString> &ids)
{
    for (const QString &id : ids) {
        const SecretStore::Result result = keyring.remove(id);
        if (!result.isOk())
            m_warnings.append(tr("A password no longer used could not be removed from the keyring: %1.")
                                  .arg(result.reason));
        m_keyringPasswords.remove(id);
        m_unreadableIds.remove(id);
    }
}

QStringList AppSettings::takeWarnings()
{
    QStringList warnings;
    warnings.swap(m_warnings);
    return warnings;
}

// The keyring is asked with a local event loop, in which the program may ask
// for another save of this object: that one is done by the save under way,
// once more at its end, never in the middle of it.
void AppSettings::save()
{
    if (m_saving) {
        m_saveAgain = true;
        return;
    }
    m_saving = true;
    do {
        m_saveAgain = false;
        saveOnce();
    } while (m_saveAgain);
    m_saving = false;
}

void AppSettings::saveOnce()
{
    QSettings store = openStore(m_fileName);
    keepStorePrivate(store);
    // The list as last saved says which keyring entries are ours, also
    // when this object did not load it.
    QSet<QString> inKeyringBefore = idsWithPasswordInKeyring(store);
    for (auto it = m_keyringPasswords.cbegin(); it != m_keyringPasswords.cend(); ++it)
        inKeyringBefore.insert(it.key());
    store.setValue(QStringLiteral("savePasswords"), savePasswords);
    store.setValue(QStringLiteral("runOnStart"), runOnStart);
    store.setValue(QStringLiteral("minimiseToTray"), minimiseToTray);
    store.setValue(QStringLiteral("verbose"), verbose);
    store.setValue(QStringLiteral("checkForUpdates"), checkForUpdates);
    store.setValue(QStringLiteral("updateEndpoint"), updateEndpoint);
    store.setValue(QStringLiteral("skippedVersion"), skippedVersion);
    store.setValue(QStringLiteral("lastUpdateCheck"), lastUpdateCheck);

    // Drop the old list first so no element of a longer list survives.
    store.remove(QStringLiteral("jobs"));
    // A job made without an id gets one on its way to the file, so that it
    // reads back the same every time from then on.
    QList<MirrorJob> stored = jobs;
    ensureJobIds(stored);
    SecretStore keyring;
    if (!savePasswords)
        m_passwordStorage = PasswordStorage::None;
    else
        m_passwordStorage = keyring.isAvailable() ? PasswordStorage::Keyring : PasswordStorage::SettingsFile;
    QSet<QString> inKeyringNow;
    store.beginWriteArray(QStringLiteral("jobs"), int(stored.size()));
    for (int i = 0; i < stored.size(); ++i) {
        const MirrorJob &job = stored.at(i);
        const StoredPassword password = storedPassword(keyring, job, inKeyringBefore);
        if (password.inKeyring)
            inKeyringNow.insert(job.id);
        store.setArrayIndex(i);
        writeJob(store, job, password.obfuscated, password.inKeyring);
    }
    store.endArray();
    // The file first: should the program end in between, an entry left in
    // the keyring costs less than a job that lost its password.
    store.sync();
    removeKeyringEntries(keyring, inKeyringBefore - inKeyringNow);
}

QByteArray AppSettings::loadWindowGeometry()
{
    return openStore().value(QStringLiteral("geometry")).toByteArray();
}

void AppSettings::saveWindowGeometry(const QByteArray &geometry)
{
    QSettings store = openStore();
    keepStorePrivate(store);
    store.setValue(QStringLiteral("geometry"), geometry);
}
