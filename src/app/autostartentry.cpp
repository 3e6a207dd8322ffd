#include "app/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kFileName = QStringLiteral("com.example.tolvane.skerrypull.desktop");

// Exec names the installed program, as the package's own desktop entry does.
const QByteArray kEntry = QByteArrayLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Skerrypull\n"
                                            "Comment=Mirror folders from FTP, FTPS and SFTP servers on a schedule\n"
                                            "Exec=skerrypull --hidden\n"
                                            "Icon=com.example.tolvane.skerrypull\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n");

QString tr(const char *text)
{
    return QCoreApplication::translate("AutostartEntry", text);
}

// The XDG base directory rules: an unset, empty or relative XDG_CONFIG_HOME
// is ignored.
QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

QString AutostartEntry::path() const
{
    return QDir::cleanPath(configHome() + QStringLiteral("/autostart/") + kFileName);
}

bool AutostartEntry::isEnabled() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled, QString *error) const
{
    const QString file = path();
    if (!enabled) {
        if (QFileInfo::exists(file) && !QFile::remove(file)) {
            *error = tr("Cannot remove %1.").arg(QDir::toNativeSeparators(file));
            return false;
        }
        return true;
    }

    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = tr("Cannot create the folder %1.").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Written whole or not at all: a desktop reading half an entry at login
    // might start nothing or something else.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(kEntry) != kEntry.size() || !out.commit()) {
        *error = tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(file), out.errorString());
        return false;
    }
    return true;
}
