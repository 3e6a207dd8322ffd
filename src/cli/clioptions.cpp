/*
 * Parses the program's arguments into a CliOptions in one pass and then checks them against the
 * command. Options are recognised as they come, in any position. Words that are not options are
 * kept aside until all arguments are read; then the first word picks the command, a second word
 * after job picks the action, and the rest become the jobs. Only after that are the command-only
 * options and the job options checked against the command, and the number of job words checked.
 * The first problem found is kept in options.error and ends the parse.
 */
#include "cli/clioptions.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// These functions are not members of a QObject, so they translate in the CliOptions context.
QString tr(const char *text)
{
    return QCoreApplication::translate("CliOptions", text);
}

// Built once on first use; the same table maps back to names for messages.
const QHash<QString, CliOptions::Command> &commandNames()
{
    static const QHash<QString, CliOptions::Command> names = {
        {QStringLiteral("list"), CliOptions::Command::List},
        {QStringLiteral("run"), CliOptions::Command::Run},
        {QStringLiteral("test"), CliOptions::Command::Test},
        {QStringLiteral("history"), CliOptions::Command::History},
        {QStringLiteral("daemon"), CliOptions::Command::Daemon},
        {QStringLiteral("job"), CliOptions::Command::Job},
        {QStringLiteral("mirror"), CliOptions::Command::Mirror},
        {QStringLiteral("settings"), CliOptions::Command::Settings},
    };
    return names;
}

const QHash<QString, CliOptions::JobAction> &jobActionNames()
{
    static const QHash<QString, CliOptions::JobAction> names = {
        {QStringLiteral("add"), CliOptions::JobAction::Add},
        {QStringLiteral("edit"), CliOptions::JobAction::Edit},
        {QStringLiteral("remove"), CliOptions::JobAction::Remove},
        {QStringLiteral("enable"), CliOptions::JobAction::Enable},
        {QStringLiteral("disable"), CliOptions::JobAction::Disable},
        {QStringLiteral("show"), CliOptions::JobAction::Show},
    };
    return names;
}

// Where a job option may be given.
enum OptionUse { ForJobs = 1, ForMirror = 2, ForBoth = ForJobs | ForMirror };

// One row per job option: whether it takes a value, and which commands accept it.
struct JobOptionSpec
{
    const char *name;
    bool takesValue;
    OptionUse use;
};

// Every option that says something about a job, stored or one-off.
const JobOptionSpec kJobOptions[] = {
    {"--name", true, ForJobs},
    {"--url", true, ForJobs},
    {"--host", true, ForJobs},
    {"--port", true, ForBoth},
    {"--user", true, ForBoth},
    {"--protocol", true, ForJobs},
    {"--key", true, ForBoth},
    {"--remote", true, ForJobs},
    {"--local", true, ForJobs},
    {"--exclude", true, ForBoth},
    {"--no-excludes", false, ForJobs},
    {"--mode", true, ForBoth},
    {"--compare", true, ForBoth},
    {"--prune", false, ForBoth},
    {"--no-prune", false, ForJobs},
    {"--recursive", false, ForJobs},
    {"--no-recursive", false, ForBoth},
    {"--parallel", true, ForBoth},
    {"--limit-rate", true, ForBoth},
    {"--timeout", true, ForBoth},
    {"--schedule", true, ForJobs},
    {"--enable", false, ForJobs},
    {"--disable", false, ForJobs},
    {"--fingerprint", true, ForBoth},
    {"--verify", false, ForMirror},
    {"--forget-fingerprint", false, ForJobs},
    {"--ask-password", false, ForBoth},
    {"--password-file", true, ForBoth},
    {"--password-command", true, ForJobs},
    {"--no-password", false, ForJobs},
};

// A flag without a value matches only exactly, so e.g. --prune=yes finds no spec and becomes an
// unknown option; an option with a value matches its name or name=value.
const JobOptionSpec *jobOptionSpec(const QString &argument)
{
    for (const JobOptionSpec &spec : kJobOptions) {
        const QString name = QLatin1String(spec.name);
        if (argument == name || (spec.takesValue && argument.startsWith(name + QLatin1Char('='))))
            return &spec;
    }
    return nullptr;
}

// "--name=value" or "--name value": the value, taken from the arguments.
bool takeValue(const QString &argument, const QString &name, const QStringList &arguments, int &index,
               QString *value, QString *error)
{
    // e.g. --limit=5 gives 5 without moving index; --limit 5 moves index past the 5.
    const QString withEquals = name + QLatin1Char('=');
    if (argument.startsWith(withEquals)) {
        *value = argument.mid(withEquals.size());
        return true;
    }
    // The next argument is taken whatever it is, so --config --json takes --json as the file name.
    if (index + 1 >= arguments.size()) {
        *error = tr("%1 needs a value.").arg(name);
        return false;
    }
    *value = arguments.at(++index);
    return true;
}

// Requires the = so that a longer option sharing the prefix is not taken for this one, e.g.
// --configx is not --config.
bool isOption(const QString &argument, const QString &name)
{
    return argument == name || argument.startsWith(name + QLatin1Char('='));
}

QString commandName(const CliOptions &options)
{
    // The name is found in the table by its value; e.g. job with Add gives "job add".
    QString name = commandNames().key(options.command);
    if (options.command == CliOptions::Command::Job && options.jobAction != CliOptions::JobAction::None)
        name += QLatin1Char(' ') + jobActionNames().key(options.jobAction);
    return name;
}

// Only run, mirror and job add take --dry-run.
bool takesDryRun(const CliOptions &options)
{
    return options.command == CliOptions::Command::Run || options.command == CliOptions::Command::Mirror
           || (options.command == CliOptions::Command::Job && options.jobAction == CliOptions::JobAction::Add);
}

// Only the three options collected as command options are checked here; any other string is
// refused.
bool commandTakesOption(const CliOptions &options, const QString &option)
{
    if (option == QLatin1String("--dry-run"))
        return takesDryRun(options);
    if (option == QLatin1String("--accept-moved-folder"))
        return options.command == CliOptions::Command::Run || options.command == CliOptions::Command::Mirror;
    if (option == QLatin1String("--limit"))
        return options.command == CliOptions::Command::History;
    return false;
}

// mirror takes options marked for mirror or for both, and job add and edit take those for jobs or
// for both; every other command takes none, so --verify goes only with mirror and --name only with
// job add or edit.
bool takesJobOptions(const CliOptions &options, OptionUse use)
{
    if (options.command == CliOptions::Command::Mirror)
        return use & ForMirror;
    return options.command == CliOptions::Command::Job && (use & ForJobs)
           && (options.jobAction == CliOptions::JobAction::Add || options.jobAction == CliOptions::JobAction::Edit);
}

QString checkJobCount(const CliOptions &options)
{
    using Command = CliOptions::Command;
    using Action = CliOptions::JobAction;
    // The job words are whatever positional words remain after the command and the action.
    const int count = options.jobs.size();
    switch (options.command) {
    case Command::Test:
        return count == 1 ? QString() : tr("test takes one job.");
    case Command::History:
        return count <= 1 ? QString() : tr("history takes at most one job.");
    case Command::List:
    case Command::Daemon:
        return count == 0 ? QString() : tr("%1 takes no job.").arg(commandName(options));
    case Command::Mirror:
        return count == 2 ? QString() : tr("mirror takes a server address and a local folder.");
    case Command::Settings:
        // settings set KEY VALUE arrives as three job words, the first of them set.
        if (count == 0 || (count == 3 && options.jobs.first() == QLatin1String("set")))
            return QString();
        return tr("settings takes nothing, or set KEY VALUE.");
    case Command::Job:
        // job without an action gets past takeCommand and is refused here.
        if (options.jobAction == Action::None)
            return tr("job needs one of add, edit, remove, enable, disable, show.");
        if (options.jobAction == Action::Add || options.jobAction == Action::Edit || options.jobAction == Action::Show)
            return count == 1 ? QString() : tr("%1 takes one job.").arg(commandName(options));
        // remove, enable and disable take any number of jobs from one up.
        return count >= 1 ? QString() : tr("%1 takes one job or more.").arg(commandName(options));
    case Command::Run:
    // run takes any number of jobs; none means every enabled one.
    case Command::None:
        break;
    }
    return QString();
}

// Options every command takes; false when `argument` is none of them.
bool takeCommonOption(const QString &argument, const QStringList &arguments, int &i, CliOptions &options)
{
    // A --config with no value sets options.error and still counts as taken; the parse loop then
    // stops on the error.
    if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
        options.help = true;
    else if (argument == QLatin1String("-V") || argument == QLatin1String("--version"))
        options.version = true;
    else if (argument == QLatin1String("-v") || argument == QLatin1String("--verbose"))
        options.verbose = true;
    else if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet"))
        options.quiet = true;
    else if (argument == QLatin1String("--json"))
        options.json = true;
    else if (isOption(argument, QStringLiteral("--config")))
        takeValue(argument, QStringLiteral("--config"), arguments, i, &options.configFile, &options.error);
    else
        return false;
    return true;
}

// The commands and job actions among the words, in order; the rest are jobs.
QString takeCommand(QStringList positional, CliOptions &options)
{
    // With no words at all the command stays None, which parse refuses after checking help and
    // version.
    if (positional.isEmpty())
        return QString();
    const QString name = positional.takeFirst();
    if (!commandNames().contains(name))
        return tr("Unknown command '%1'.").arg(name);
    options.command = commandNames().value(name);
    // Only job has actions; for any other command the second word is already a job.
    if (options.command == CliOptions::Command::Job && !positional.isEmpty()) {
        const QString action = positional.takeFirst();
        if (!jobActionNames().contains(action))
            return tr("Unknown job action '%1': use add, edit, remove, enable, disable or show.").arg(action);
        options.jobAction = jobActionNames().value(action);
    }
    // Whatever is left, possibly nothing, becomes the job list, whose size is checked later.
    options.jobs = positional;
    return QString();
}

QString checkOptions(const CliOptions &options, const QStringList &commandOptions)
{
    // Command options are checked first, then job options, then quiet with verbose, then the job
    // count; the first message found is returned.
    for (const QString &option : commandOptions) {
        if (!commandTakesOption(options, option))
            return tr("%1 does not take %2.").arg(commandName(options), option);
    }
    for (const CliOptions::JobOption &option : options.jobOptions) {
        // Every stored job option came from a spec that was found, so jobOptionSpec finds it
        // again.
        if (!takesJobOptions(options, jobOptionSpec(option.first)->use))
            return tr("%1 does not take %2.").arg(commandName(options), option.first);
    }
    if (options.quiet && options.verbose)
        return tr("--quiet and --verbose exclude each other.");
    return checkJobCount(options);
}

} // namespace

bool CliOptions::writesSettings() const
{
    // settings writes only when given set KEY VALUE.
    if (command == Command::Settings)
        return !jobs.isEmpty();
    // Of the job actions, show never writes and add with --dry-run does not either; edit, remove,
    // enable, disable and a plain add do.
    return command == Command::Job && jobAction != JobAction::Show && !(jobAction == JobAction::Add && dryRun);
}

CliOptions CliOptions::parse(const QStringList &arguments)
{
    CliOptions options;
    bool optionsEnded = false;
    QStringList positional;
    QStringList commandOptions; // checked once the command is known
    // Index 0 is the program's name; the loop ends at the first error.
    for (int i = 1; i < arguments.size() && options.error.isEmpty(); ++i) {
        const QString argument = arguments.at(i);
        // A lone - is a word, such as a path, and after -- every argument is a word.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (takeCommonOption(argument, arguments, i, options)) {
            continue;
        } else if (argument == QLatin1String("--dry-run") || argument == QLatin1String("-n")) {
            options.dryRun = true;
            commandOptions.append(QStringLiteral("--dry-run"));
        } else if (argument == QLatin1String("--accept-moved-folder")) {
            options.acceptMovedFolder = true;
            commandOptions.append(argument);
        } else if (isOption(argument, QStringLiteral("--limit"))) {
            QString value;
            if (!takeValue(argument, QStringLiteral("--limit"), arguments, i, &value, &options.error))
                break;
            bool ok = false;
            options.limit = value.toInt(&ok);
            // e.g. --limit 0 or --limit ten fail; the option is still recorded, but the error ends
            // the loop.
            if (!ok || options.limit < 1)
                options.error = tr("--limit needs a number of runs from 1 up.");
            commandOptions.append(QStringLiteral("--limit"));
        } else if (const JobOptionSpec *spec = jobOptionSpec(argument)) {
            const QString name = QLatin1String(spec->name);
            QString value;
            if (spec->takesValue && !takeValue(argument, name, arguments, i, &value, &options.error))
                break;
            // Repeated options, such as several --exclude, are all kept in order; a flag stores an
            // empty value.
            options.jobOptions.append({name, value});
        } else {
            options.error = tr("Unknown option %1.").arg(argument);
        }
    }
    // An option error comes before anything the words would say.
    if (!options.error.isEmpty())
        return options;
    options.error = takeCommand(positional, options);
    // --help and --version return before any check on the command, so they work without a command.
    if (!options.error.isEmpty() || options.help || options.version)
        return options;
    if (options.command == Command::None) {
        options.error = tr("No command given.");
        return options;
    }
    options.error = checkOptions(options, commandOptions);
    return options;
}
