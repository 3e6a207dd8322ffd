#pragma once

#include "update/updateinfo.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

class AppSettings;

// The decisions around an update check that need no window: comparing
// versions, when the automatic check is due, whether a found version is
// offered, and which endpoint is in effect.

// Automatic checks at start-up are at least this far apart.
constexpr qint64 kUpdateCheckIntervalSecs = 20 * 60 * 60;
// The automatic check waits this long after start-up, so it never competes
// with the window coming up.
constexpr int kAutomaticUpdateCheckDelayMs = 4000;

// -1, 0 or 1 as dotted version a is older than, equal to or newer than b.
// Parts are compared as decimal numbers; a missing or non-numeric part counts
// as 0, so "1.2" equals "1.2.0" and "1.10" is newer than "1.9".
int compareVersions(const QString &a, const QString &b);

// Whether the automatic check should run at `now`: never checked, or at least
// the interval away from the last check. A last check in the future is judged
// by its distance too, so a clock that was once set far ahead does not stop
// the automatic check for good.
bool isAutomaticUpdateCheckDue(const QDateTime &lastCheck, const QDateTime &now);

enum class UpdateVerdict {
    UpToDate, // the service names the running version or an older one
    Skipped,  // newer, but the user skipped it and did not ask this time
    Offer,    // show the update dialog
};

// A skipped version (or an older one) is passed over silently on automatic
// checks only; a manual check or a critical update always offers it.
UpdateVerdict updateVerdict(const UpdateInfo &info, const QString &currentVersion,
                            const QString &skippedVersion, bool manual);

// The built-in endpoint on the maker's web host.
QString defaultUpdateEndpoint();
// The endpoint in effect for the stored setting: the setting when it holds
// more than blanks (parsed tolerantly), else the built-in endpoint.
QUrl updateUrlFromEndpoint(const QString &endpointSetting);
// The text offered for editing: the stored setting, or the built-in endpoint.
QString proposedEndpointText(const QString &endpointSetting);
// What to store for the user's answer; empty means the built-in endpoint.
QString endpointSettingFromAnswer(const QString &answer);

// Every completed check, found or failed, restarts the interval.
void recordCompletedUpdateCheck(AppSettings &settings, const QDateTime &now);
