#include "app/appoptions.h"
#include "app/mainwindow.h"
#include "app/plainbuttonstyle.h"
#include "app/singleinstance.h"
#include "model/appsettings.h"

#include <QApplication>
#include <QIcon>
#include <QSslSocket>
#include <QSystemTrayIcon>

#include <cstdio>

// The arguments as given, before Qt takes its own out of them.
QStringList givenArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int main(int argc, char *argv[])
{
    // Answered before the window is made: no display is needed for these.
    const AppOptions options = AppOptions::parse(givenArguments(argc, argv));
    if (options.action == AppOptions::Action::Help) {
        std::fputs(qUtf8Printable(AppOptions::helpText()), stdout);
        return 0;
    }
    if (options.action == AppOptions::Action::Version) {
        std::fputs(qUtf8Printable(AppOptions::versionText()), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setStyle(new PlainButtonStyle);
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setOrganizationDomain(QStringLiteral("tolvane.example.com"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Skerrypull.png")));
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running window forward instead.
    SingleInstance instance(AppSettings().fileName());
    if (instance.askRunningInstance())
        return 0;

    MainWindow window(options.hidden ? MainWindow::Start::AtLogin : MainWindow::Start::ByUser);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::bringForward);
    instance.listen();
    // Started at login: straight into the tray, where there is one.
    const bool hidden = options.hidden && QSystemTrayIcon::isSystemTrayAvailable();
    if (!hidden)
        window.show();
    if (!QSslSocket::supportsSsl())
        window.setWindowTitle(window.windowTitle() + QStringLiteral("  (no TLS support)"));

    return app.exec();
}
