#pragma once

#include <QString>

// Only one process runs the schedules (AUTO mode) of a settings file at a
// time: the window or the background service, never both, or every job would
// run twice. The owner holds an advisory lock on a file beside the settings
// file, which the system drops when the process ends however it ends; the
// file names the owner so that the others can say who it is.
class ScheduleOwner
{
public:
    ScheduleOwner() = default;
    ~ScheduleOwner();
    ScheduleOwner(const ScheduleOwner &) = delete;
    ScheduleOwner &operator=(const ScheduleOwner &) = delete;

    // Claims the schedules of `settingsFile` for this process, described to
    // others as `who` ("the background service", "the Skerrypull window").
    // False with errorString() when another process holds them or the lock
    // cannot be made. Claiming again while held is a no-op.
    bool claim(const QString &settingsFile, const QString &who);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // Who runs the schedules of the file now, as "the background service
    // (process 1234)"; empty when no process does. This process's own claim
    // counts too.
    static QString currentOwner(const QString &settingsFile);

    // The lock file beside a settings file.
    static QString lockFileFor(const QString &settingsFile);

private:
    int m_fd = -1;
    QString m_error;
};
