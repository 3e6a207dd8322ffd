#include "isolatedsettings.h"

#include <QSettings>

IsolatedSettings::IsolatedSettings()
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
}

QString IsolatedSettings::filePath() const
{
    return m_dir.path() + QStringLiteral("/Tolvane/Skerrypull.ini");
}
