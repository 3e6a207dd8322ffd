#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// What the update service says about the newest release.
struct UpdateInfo
{
    QString latestVersion;       // "latest_version"; the reply is useless without it
    QString releaseDate;         // "release_date"; shown as it comes, never parsed
    QString downloadUrl;         // "download_url"
    QString notesUrl;            // "notes_url"
    QString notes;               // "notes", plain text
    QString minSupportedVersion; // "min_supported_version"; carried along only
    bool critical = false;       // "critical": such an update cannot be skipped
};

Q_DECLARE_METATYPE(UpdateInfo)

// Reads the fields from the service's JSON object. A missing key or a value of
// the wrong type leaves the field at its default; strings are kept untrimmed.
UpdateInfo updateInfoFromJson(const QJsonObject &object);
