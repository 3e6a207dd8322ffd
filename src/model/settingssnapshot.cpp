#include "model/settingssnapshot.h"

#include "model/settingstext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kJobsGroup = QStringLiteral("jobs");
constexpr int kMaxLinkHops = 16;

QString tr(const char *text)
{
    return QCoreApplication::translate("SettingsSnapshot", text);
}

bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

// The 1-based indexes of the job list's elements present in the file, up to
// the list's stored size, ascending. Only elements the file really holds are
// read, so a corrupt size cannot make the program build billions of empty
// jobs. `store` is inside the list's group.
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

QVariantMap keysOfGroup(QSettings &store)
{
    QVariantMap keys;
    for (const QString &key : store.allKeys())
        keys.insert(key, store.value(key));
    return keys;
}

// A key of the job list that is not "size" nor inside a numbered element,
// or "". Such keys are what a person writes who took [jobs] for one job.
QString keyOutsideElements(const QStringList &keys)
{
    static const QRegularExpression elementKey(QStringLiteral("^[0-9]+/."));
    const QString prefix = kJobsGroup + QLatin1Char('/');
    for (const QString &key : keys) {
        if (!key.startsWith(prefix))
            continue;
        const QString inList = key.mid(prefix.size());
        if (inList != QLatin1String("size") && !elementKey.match(inList).hasMatch())
            return inList;
    }
    return QString();
}

void readFrom(QSettings &store, SettingsSnapshot &snapshot)
{
    for (const QString &key : store.allKeys()) {
        if (key.startsWith(kJobsGroup + QLatin1Char('/')))
            snapshot.jobList = true;
        else
            snapshot.others.insert(key, store.value(key));
    }
    store.beginGroup(kJobsGroup);
    const int storedSize = store.value(QStringLiteral("size")).toInt();
    for (int index : presentElementIndexes(store, storedSize)) {
        store.beginGroup(QString::number(index));
        snapshot.jobs.append(keysOfGroup(store));
        snapshot.jobNumbers.append(index);
        store.endGroup();
    }
    store.endGroup();
}

void writeTo(QSettings &store, const SettingsSnapshot &snapshot)
{
    for (auto it = snapshot.others.cbegin(); it != snapshot.others.cend(); ++it)
        store.setValue(it.key(), it.value());
    store.beginWriteArray(kJobsGroup, int(snapshot.jobs.size()));
    for (int i = 0; i < snapshot.jobs.size(); ++i) {
        store.setArrayIndex(i);
        const QVariantMap &job = snapshot.jobs.at(i);
        for (auto it = job.cbegin(); it != job.cend(); ++it)
            store.setValue(it.key(), it.value());
    }
    store.endArray();
}

// A file beside `target` that QSettings may fill; removed when it goes out
// of scope unless renamed away.
bool makeSibling(const QString &target, QTemporaryFile &file, QString *problem)
{
    file.setFileTemplate(target + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return fail(problem, tr("Cannot create a new settings file beside '%1': %2")
                                 .arg(QDir::toNativeSeparators(target), file.errorString()));
    file.close();
    return true;
}

bool flushToDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return ::fsync(file.handle()) == 0;
}

// The old file's owner bits, none for the group and others; 0600 for a new
// one. A file reached through a symbolic link is someone's deliberate set-up:
// it keeps its mode, and that it was not made private is said.
mode_t modeFor(const QString &fileName, const QString &target)
{
    struct stat status;
    if (::stat(QFile::encodeName(target).constData(), &status) != 0)
        return S_IRUSR | S_IWUSR;
    if (QFileInfo(fileName).isSymLink()) {
        qWarning("Settings file not made private: '%s' is a symbolic link, which is not followed.",
                 qUtf8Printable(QDir::toNativeSeparators(fileName)));
        return status.st_mode & 07777;
    }
    return (status.st_mode & S_IRWXU) | S_IRUSR | S_IWUSR;
}

} // namespace

QString SettingsSnapshot::targetOf(const QString &fileName)
{
    QString path = QFileInfo(fileName).absoluteFilePath();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = QFileInfo(info.absolutePath(), info.symLinkTarget()).absoluteFilePath();
    }
    return path;
}

SettingsSnapshot::Outcome SettingsSnapshot::read(const QString &fileName, SettingsSnapshot &snapshot,
                                                 QString *problem)
{
    snapshot = SettingsSnapshot();
    const QString shown = QDir::toNativeSeparators(fileName);
    // Only "no such file" is a missing file: a path through a file, or a
    // folder that may not be entered, is a file that cannot be read.
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0) {
        if (errno == ENOENT)
            return Outcome::Missing;
        fail(problem, tr("Cannot read the settings file '%1': %2")
                          .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        return Outcome::Unreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        fail(problem, tr("Cannot read the settings file '%1': it is a folder.").arg(shown));
        return Outcome::Unreadable;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(problem, tr("Cannot read the settings file '%1': %2").arg(shown, file.errorString()));
        return Outcome::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const Outcome outcome = readBytes(bytes, shown, snapshot, problem);
    if (outcome != Outcome::Ok)
        snapshot = SettingsSnapshot();
    return outcome;
}

SettingsSnapshot::Outcome SettingsSnapshot::readBytes(const QByteArray &bytes, const QString &shown,
                                                      SettingsSnapshot &snapshot, QString *problem)
{
    snapshot.bytes = bytes;
    const QString notText = SettingsText::problemOf(bytes, shown);
    if (!notText.isEmpty()) {
        fail(problem, notText);
        return Outcome::Refused;
    }
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/skerrypull-settings-XXXXXX.ini"));
    const QByteArray whole = SettingsText::withWholeValues(bytes);
    if (!copy.open() || copy.write(whole) != whole.size() || !copy.flush()) {
        fail(problem, tr("Cannot read the settings file '%1': no room for a private copy (%2)")
                          .arg(shown, copy.errorString()));
        return Outcome::Unreadable;
    }
    copy.close();
    QSettings store(copy.fileName(), QSettings::IniFormat);
    QString stray = keyOutsideElements(store.allKeys());
    if (!stray.isEmpty()) {
        fail(problem, tr("The settings file '%1' cannot be used: its [jobs] group holds '%2', but jobs are written "
                         "as a numbered list (1\\name=..., 1\\host=..., 2\\name=..., then size=2); see the "
                         "manual page skerrypull-settings(5).")
                          .arg(shown, stray.replace(QLatin1Char('/'), QLatin1Char('\\'))));
        return Outcome::Refused;
    }
    readFrom(store, snapshot);
    return Outcome::Ok;
}

bool SettingsSnapshot::write(const QString &fileName, QString *problem) const
{
    const QString target = targetOf(fileName);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return fail(problem, tr("Cannot create the folder of '%1'.").arg(QDir::toNativeSeparators(target)));
    QTemporaryFile sibling;
    if (!makeSibling(target, sibling, problem))
        return false;
    {
        QSettings store(sibling.fileName(), QSettings::IniFormat);
        store.clear();
        writeTo(store, *this);
        store.sync();
        if (store.status() != QSettings::NoError)
            return fail(problem, tr("Cannot write the settings file '%1' (is the disk full?).")
                                     .arg(QDir::toNativeSeparators(target)));
    }
    const QByteArray from = QFile::encodeName(sibling.fileName());
    if (::chmod(from.constData(), modeFor(fileName, target)) != 0 || !flushToDisk(sibling.fileName()))
        return fail(problem, tr("Cannot write the settings file '%1': %2")
                                 .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(errno))));
    if (std::rename(from.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(problem, tr("Cannot replace the settings file '%1': %2")
                                 .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(errno))));
    sibling.setAutoRemove(false); // renamed: its name is the settings file's now
    return true;
}
