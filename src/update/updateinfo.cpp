/*
 * Copies seven keys of the service's object into an UpdateInfo. For a missing key or one of
 * another type, QJsonValue's toString gives an empty string and toBool(false) gives false.
 */
#include "update/updateinfo.h"

#include <QJsonValue>

UpdateInfo updateInfoFromJson(const QJsonObject &object)
{
    UpdateInfo info;
    info.latestVersion = object.value(QLatin1String("latest_version")).toString();
    info.releaseDate = object.value(QLatin1String("release_date")).toString();
    info.downloadUrl = object.value(QLatin1String("download_url")).toString();
    info.notesUrl = object.value(QLatin1String("notes_url")).toString();
    info.notes = object.value(QLatin1String("notes")).toString();
    info.minSupportedVersion = object.value(QLatin1String("min_supported_version")).toString();
    info.critical = object.value(QLatin1String("critical")).toBool(false);
    return info;
}
