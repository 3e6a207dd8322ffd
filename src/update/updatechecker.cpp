#include "update/updatechecker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrlQuery>
#include <QVariant>

#include <utility>

namespace {

constexpr qint64 kBytesPerMiB = 1024 * 1024;
// The body is collected as it arrives, so Qt need not hold more than this.
constexpr qint64 kReadBufferBytes = 64 * 1024;

// Qt turns an HTTP status of 400 and above into one of these errors as well.
// Such a reply did reach the service, so it counts as an HTTP answer, not as
// a failure to reach the service.
bool isErrorFromHttpStatus(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

QString updatePlatformName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("windows");
    if (kernel == QLatin1String("darwin"))
        return QSysInfo::productType(); // "macos", or "ios" and its kin
    return kernel.toLower();
}

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , network(new QNetworkAccessManager(this))
{
    // The info travels in a signal, possibly queued; known by name from here on.
    qRegisterMetaType<UpdateInfo>("UpdateInfo");
}

UpdateChecker::~UpdateChecker()
{
    // The reply must not call back into a checker that is half destroyed.
    if (QNetworkReply *reply = releaseReply())
        reply->abort();
}

QNetworkReply *UpdateChecker::releaseReply()
{
    QNetworkReply *reply = std::exchange(pendingReply, nullptr);
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    return reply;
}

QUrl UpdateChecker::requestUrl(const QUrl &endpoint) const
{
    QUrl url = endpoint;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("app"), QCoreApplication::applicationName());
    query.addQueryItem(QStringLiteral("current"), QCoreApplication::applicationVersion());
    query.addQueryItem(QStringLiteral("platform"), updatePlatformName());
    query.addQueryItem(QStringLiteral("arch"), QSysInfo::currentCpuArchitecture());
    url.setQuery(query);
    return url;
}

void UpdateChecker::check(const QUrl &url, bool manual)
{
    if (pendingReply)
        return;
    manualCheck = manual;

    if (!url.isValid() || url.scheme().isEmpty()) {
        emit failed(tr("The update endpoint '%1' is not a valid URL.").arg(url.toString()), manual);
        return;
    }

    QNetworkRequest request(requestUrl(url));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("%1/%2").arg(QCoreApplication::applicationName(),
                                                  QCoreApplication::applicationVersion()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);

    pendingReply = network->get(request);
    pendingReply->setReadBufferSize(kReadBufferBytes);
    connect(pendingReply, &QNetworkReply::metaDataChanged, this, &UpdateChecker::onReplyMetaDataChanged);
    connect(pendingReply, &QNetworkReply::readyRead, this, &UpdateChecker::onReplyReadyRead);
    connect(pendingReply, &QNetworkReply::finished, this, &UpdateChecker::onReplyFinished);
}

void UpdateChecker::onReplyMetaDataChanged()
{
    // No need to wait for a body that is announced too large.
    const QVariant length = pendingReply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxReplyBytes)
        failOversizedReply();
}

void UpdateChecker::onReplyReadyRead()
{
    // Covers replies without a length and those that send more than they said.
    if (!collectArrivedData())
        failOversizedReply();
}

bool UpdateChecker::collectArrivedData()
{
    // One byte past the limit is enough to know; more is never kept.
    replyBody += pendingReply->read(kMaxReplyBytes + 1 - replyBody.size());
    return replyBody.size() <= kMaxReplyBytes;
}

void UpdateChecker::failOversizedReply()
{
    // Released first, so the abort's own "finished" does not report the
    // check a second time as a failure to reach the service.
    releaseReply()->abort();
    replyBody.clear();
    emit failed(tr("The update service's reply is larger than %1 MiB.").arg(kMaxReplyBytes / kBytesPerMiB),
                manualCheck);
}

void UpdateChecker::onReplyFinished()
{
    QNetworkReply *reply = releaseReply();
    if (!reply)
        return;
    // Every byte came with a readyRead before this, so the body is complete.
    const QByteArray body = std::exchange(replyBody, QByteArray());

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && !(status != 0 && isErrorFromHttpStatus(error))) {
        emit failed(tr("Could not reach the update service: %1").arg(reply->errorString()), manualCheck);
        return;
    }
    if (status != 0 && status != 200) {
        emit failed(tr("The update service returned HTTP %1.").arg(status), manualCheck);
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        emit failed(tr("The update service returned a malformed response."), manualCheck);
        return;
    }

    const UpdateInfo info = updateInfoFromJson(document.object());
    if (info.latestVersion.isEmpty()) {
        emit failed(tr("The update service did not report a version."), manualCheck);
        return;
    }
    emit finished(info, manualCheck);
}
