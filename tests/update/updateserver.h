#pragma once

#include "testcertificates.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// How the service answers one path.
struct ServedResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QString, QString>> headers;
    bool hang = false;        // accept the request and never answer
    qint64 missingBytes = 0;  // announce this many bytes more than the body, then hang up
    qint64 paddingBytes = 0;  // spaces after the body, made up by the server
    bool unannounced = false; // no Content-Length: the body ends where the connection closes
    bool endless = false;     // no Content-Length, and spaces after the body without end
};

// One request as the service received it.
struct ReceivedRequest
{
    QString scheme;
    QString path;
    QList<QPair<QString, QString>> queryItems;
    QString userAgent;
};

// A real update service on loopback, plain HTTP and HTTPS, run as a separate
// process (updateserver.py) with a certificate from a test authority.
class UpdateServer
{
public:
    UpdateServer() = default;
    ~UpdateServer();
    UpdateServer(const UpdateServer &) = delete;
    UpdateServer &operator=(const UpdateServer &) = delete;

    bool start(QString *error);

    // "http" or "https" on 127.0.0.1 at the matching port.
    QUrl url(const QString &scheme, const QString &pathAndQuery) const;
    QList<QSslCertificate> authority() const { return certificates.authority(); }

    bool setResponse(const QString &path, const ServedResponse &response);
    bool clearResponses();
    // The requests received since the last call.
    QList<ReceivedRequest> takeRequests();
    // Waits until at least `count` requests arrived since the last take.
    bool waitForRequests(int count, int timeoutMs);

private:
    bool writeRoutes();
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    TestCertificates certificates;
    QProcess process;
    QJsonObject routes;
    qint64 logOffset = 0;
    quint16 httpPort = 0;
    quint16 httpsPort = 0;
};
