#pragma once

#include "model/mirrorjob.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The program's options and job list, and the only reader and writer of the
// per-user INI settings file (organisation "Tolvane", application "Skerrypull").
class AppSettings
{
public:
    QList<MirrorJob> jobs;
    bool savePasswords = true;
    bool runOnStart = false;
    bool minimiseToTray = true;
    bool verbose = false;
    bool checkForUpdates = true;
    QString updateEndpoint;
    QString skippedVersion;
    QDateTime lastUpdateCheck;

    // Replaces everything in this object with what the file holds; missing
    // keys take their defaults. A time-out or interval out of range is brought
    // into range; a port out of range loads as 0, which validateJob rejects.
    void load();
    // Writes every option and the whole job list. The file is kept readable
    // and writable by its owner only: it holds passwords and run history.
    void save() const;

    // The main window's saved geometry, kept in the same file; empty when none.
    static QByteArray loadWindowGeometry();
    static void saveWindowGeometry(const QByteArray &geometry);

    // Password obfuscation as stored in the file (not encryption).
    static QString obfuscatePassword(const QString &password);
    static QString deobfuscatePassword(const QString &stored);
};
