/*
 * Reads the window program's own flags from the argument list and supplies the texts printed when
 * those flags ask for them. parse() walks every argument after the program name once. It keeps the
 * first of help or version and notes --hidden wherever it stands.
 */
#include "app/appoptions.h"

#include <QCoreApplication>

namespace {

// Looks texts up under the AppOptions context, as a class's own tr() would.
QString tr(const char *text)
{
    return QCoreApplication::translate("AppOptions", text);
}

} // namespace

AppOptions AppOptions::parse(const QStringList &arguments)
{
    AppOptions options;
    // Starts at 1 to skip the program name. An unknown argument is neither an error nor an end, so
    // Qt's options such as -platform NAME pass through unnoticed.
    for (int i = 1; i < arguments.size(); ++i) {
        // For `--version -h` the result is Version: once the action leaves Run, later help or
        // version flags are ignored, while --hidden is still read after them.
        const QString &argument = arguments.at(i);
        // The first of --help and --version wins, as in most programs.
        if (options.action == Action::Run && (argument == QLatin1String("-h") || argument == QLatin1String("--help")))
            options.action = Action::Help;
        else if (options.action == Action::Run
                 && (argument == QLatin1String("-V") || argument == QLatin1String("--version")))
            options.action = Action::Version;
        else if (argument == QLatin1String("--hidden"))
            options.hidden = true;
    }
    return options;
}

QString AppOptions::helpText()
{
    return tr("Usage: skerrypull [--hidden] [Qt options]\n"
              "Mirrors folders of FTP, FTPS and SFTP servers into local folders on a schedule.\n\n"
              "  --hidden        start in the system tray, without showing the window, as at\n"
              "                  login; AUTO comes on when it was on when you left it\n"
              "                  (where there is no tray, the window is shown)\n"
              "  -h, --help      show this help\n"
              "  -V, --version   show the version\n\n"
              "Qt's own options, such as -platform NAME and -style NAME, are taken too.\n"
              "Without a desktop, use skerrypull-cli (see skerrypull-cli --help).\n");
}

QString AppOptions::versionText()
{
    return QStringLiteral("skerrypull %1\n").arg(QStringLiteral(PROJECT_VERSION));
}
