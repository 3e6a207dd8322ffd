#pragma once

#include "scopedenvironmentvariable.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points the per-user INI settings location and the per-user data folder (where
// the run history lives) at a fresh temporary folder for the lifetime of the
// object, so a test never reads or writes the user's real files. Create one
// per test function, before anything opens settings.
//
// It also makes the desktop's keyring unreachable (the session bus address
// names no bus), so passwords stay in the file as on a machine without a
// keyring, unless a PrivateSecretService is alive: then its bus is used.
class IsolatedSettings
{
public:
    IsolatedSettings();
    ~IsolatedSettings();
    IsolatedSettings(const IsolatedSettings &) = delete;
    IsolatedSettings &operator=(const IsolatedSettings &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    // The file the program's settings store reads and writes.
    QString filePath() const;

private:
    QTemporaryDir m_dir;
    ScopedEnvironmentVariable m_busAddress;
    QByteArray m_previousDataHome;
    bool m_hadDataHome = false;
};
