#pragma once

#include "cli/clioptions.h"
#include "model/mirrorjob.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class AppSettings;
class ConsoleReporter;
class RunEngine;

// The commands that change what the settings file holds — job add, edit,
// remove, enable, disable — and the ones that show a job or the program's
// options. Each returns the program's exit status.
class JobCommands
{
    Q_DECLARE_TR_FUNCTIONS(JobCommands)

public:
    // `waitForKeyring` returns once the keyring has taken what it was given.
    JobCommands(const CliOptions &options, AppSettings &settings, RunEngine &engine, ConsoleReporter &out,
                std::function<void()> waitForKeyring);

    int exec();
    int settings();

    // The job as `job show` prints it, one "Field: value" line each.
    static QStringList describe(const MirrorJob &job);

private:
    int add();
    int edit();
    int show();
    int remove();
    int setEnabled(bool enabled);
    int setOption(const QString &key, const QString &value);

    // The job's id, or "" having said why there is none.
    QString resolve(const QString &wanted) const;
    // The ids of every job named on the command line; false having said
    // which one is not known.
    bool resolveAll(QStringList *ids) const;
    // Whether another job than `exceptId` has this name, in any case.
    bool nameTaken(const QString &name, const QString &exceptId) const;
    // Whether the settings file now holds the job as meant; says so when not.
    bool stored(const QString &jobId, const std::function<bool(const QVariantMap *element)> &holds);
    void warnAboutSharedFolder(const MirrorJob &job) const;
    void error(const QString &text) const;

    const CliOptions &m_options;
    AppSettings &m_settings;
    RunEngine &m_engine;
    ConsoleReporter &m_out;
    std::function<void()> m_waitForKeyring;
};
