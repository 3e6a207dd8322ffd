#pragma once

#include "model/loglevel.h"

#include <QObject>
#include <QString>

// Shows a message through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for desktops where
// the program has no tray icon to show a balloon from.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject *parent = nullptr);

    // Sends the notification and returns at once: the service's answer is
    // never waited for. A desktop without the service or without a session
    // bus shows nothing; the first time that happens is told through log().
    void notify(const QString &summary, const QString &body);

signals:
    void log(const QString &message, LogLevel level);

private:
    void reportUnavailable(const QString &reason);

    bool m_toldUnavailable = false;
};
