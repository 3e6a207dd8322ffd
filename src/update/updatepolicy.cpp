/*
 * Window-free helpers for the update flow. updateVerdict builds on compareVersions, and
 * isAutomaticUpdateCheckDue gates the start-up check. The endpoint helpers map between the stored
 * setting, the text offered for editing and the URL in use, with an empty setting standing for the
 * built-in endpoint. Only recordCompletedUpdateCheck writes settings.
 */
#include "update/updatepolicy.h"

#include "model/appsettings.h"

#include <QStringList>

#include <cstdlib>

namespace {

// Past the end of the shorter version a part reads as 0; "1.2" against "1.2.0" compares 0 with 0
// at index 2.
int versionPart(const QStringList &parts, int index)
{
    // toInt gives 0 for anything that is not a decimal number in range.
    return index < parts.size() ? parts.at(index).toInt(nullptr, 10) : 0;
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QStringList partsA = a.trimmed().split(QLatin1Char('.'));
    const QStringList partsB = b.trimmed().split(QLatin1Char('.'));
    // Walks as many parts as the longer version has, and the first differing part decides; "1.10"
    // against "1.9" stops at index 1 with 10 > 9.
    const int count = int(qMax(partsA.size(), partsB.size()));
    for (int i = 0; i < count; ++i) {
        const int valueA = versionPart(partsA, i);
        const int valueB = versionPart(partsB, i);
        if (valueA != valueB)
            return valueA < valueB ? -1 : 1;
    }
    return 0;
}

bool isAutomaticUpdateCheckDue(const QDateTime &lastCheck, const QDateTime &now)
{
    if (!lastCheck.isValid())
        return true;
    // llabs counts a last check in the future by its distance, so 20 hours either way is due.
    return std::llabs(lastCheck.secsTo(now)) >= kUpdateCheckIntervalSecs;
}

UpdateVerdict updateVerdict(const UpdateInfo &info, const QString &currentVersion,
                            const QString &skippedVersion, bool manual)
{
    if (compareVersions(info.latestVersion, currentVersion) <= 0)
        return UpdateVerdict::UpToDate;
    // The check is held back only when it is automatic and not critical, and only while the latest
    // version is not newer than the skipped one. A release past the skip is offered again.
    const bool passedOver = !skippedVersion.isEmpty() && !manual && !info.critical
                            && compareVersions(info.latestVersion, skippedVersion) <= 0;
    return passedOver ? UpdateVerdict::Skipped : UpdateVerdict::Offer;
}

QString defaultUpdateEndpoint()
{
    return QStringLiteral("https://tolvane.example.com/api/latest.json");
}

QUrl updateUrlFromEndpoint(const QString &endpointSetting)
{
    const QString trimmed = endpointSetting.trimmed();
    return QUrl(trimmed.isEmpty() ? defaultUpdateEndpoint() : trimmed, QUrl::TolerantMode);
}

QString proposedEndpointText(const QString &endpointSetting)
{
    return endpointSetting.trimmed().isEmpty() ? defaultUpdateEndpoint() : endpointSetting;
}

QString endpointSettingFromAnswer(const QString &answer)
{
    const QString trimmed = answer.trimmed();
    // Typing the built-in endpoint back stores an empty setting, so the setting keeps following
    // the built-in value.
    return trimmed == defaultUpdateEndpoint() ? QString() : trimmed;
}

void recordCompletedUpdateCheck(AppSettings &settings, const QDateTime &now)
{
    settings.lastUpdateCheck = now;
    settings.save();
}
