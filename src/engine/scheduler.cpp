/*
 * Keeps AUTO mode's schedule for the jobs of one JobStore as a hash from job id to next due time.
 * setAuto first claims the file's schedules through the ScheduleOwner, then arms every job and
 * starts a one-second timer, and switching it off clears the hash, stops the timer and releases
 * the claim. Each tick collects the jobs whose time has come, removes each from the hash and emits
 * due for it. A job is armed again only when arm is called for it. Time comes from the injected
 * clock when one is set.
 */
#include "engine/scheduler.h"

#include "engine/jobstore.h"
#include "model/schedule.h"

#include <QTimer>

namespace {

constexpr int kTickMs = 1000;

} // namespace

Scheduler::Scheduler(const JobStore &store, LastRun lastRun, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_lastRun(std::move(lastRun))
    , m_ownerName(tr("another Skerrypull program"))
{
    m_tickTimer = new QTimer(this);
    m_tickTimer->setInterval(kTickMs);
    connect(m_tickTimer, &QTimer::timeout, this, &Scheduler::tick);
}

void Scheduler::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime Scheduler::now() const
{
    // Without an injected clock the system's local time is used.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

bool Scheduler::claim(QString *problem)
{
    if (m_owner.claim(m_store.fileName(), m_ownerName))
        return true;
    if (problem)
        *problem = m_owner.errorString();
    return false;
}

Scheduler::Refusal Scheduler::setAuto(bool on, QString *problem)
{
    if (!on) {
        m_auto = false;
        m_nextDue.clear();
        m_tickTimer->stop();
        m_owner.release();
        return Refusal::None;
    }
    if (m_store.jobs().isEmpty())
        return Refusal::NoJobs;
    if (!claim(problem))
        return Refusal::OwnedElsewhere;
    // A repeated switch-on only renews the claim and leaves the jobs already armed as they are.
    if (!m_auto) {
        m_auto = true;
        m_nextDue.clear();
        for (const MirrorJob &job : m_store.jobs())
            arm(job.id);
        m_tickTimer->start();
    }
    return Refusal::None;
}

void Scheduler::arm(const QString &jobId)
{
    if (!m_auto)
        return;
    const MirrorJob *job = m_store.job(jobId);
    if (!job || !job->enabled || !validateJob(*job)) {
        m_nextDue.remove(jobId);
        return;
    }
    const std::optional<RunRecord> last = m_lastRun(jobId);
    // With no run record, nextRunTime gets an invalid QDateTime as the last run.
    m_nextDue.insert(jobId, nextRunTime(*job, last ? last->finished.toLocalTime() : QDateTime(), now()));
}

void Scheduler::disarm(const QString &jobId)
{
    m_nextDue.remove(jobId);
}

QString Scheduler::nextDueJobId() const
{
    QString best;
    QDateTime bestDue;
    for (const MirrorJob &job : m_store.jobs()) {
        const QDateTime due = m_nextDue.value(job.id);
        if (!job.enabled || !due.isValid())
            continue;
        // The strict comparison means that on equal times the job listed first in the store wins.
        if (best.isEmpty() || due < bestDue) {
            best = job.id;
            bestDue = due;
        }
    }
    return best;
}

void Scheduler::tick()
{
    if (!m_auto)
        return;
    const QDateTime current = now();
    // Ids first: whoever hears of a due job may start its run, and a run may
    // change the list.
    QStringList dueIds;
    for (const MirrorJob &job : m_store.jobs()) {
        const QDateTime next = m_nextDue.value(job.id);
        if (job.enabled && next.isValid() && next <= current)
            dueIds.append(job.id);
    }
    for (const QString &jobId : qAsConst(dueIds)) {
        // A handler of an earlier due signal in this tick may already have disarmed this job, so
        // it is skipped.
        if (!m_nextDue.contains(jobId))
            continue;
        disarm(jobId);
        emit due(jobId);
    }
    emit ticked();
}
