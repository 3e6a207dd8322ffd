/*
 * Points Qt's per-user settings paths and XDG_DATA_HOME into the object's temporary folder, and
 * the session bus address at a live PrivateSecretService's bus or at one that cannot be reached.
 * The destructor puts XDG_DATA_HOME back as it was, whether set or unset.
 */
#include "isolatedsettings.h"

#include "privatesecretservice.h"

#include <QFile>
#include <QSettings>

namespace {
QByteArray keyringBusAddress()
{
    const QByteArray privateBus = PrivateSecretService::runningAddress();
    // An empty address means no PrivateSecretService is alive now.
    return privateBus.isEmpty() ? ScopedEnvironmentVariable::unreachableBusAddress() : privateBus;
}
} // namespace

IsolatedSettings::IsolatedSettings()
    : m_busAddress("DBUS_SESSION_BUS_ADDRESS", keyringBusAddress())
    , m_previousDataHome(qgetenv("XDG_DATA_HOME"))
    , m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
}

IsolatedSettings::~IsolatedSettings()
{
    // An empty value and an absent variable differ, so both are tracked.
    if (m_hadDataHome)
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString IsolatedSettings::filePath() const
{
    return m_dir.path() + QStringLiteral("/Tolvane/Skerrypull.ini");
}
