#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the command line asks for: a command, its options and its jobs.
struct CliOptions
{
    enum class Command { None, List, Run, Test, History, Daemon, Job, Mirror, Settings };
    enum class JobAction { None, Add, Edit, Remove, Enable, Disable, Show };

    // One job option as given ("--local", "/srv/m"); a switch has an empty value.
    using JobOption = QPair<QString, QString>;

    Command command = Command::None;
    JobAction jobAction = JobAction::None;
    QString configFile; // empty: $SKERRYPULL_CONFIG, else the user's settings file
    bool help = false;
    bool version = false;
    bool dryRun = false;
    bool acceptMovedFolder = false; // run: take each local folder where it leads now
    bool verbose = false;           // the protocol conversation and every repeated warning too
    bool quiet = false;             // errors only
    bool json = false;              // results as JSON, one object per line
    int limit = 20;                 // history: runs per job
    QStringList jobs;               // names or ids as given; job add: the name; mirror: URL and folder
    QList<JobOption> jobOptions;    // job add/edit and mirror, in the order given
    QString error;                  // why the command line cannot be used; empty when it can

    static CliOptions parse(const QStringList &arguments);
    // The help text of a command, or of the program for Command::None.
    static QString helpText(Command command);
    // Whether the command may change the settings file.
    bool writesSettings() const;
};
