#pragma once

#include <QString>
#include <QTemporaryDir>

// Points the per-user INI settings location at a fresh temporary folder for
// the lifetime of the object, so a test never reads or writes the user's real
// settings file. Create one per test function, before anything opens settings.
class IsolatedSettings
{
public:
    IsolatedSettings();

    bool isValid() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    // The file the program's settings store reads and writes.
    QString filePath() const;

private:
    QTemporaryDir m_dir;
};
