#include "app/mainwindow.h"
#include "app/singleinstance.h"
#include "model/appsettings.h"

#include <QApplication>
#include <QIcon>
#include <QSslSocket>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setOrganizationDomain(QStringLiteral("tolvane.example.com"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Skerrypull.png")));
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running window forward instead.
    SingleInstance instance(AppSettings().fileName());
    if (instance.askRunningInstance())
        return 0;

    MainWindow window;
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::bringForward);
    instance.listen();
    // Started at login: straight into the tray, where there is one.
    const bool hidden = QApplication::arguments().contains(QStringLiteral("--hidden"))
                        && QSystemTrayIcon::isSystemTrayAvailable();
    if (!hidden)
        window.show();
    if (!QSslSocket::supportsSsl())
        window.setWindowTitle(window.windowTitle() + QStringLiteral("  (no TLS support)"));

    return app.exec();
}
