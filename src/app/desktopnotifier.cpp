/*
 * Sends desktop notifications over the session D-Bus without waiting, and reports once per
 * notifier when the service cannot be reached. Both failure paths end in reportUnavailable(): at
 * once when there is no bus, or later from the reply watcher when the call fails.
 * m_toldUnavailable is the only state and is never cleared.
 */
#include "app/desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The name the desktop entry gives the program's icon.
const QString kIconName = QStringLiteral("com.example.tolvane.skerrypull");
// -1: the notification server decides how long the message stays.
constexpr int kServerDefaultTimeout = -1;

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        reportUnavailable(bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The arguments follow the Notify signature in order: app name, replaces-id 0 for a new
    // notification, icon, summary, body, no actions, no hints and the timeout.
    call << QCoreApplication::applicationName() << uint(0) << kIconName << summary << body << QStringList()
         << QVariantMap() << kServerDefaultTimeout;
    // The watcher is parented to the notifier, and it deletes itself once the reply or error has
    // been handled.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            reportUnavailable(finished->error().message());
        finished->deleteLater();
    });
}

void DesktopNotifier::reportUnavailable(const QString &reason)
{
    // Many desktops run no notification service; that is no fault to repeat
    // after every failed run.
    if (m_toldUnavailable)
        return;
    m_toldUnavailable = true;
    emit log(tr("Desktop notifications are not available: %1")
                 .arg(reason.isEmpty() ? tr("no session bus") : reason),
             LogLevel::Protocol);
}
