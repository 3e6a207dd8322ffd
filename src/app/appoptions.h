#pragma once

#include <QString>
#include <QStringList>

// The window program's own command line, read before any window or display
// is needed, so that --help and --version answer on a terminal without one.
// Everything else (Qt's own options such as -platform) is left to Qt.
struct AppOptions
{
    enum class Action {
        Run,     // start the window
        Help,    // print helpText() and end
        Version, // print versionText() and end
    };

    Action action = Action::Run;
    bool hidden = false; // started at login: straight into the tray, where there is one

    // `arguments` as main() has them, the program's name first.
    static AppOptions parse(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
};
