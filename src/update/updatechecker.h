#pragma once

#include "update/updateinfo.h"

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the update service, asynchronously, what the latest version is. One
// request at a time; every accepted check ends in exactly one `finished` or
// `failed`, and the checker is idle again before either is emitted, so a slot
// may start the next check right away.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTransferTimeoutMs = 15000;

    explicit UpdateChecker(QObject *parent = nullptr);
    ~UpdateChecker() override;

    // Starts a check of `url`; ignored while a check is in flight.
    void check(const QUrl &url, bool manual);
    bool isBusy() const { return pendingReply != nullptr; }

    // How long a request may go without progress before it is given up.
    // Applies to checks started afterwards.
    void setTransferTimeout(int ms) { transferTimeoutMs = ms; }
    int transferTimeout() const { return transferTimeoutMs; }

signals:
    void finished(const UpdateInfo &info, bool manual);
    void failed(const QString &reason, bool manual);

public slots:
    void onReplyFinished();

private:
    QUrl requestUrl(const QUrl &endpoint) const;

    QNetworkAccessManager *network = nullptr;
    QNetworkReply *pendingReply = nullptr;
    bool manualCheck = false;
    int transferTimeoutMs = kDefaultTransferTimeoutMs;
};

// The "platform" the service is told: "windows" on Windows, "macos" on macOS,
// otherwise the kernel's name in lower case ("linux", "freebsd").
QString updatePlatformName();
