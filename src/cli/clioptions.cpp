#include "cli/clioptions.h"

#include <QCoreApplication>
#include <QHash>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CliOptions", text);
}

const QHash<QString, CliOptions::Command> &commandNames()
{
    static const QHash<QString, CliOptions::Command> names = {
        {QStringLiteral("list"), CliOptions::Command::List},
        {QStringLiteral("run"), CliOptions::Command::Run},
        {QStringLiteral("test"), CliOptions::Command::Test},
        {QStringLiteral("history"), CliOptions::Command::History},
        {QStringLiteral("daemon"), CliOptions::Command::Daemon},
    };
    return names;
}

// "--name=value" or "--name value": the value, taken from the arguments.
bool takeValue(const QString &argument, const QString &name, const QStringList &arguments, int &index,
               QString *value, QString *error)
{
    const QString withEquals = name + QLatin1Char('=');
    if (argument.startsWith(withEquals)) {
        *value = argument.mid(withEquals.size());
        return true;
    }
    if (index + 1 >= arguments.size()) {
        *error = tr("%1 needs a value.").arg(name);
        return false;
    }
    *value = arguments.at(++index);
    return true;
}

bool isOption(const QString &argument, const QString &name)
{
    return argument == name || argument.startsWith(name + QLatin1Char('='));
}

bool commandTakesOption(CliOptions::Command command, const QString &argument)
{
    switch (command) {
    case CliOptions::Command::Run:
        return argument == QLatin1String("--dry-run") || argument == QLatin1String("-n")
               || argument == QLatin1String("--accept-moved-folder");
    case CliOptions::Command::History:
        return isOption(argument, QStringLiteral("--limit"));
    default:
        return false;
    }
}

QString checkJobCount(const CliOptions &options)
{
    switch (options.command) {
    case CliOptions::Command::Test:
        if (options.jobs.size() != 1)
            return tr("test takes one job.");
        break;
    case CliOptions::Command::History:
        if (options.jobs.size() > 1)
            return tr("history takes at most one job.");
        break;
    case CliOptions::Command::List:
    case CliOptions::Command::Daemon:
        if (!options.jobs.isEmpty())
            return tr("%1 takes no job.").arg(commandNames().key(options.command));
        break;
    default:
        break;
    }
    return QString();
}

} // namespace

CliOptions CliOptions::parse(const QStringList &arguments)
{
    CliOptions options;
    bool optionsEnded = false;
    QStringList positional;
    QStringList commandOptions; // checked once the command is known
    for (int i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            options.help = true;
        } else if (argument == QLatin1String("-v") || argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--verbose")) {
            options.verbose = true;
        } else if (isOption(argument, QStringLiteral("--config"))) {
            if (!takeValue(argument, QStringLiteral("--config"), arguments, i, &options.configFile, &options.error))
                return options;
        } else if (argument == QLatin1String("--dry-run") || argument == QLatin1String("-n")) {
            options.dryRun = true;
            commandOptions.append(argument);
        } else if (argument == QLatin1String("--accept-moved-folder")) {
            options.acceptMovedFolder = true;
            commandOptions.append(argument);
        } else if (isOption(argument, QStringLiteral("--limit"))) {
            QString value;
            if (!takeValue(argument, QStringLiteral("--limit"), arguments, i, &value, &options.error))
                return options;
            bool ok = false;
            options.limit = value.toInt(&ok);
            if (!ok || options.limit < 1) {
                options.error = tr("--limit needs a number of runs from 1 up.");
                return options;
            }
            commandOptions.append(QStringLiteral("--limit"));
        } else {
            options.error = tr("Unknown option %1.").arg(argument);
            return options;
        }
    }

    if (!positional.isEmpty()) {
        const QString name = positional.takeFirst();
        if (!commandNames().contains(name)) {
            options.error = tr("Unknown command '%1'.").arg(name);
            return options;
        }
        options.command = commandNames().value(name);
    }
    options.jobs = positional;
    if (options.help || options.version)
        return options;
    if (options.command == Command::None) {
        options.error = tr("No command given.");
        return options;
    }
    for (const QString &option : qAsConst(commandOptions)) {
        if (!commandTakesOption(options.command, option)) {
            options.error = tr("%1 does not take %2.").arg(commandNames().key(options.command), option);
            return options;
        }
    }
    options.error = checkJobCount(options);
    return options;
}

QString CliOptions::helpText(Command command)
{
    const QString common = tr("\nOptions for every command:\n"
                              "  --config FILE   use another settings file than the user's\n"
                              "  --verbose       show the FTP conversation too\n"
                              "  -h, --help      show this help\n");
    switch (command) {
    case Command::List:
        return tr("usage: skerrypull-cli list\n\n"
                  "Lists each job: its id, whether it is enabled, its schedule, its next run and its\n"
                  "last result.\n")
               + common;
    case Command::Run:
        return tr("usage: skerrypull-cli run [--dry-run] [--accept-moved-folder] [JOB...]\n\n"
                  "Runs the named jobs (by name or id), or every enabled job, one after another.\n"
                  "Exit status 0 only when every run succeeded; the failed runs' reasons are\n"
                  "printed at the end.\n\n"
                  "  -n, --dry-run   walk and decide as a run would, but download, write and delete\n"
                  "                  nothing: list each file a run would download, with its reason,\n"
                  "                  and each local file or folder it would delete\n"
                  "  --accept-moved-folder\n"
                  "                  mirror into each job's local folder where it leads now, also\n"
                  "                  when that is another place than at the job's last run (the\n"
                  "                  folder became a link, or its link was changed); without it\n"
                  "                  such a run fails and writes nothing\n")
               + common;
    case Command::Test:
        return tr("usage: skerrypull-cli test JOB\n\n"
                  "Logs in to the job's server and lists its remote folder, transferring nothing.\n")
               + common;
    case Command::History:
        return tr("usage: skerrypull-cli history [--limit N] [JOB]\n\n"
                  "Shows the past runs of the job, or of every job, newest first.\n\n"
                  "  --limit N       at most N runs per job (20 when not given)\n")
               + common;
    case Command::Daemon:
        return tr("usage: skerrypull-cli daemon\n\n"
                  "Runs the enabled jobs on their schedules, one at a time, until SIGTERM or\n"
                  "SIGINT; takes changes to the settings file as they are saved and writes one\n"
                  "line per event. Only one process runs the schedules of a settings file.\n")
               + common;
    case Command::None:
        break;
    }
    return tr("usage: skerrypull-cli [--config FILE] COMMAND [OPTIONS] [JOB...]\n\n"
              "Mirrors the jobs of Skerrypull's settings file without a window.\n\n"
              "Commands:\n"
              "  list                       each job with its id, schedule, next run and last result\n"
              "  run [--dry-run] [--accept-moved-folder] [JOB...]\n"
              "                             run the named jobs, or every enabled job\n"
              "  test JOB                   log in and list the job's remote folder\n"
              "  history [--limit N] [JOB]  past runs, newest first\n"
              "  daemon                     run the jobs on their schedules until stopped\n\n"
              "Options:\n"
              "  --config FILE   use another settings file than the user's\n"
              "  --verbose       show the FTP conversation too\n"
              "  -h, --help      show this help, or a command's with the command\n"
              "  -v, --version   show the version\n\n"
              "Exit status: 0 success, 1 a run or test failed, 2 a wrong command line or an\n"
              "unknown job, 3 the settings cannot be read or another process runs the schedules.\n");
}
