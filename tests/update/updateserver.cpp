/*
 * Runs a helper Python script as a child process that serves HTTP and HTTPS on loopback. It is set
 * up through a routes.json file in a temporary folder and records each request it receives as one
 * JSON line in requests.log. `start` creates the certificates and the first routes file, launches
 * the script and reads its listening ports from standard output. `setResponse` and
 * `clearResponses` rewrite the routes file on every change. `takeRequests` and `waitForRequests`
 * read the log from `logOffset`, and only `takeRequests` moves that offset forward, past whole
 * lines.
 */
#include "updateserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

UpdateServer::~UpdateServer()
{
    // Nothing to stop if `start` was never called or the script has already exited.
    if (process.state() == QProcess::NotRunning)
        return;
    // The script ends when its standard input closes.
    process.closeWriteChannel();
    // The script gets five seconds to exit on its own, then is killed and waited for once more.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool UpdateServer::start(QString *error)
{
    // `error` is dereferenced, so callers must pass a valid pointer.
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The routes file is written before launch so the file named by `--routes` already exists when
    // the script starts.
    if (!certificates.create(dir.path(), error) || !writeRoutes())
        return false;

    process.start(QStringLiteral(SKERRYPULL_PYTHON3),
                  {QStringLiteral(SKERRYPULL_UPDATE_SERVER_SCRIPT), QStringLiteral("--cert"),
                   certificates.serverCertificatePath(), QStringLiteral("--key"),
                   certificates.serverKeyPath(), QStringLiteral("--routes"),
                   path(QStringLiteral("routes.json")), QStringLiteral("--log"),
                   path(QStringLiteral("requests.log"))});
    // One 20-second budget covers all the reads below, not each read separately.
    QDeadlineTimer deadline(20000);
    while ((httpPort == 0 || httpsPort == 0) && !deadline.hasExpired()) {
        // Stops when no more output arrives in time or the process has ended.
        if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (process.canReadLine()) {
            // Expected lines look like "https 43211"; lines that do not have exactly two words are
            // ignored, and an unparsable number leaves the port at 0.
            const QList<QByteArray> words = process.readLine().trimmed().split(' ');
            if (words.size() != 2)
                continue;
            if (words.at(0) == "http")
                httpPort = quint16(words.at(1).toUInt());
            else if (words.at(0) == "https")
                httpsPort = quint16(words.at(1).toUInt());
        }
    }
    // Both ports are required; the script's standard error text is put in the message to show why
    // it failed.
    if (httpPort == 0 || httpsPort == 0) {
        *error = QStringLiteral("update server did not start: %1")
                     .arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

QUrl UpdateServer::url(const QString &scheme, const QString &pathAndQuery) const
{
    // Any scheme other than "https" gets the plain HTTP port.
    const quint16 port = scheme == QLatin1String("https") ? httpsPort : httpPort;
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(pathAndQuery));
}

// Replaces any earlier response for the same path.
bool UpdateServer::setResponse(const QString &path, const ServedResponse &response)
{
    QJsonObject headers;
    for (const auto &header : response.headers)
        headers.insert(header.first, header.second);
    routes.insert(path, QJsonObject{{QStringLiteral("status"), response.status},
                                    {QStringLiteral("body"), QString::fromUtf8(response.body)},
                                    {QStringLiteral("headers"), headers},
                                    {QStringLiteral("hang"), response.hang},
                                    {QStringLiteral("missing_bytes"), response.missingBytes},
                                    {QStringLiteral("padding"), response.paddingBytes},
                                    {QStringLiteral("unannounced"), response.unannounced},
                                    {QStringLiteral("endless"), response.endless}});
    // The whole routes object is rewritten on every change.
    return writeRoutes();
}

bool UpdateServer::clearResponses()
{
    routes = QJsonObject();
    return writeRoutes();
}

bool UpdateServer::writeRoutes()
{
    // Replaced in one step, so the server never reads half a file.
    QSaveFile file(path(QStringLiteral("routes.json")));
    // If any step fails before `commit`, the `QSaveFile` drops its temporary file and the old
    // routes file stays in place.
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(routes).toJson()) >= 0
           && file.commit();
}

QList<ReceivedRequest> UpdateServer::takeRequests()
{
    QList<ReceivedRequest> requests;
    QFile log(path(QStringLiteral("requests.log")));
    // Before the first request the log may not exist; the result is then an empty list and the
    // offset stays where it was.
    if (!log.open(QIODevice::ReadOnly) || !log.seek(logOffset))
        return requests;
    // Only whole lines: the server may be writing the next one.
    QByteArray text = log.readAll();
    // If there is no newline, `lastIndexOf` returns -1 and nothing is consumed. For "a\nb" the
    // text is cut to 2 bytes, and "b" is read on a later call.
    text.truncate(text.lastIndexOf('\n') + 1);
    logOffset += text.size();
    // The text ends in a newline, so `split` leaves one empty piece at the end, which is skipped
    // below.
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // A line that is not valid JSON gives an empty object and still produces a request with
        // empty fields.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        ReceivedRequest request;
        request.scheme = entry.value(QLatin1String("scheme")).toString();
        request.path = entry.value(QLatin1String("path")).toString();
        request.userAgent = entry.value(QLatin1String("user_agent")).toString();
        // The query is an array of [name, value] pairs, which keeps their order and any repeated
        // names.
        const QJsonArray items = entry.value(QLatin1String("query")).toArray();
        for (const QJsonValue &item : items) {
            const QJsonArray pair = item.toArray();
            request.queryItems.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        requests.append(request);
    }
    return requests;
}

bool UpdateServer::waitForRequests(int count, int timeoutMs)
{
    // `qWaitFor` keeps processing events while it polls, and returns false if the timeout passes
    // first.
    return QTest::qWaitFor(
        [&] {
            QFile log(path(QStringLiteral("requests.log")));
            if (!log.open(QIODevice::ReadOnly) || !log.seek(logOffset))
                return false;
            // Only complete lines after the offset are counted, and the offset is not moved, so
            // the same requests remain for `takeRequests`.
            return log.readAll().count('\n') >= count;
        },
        timeoutMs);
}
