#pragma once

#include "update/updateinfo.h"

#include <QByteArray>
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
    // Far beyond any real answer. A larger reply is refused as soon as it is
    // announced or arrives: the transfer time-out cannot stop a service that
    // keeps sending.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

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

private slots:
    void onReplyMetaDataChanged();
    void onReplyReadyRead();

private:
    QUrl requestUrl(const QUrl &endpoint) const;
    // Ends the check's hold on its reply; nothing the reply emits afterwards
    // reaches the checker. Null when no check is in flight.
    QNetworkReply *releaseReply();
    // Moves what has arrived into replyBody; false once that is over the limit.
    bool collectArrivedData();
    void failOversizedReply();

    QNetworkAccessManager *network = nullptr;
    QNetworkReply *pendingReply = nullptr;
    QByteArray replyBody;
    bool manualCheck = false;
    int transferTimeoutMs = kDefaultTransferTimeoutMs;
};

// The "platform" the service is told: "windows" on Windows, "macos" on macOS,
// otherwise the kernel's name in lower case ("linux", "freebsd").
QString updatePlatformName();
