#pragma once

#include "cli/clioptions.h"
#include "cli/consolereporter.h"
#include "model/appsettings.h"
#include "model/mirrorresult.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;
class RunEngine;
class StopSignals;

// The commands of skerrypull-cli, each a thin view of the run engine on the
// settings file's jobs. Each returns the program's exit status.
class CliCommands : public QObject
{
    Q_OBJECT

public:
    enum ExitStatus {
        Success = 0,
        RunFailed = 1,    // a run, dry run or test did not succeed, or was stopped
        UsageError = 2,   // a wrong command line or an unknown job
        CannotStart = 3,  // the settings cannot be used, or another process runs the schedules
    };

    explicit CliCommands(const CliOptions &options, QObject *parent = nullptr);
    ~CliCommands() override;

    int exec();

    // The settings file a command line means: --config, else
    // $SKERRYPULL_CONFIG, else "" for the user's own.
    static QString settingsFileOf(const CliOptions &options);

private:
    bool loadSettings();
    void waitForKeyring();
    void startEngine();
    // The ids of the jobs given by name or id, in the order given; false
    // (having said which) when one is unknown or the name fits several.
    bool resolveJobs(const QStringList &given, QStringList *ids) const;
    // The jobs named on the command line, or else every enabled one.
    bool selectJobsToRun(QStringList *ids) const;
    // The reasons of the runs that did not succeed, under a heading, on
    // the error stream; the exit status they make.
    int reportFailures(const QStringList &failures, const QString &heading);
    QString jobName(const QString &jobId) const;

    int list();
    int runOrDryRun();
    bool acceptLocalFolders(const QStringList &ids);
    int run(const QStringList &ids);
    int dryRun(const QStringList &ids);
    void tellResult(const QString &jobId, const MirrorResult &result);
    int test();
    int history();
    int daemon();
    int mirror();
    int settingsCommand();
    int jobCommand();

    // Ends with a stop signal or when `done` holds; true when it held.
    bool waitUntil(const std::function<bool()> &done);
    void error(const QString &text) const;

    CliOptions m_options;
    AppSettings m_settings;
    std::unique_ptr<ConsoleReporter> m_out;
    std::unique_ptr<RunEngine> m_engine;
    std::unique_ptr<QTemporaryDir> m_oneOffFolder; // mirror: the settings of its one job
    StopSignals *m_stopSignals = nullptr;
    bool m_stopRequested = false;
};
