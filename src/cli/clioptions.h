#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for: a command, its options and its jobs.
struct CliOptions
{
    enum class Command { None, List, Run, Test, History, Daemon };

    Command command = Command::None;
    QString configFile; // empty: the user's settings file
    bool help = false;
    bool version = false;
    bool dryRun = false;
    bool acceptMovedFolder = false; // run: take each local folder where it leads now
    bool verbose = false; // the FTP conversation too
    int limit = 20;       // history: runs per job
    QStringList jobs;     // names or ids, as given
    QString error;        // why the command line cannot be used; empty when it can

    static CliOptions parse(const QStringList &arguments);
    // The help text of a command, or of the program for Command::None.
    static QString helpText(Command command);
};
