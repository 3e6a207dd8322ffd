// skerrypull-cli: the jobs of Skerrypull's settings file without a window.

#include "cli/clicommands.h"
#include "cli/clioptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Created before anything else: arguments() below reads the command line through it, and the
    // names set next decide which settings are found.
    QCoreApplication app(argc, argv);
    // The settings, history and keyring entries are the window's.
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tolvane.example.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    const CliOptions options = CliOptions::parse(QCoreApplication::arguments());
    // The checks run in this order, so --version or --help gets a successful exit even when
    // something else on the line failed to parse.
    if (options.version) {
        std::printf("skerrypull-cli %s\n", PROJECT_VERSION);
        return CliCommands::Success;
    }
    if (options.help) {
        std::fputs(qUtf8Printable(CliOptions::helpText(options.command)), stdout);
        return CliCommands::Success;
    }
    if (!options.error.isEmpty()) {
        // The parse error comes first, then the help of the command being parsed, so the user sees
        // that command's options; the exit code is UsageError, not the result of a run.
        std::fprintf(stderr, "skerrypull-cli: %s\n\n%s", qUtf8Printable(options.error),
                     qUtf8Printable(CliOptions::helpText(options.command)));
        return CliCommands::UsageError;
    }
    CliCommands commands(options);
    // What exec() returns becomes the process's exit status.
    return commands.exec();
}
