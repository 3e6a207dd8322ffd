#pragma once

#include "engine/runrecord.h"
#include "engine/scheduleowner.h"
#include "model/mirrorjob.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class JobStore;
class QTimer;

// AUTO mode for one settings file: which jobs are armed and when each is due
// next, a tick once a second that says which are due, and the claim on the
// file's schedules, so that however many front ends run, only one process
// runs them. Time comes from an injectable clock.
class Scheduler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    using LastRun = std::function<std::optional<RunRecord>(const QString &jobId)>;

    enum class Refusal {
        None,
        NoJobs,          // AUTO without any job would do nothing
        OwnedElsewhere,  // another process runs the file's schedules
    };

    Scheduler(const JobStore &store, LastRun lastRun, QObject *parent = nullptr);

    void setClock(Clock clock);
    QDateTime now() const;

    // How this process is named to the others that find the schedules
    // claimed ("the Skerrypull window", "the background service").
    void setOwnerName(const QString &who) { m_ownerName = who; }
    // Claims the schedules of the settings file for this process without
    // switching AUTO on (a service that waits for its first job). False with
    // `problem` when another process holds them.
    bool claim(QString *problem = nullptr);
    bool ownsSchedules() const { return m_owner.isHeld(); }

    // On claims the schedules and arms every enabled job that can run; off
    // disarms them all and gives the schedules up.
    Refusal setAuto(bool on, QString *problem = nullptr);
    bool isAuto() const { return m_auto; }

    // Arms the job: its next run counts from its last run, or from now.
    // Disabled jobs and jobs that cannot run are disarmed instead.
    void arm(const QString &jobId);
    void disarm(const QString &jobId);
    QDateTime nextDue(const QString &jobId) const { return m_nextDue.value(jobId); }
    // The armed enabled job due first, or "".
    QString nextDueJobId() const;
    int armedCount() const { return int(m_nextDue.size()); }

    // Says which armed jobs are due (each is disarmed first: it is armed
    // again when its run ends); once a second while AUTO is on.
    void tick();

signals:
    void due(const QString &jobId);
    void ticked();

private:
    const JobStore &m_store;
    LastRun m_lastRun;
    Clock m_clock;
    QTimer *m_tickTimer = nullptr;
    bool m_auto = false;
    QHash<QString, QDateTime> m_nextDue;
    ScheduleOwner m_owner;
    QString m_ownerName;
};
