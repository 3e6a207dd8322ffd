/*
 * Keeps one settings file's job list through AppSettings. Every edit copies the list, changes the
 * copy and hands it to saveExpecting, which stores and writes it. The list that results is then
 * compared with the copy, to report what other processes changed. reload() and the optional
 * watcher take in other saves the same way, emitting changedElsewhere and then reloaded. Keyring
 * answers reach the store through a listener set here and cleared on destruction.
 */
#include "engine/jobstore.h"

#include "engine/settingswatcher.h"
#include "model/appsettings.h"

#include <QFileInfo>

JobStore::JobStore(AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    ensureJobIds(m_settings.jobs);
    // The lambda captures this, so the destructor removes it before the store goes while the
    // settings live on.
    m_settings.setKeyringListener([this] {
        tellWarnings();
        emit passwordsArrived();
    });
}

JobStore::~JobStore()
{
    m_settings.setKeyringListener({});
}

QString JobStore::fileName() const
{
    return m_settings.fileName();
}

bool JobStore::passwordsObfuscatedInFile() const
{
    return m_settings.passwordsObfuscatedInFile();
}

const QList<MirrorJob> &JobStore::jobs() const
{
    return m_settings.jobs;
}

int JobStore::indexOf(const QString &jobId) const
{
    // An empty id never matches, even if some job had one.
    return jobId.isEmpty() ? -1 : jobIndexById(m_settings.jobs, jobId);
}

const MirrorJob *JobStore::job(const QString &jobId) const
{
    const int index = indexOf(jobId);
    return index < 0 ? nullptr : &m_settings.jobs.at(index);
}

QString JobStore::add(MirrorJob job)
{
    // An empty or duplicate id is replaced, so ids stay unique in the list.
    if (job.id.isEmpty() || indexOf(job.id) >= 0)
        job.id = newJobId();
    // -1 because the new job has no index yet; update passes the job's own index.
    job.name = uniqueJobName(m_settings, job.name, -1);
    QList<MirrorJob> expected = m_settings.jobs;
    expected.append(job);
    saveExpecting(expected);
    return job.id;
}

bool JobStore::update(const MirrorJob &edited)
{
    const int index = indexOf(edited.id);
    if (index < 0)
        return false;
    MirrorJob job = edited;
    // Not the editor's: a run may have ended while the job was being edited.
    job.storedResult = m_settings.jobs.at(index).storedResult;
    job.name = uniqueJobName(m_settings, job.name, index);
    QList<MirrorJob> expected = m_settings.jobs;
    expected[index] = job;
    saveExpecting(expected);
    return true;
}

bool JobStore::remove(const QString &jobId)
{
    const int index = indexOf(jobId);
    if (index < 0)
        return false;
    QList<MirrorJob> expected = m_settings.jobs;
    expected.removeAt(index);
    saveExpecting(expected);
    return true;
}

bool JobStore::setEnabled(const QString &jobId, bool enabled)
{
    const int index = indexOf(jobId);
    if (index < 0)
        return false;
    QList<MirrorJob> expected = m_settings.jobs;
    expected[index].enabled = enabled;
    saveExpecting(expected);
    return true;
}

bool JobStore::pinCertificate(const QString &jobId, const QString &fingerprint)
{
    const int index = indexOf(jobId);
    if (index < 0)
        return false;
    QList<MirrorJob> expected = m_settings.jobs;
    expected[index].config.certificateTrust.pinnedSha256 = fingerprint;
    saveExpecting(expected);
    return true;
}

void JobStore::forgetStoredResult(const QString &jobId)
{
    const int index = indexOf(jobId);
    if (index >= 0)
        m_settings.jobs[index].storedResult = StoredResult();
}

void JobStore::save()
{
    saveExpecting(m_settings.jobs);
}

void JobStore::saveExpecting(QList<MirrorJob> expected)
{
    // A job made without an id gets one on its way to the file.
    ensureJobIds(expected);
    // The list takes the expected jobs even in read-only mode, where they last until the process
    // ends.
    m_settings.jobs = expected;
    if (m_readOnly)
        return;
    // The save writes into the file as other processes left it, so the list afterwards can differ
    // from expected.
    m_settings.save();
    if (m_watcher)
        m_watcher->markSeen();
    tellWarnings();
    // Anything that differs from expected came from elsewhere. This process's own change is
    // already in expected and is not reported.
    const Change change = changeBetween(expected, m_settings.jobs);
    if (!change.isEmpty())
        emit changedElsewhere(change);
}

bool JobStore::reload()
{
    // Checked before load() so that an unreadable file leaves the current jobs untouched.
    if (!QFileInfo(m_settings.fileName()).isReadable()) {
        emit warning(tr("Cannot read the settings file %1; the jobs stay as they were.").arg(m_settings.fileName()));
        return false;
    }
    const QList<MirrorJob> before = m_settings.jobs;
    m_settings.load();
    // A job written by hand without an id reads with the same id every
    // time: the file is left as its author wrote it until a change is saved.
    tellWarnings();
    const Change change = changeBetween(before, m_settings.jobs);
    if (!change.isEmpty())
        emit changedElsewhere(change);
    // Sent after every successful reload, even when nothing changed.
    emit reloaded();
    return true;
}

void JobStore::watchFile(int settleMs)
{
    // A second call keeps the first watcher and its settle time.
    if (m_watcher)
        return;
    m_watcher = new SettingsWatcher(m_settings.fileName(), this);
    // A negative value keeps the watcher's default settle time.
    if (settleMs >= 0)
        m_watcher->setSettleMs(settleMs);
    connect(m_watcher, &SettingsWatcher::changed, this, &JobStore::reload);
}

void JobStore::tellWarnings()
{
    for (const QString &message : m_settings.takeWarnings())
        emit warning(message);
}

JobStore::Change JobStore::changeBetween(const QList<MirrorJob> &expected, const QList<MirrorJob> &now)
{
    Change change;
    for (const MirrorJob &job : expected) {
        // Ids found in expected but missing now are removals; ids found now but missing from
        // expected are additions.
        if (jobIndexById(now, job.id) < 0)
            change.removed.append(job.id);
    }
    for (const MirrorJob &job : now) {
        const int was = jobIndexById(expected, job.id);
        if (was < 0) {
            change.added.append(job.id);
            continue;
        }
        // A job may be listed under both edited and rescheduled; isEmpty() looks only at added,
        // removed and edited.
        if (!sameStoredJob(expected.at(was), job))
            change.edited.append(job.id);
        if (!sameSchedule(expected.at(was), job))
            change.rescheduled.append(job.id);
    }
    return change;
}
