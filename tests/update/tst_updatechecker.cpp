/*
 * Tests UpdateChecker against a local UpdateServer over http and https: the request it sends, how
 * it fills UpdateInfo from JSON, the failure texts for bad status codes, bad JSON, oversized
 * replies, redirects, time-outs and TLS errors, and how it handles being busy. runCheck starts one
 * check and waits for the first finished or failed signal, recording the result in an Outcome.
 * initTestCase starts the server once and makes this process trust its test authority. init clears
 * the canned responses and recorded requests before each test, so nothing carries over from one
 * test to the next.
 */
#include "model/appsettings.h"
#include "update/updatechecker.h"
#include "update/updateinfo.h"
#include "update/updatepolicy.h"

#include "isolatedsettings.h"
#include "updateserver.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using QueryItems = QList<QPair<QString, QString>>;
// Lets ServedResponse serve as a QTest data column and travel in a QVariant.
Q_DECLARE_METATYPE(ServedResponse)

namespace {

const QString kLatestPath = QStringLiteral("/api/latest.json");
// The prefix of network-level failures; the tests check that some detail text follows it, without
// matching that detail.
const QString kReachPrefix = QStringLiteral("Could not reach the update service: ");
// Generous: a check against loopback takes milliseconds, but sanitizer
// builds on a busy machine are slow.
constexpr int kSignalTimeoutMs = 20000;
// The silent service is given up on after this long instead of 15 s.
constexpr int kShortTimeoutMs = 300;
// The most the checker takes from the service, as its failure text says.
constexpr qint64 kReplyLimit = 1024 * 1024;
// The reason replySizeLimit expects for each rejected row.
const QString kTooLarge = QStringLiteral("The update service's reply is larger than 1 MiB.");
const QByteArray kVersionBody = R"({"latest_version": "1.0.1"})";

// What one check ended in.
struct Outcome
{
    // How many of finished and failed fired in total; a value above 1 would reveal a doubled
    // signal.
    int signalCount = 0;
    bool found = false;
    UpdateInfo info;
    QString reason;
    bool manual = false;
    // Whether isBusy() was still true inside the slot. It starts true, so it reads false only if a
    // signal actually saw the checker idle.
    bool busyWhenSignalled = true;
};

// Runs one check and waits up to kSignalTimeoutMs for its first signal; signals that arrive after
// the wait returns are not counted.
Outcome runCheck(UpdateChecker &checker, const QUrl &url, bool manual)
{
    Outcome outcome;
    auto note = [&] {
        ++outcome.signalCount;
        outcome.busyWhenSignalled = checker.isBusy();
    };
    // The connections are tied to this local object, so they end when runCheck returns, and a
    // later signal cannot write into a dead Outcome.
    QObject context;
    QObject::connect(&checker, &UpdateChecker::finished, &context,
                     [&](const UpdateInfo &info, bool wasManual) {
                         note();
                         outcome.found = true;
                         outcome.info = info;
                         outcome.manual = wasManual;
                     });
    QObject::connect(&checker, &UpdateChecker::failed, &context, [&](const QString &reason, bool wasManual) {
        note();
        outcome.reason = reason;
        outcome.manual = wasManual;
    });
    // check may signal before it returns (an invalid URL does), and the connections made above
    // already catch that.
    checker.check(url, manual);
    // A check that never ends shows as a signal count of 0.
    (void)QTest::qWaitFor([&] { return outcome.signalCount > 0; }, kSignalTimeoutMs);
    return outcome;
}

// A canned response with the given status and body and a JSON content type; every other field
// keeps its default.
ServedResponse json(const QByteArray &body, int status = 200)
{
    ServedResponse response;
    response.status = status;
    response.body = body;
    response.headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    return response;
}

// A valid answer, made exactly `totalBytes` long by trailing white space.
ServedResponse paddedTo(qint64 totalBytes)
{
    ServedResponse response = json(kVersionBody);
    // kVersionBody is 27 bytes, so paddedTo(1048576) asks for 1048549 padding bytes, and
    // paddedTo(1048577) asks for one more.
    response.paddingBytes = totalBytes - kVersionBody.size();
    return response;
}

ServedResponse withoutLength(ServedResponse response)
{
    // Used for the "no length" rows, where the checker cannot refuse from a header and has to stop
    // while reading.
    response.unannounced = true;
    return response;
}

ServedResponse redirectTo(const QUrl &target)
{
    ServedResponse response;
    response.status = 302;
    // A 302 with only a Location header; the target may switch scheme, which redirects() relies
    // on.
    response.headers = {{QStringLiteral("Location"), target.toString()}};
    return response;
}

ServedResponse silence()
{
    ServedResponse response;
    // The server sends nothing back, so only the transfer time-out or destroying the checker ends
    // the check.
    response.hang = true;
    return response;
}

// The platform value the checker is expected to send; other systems fall back to the kernel type.
QString expectedPlatform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requestAsReceived_data();
    void requestAsReceived();
    void replyFillsInfo_data();
    void replyFillsInfo();
    void failedReplies_data();
    void failedReplies();
    void invalidEndpoint_data();
    void invalidEndpoint();
    void redirects_data();
    void redirects();
    void bodyCutShort();
    void replySizeLimit_data();
    void replySizeLimit();
    void silentServiceTimesOut();
    void defaultTransferTimeout();
    void closedPort();
    void untrustedCertificate();
    void secondCheckWhileBusyIsIgnored();
    void nextCheckFromFinishedSlot();
    void destroyedWhileBusy();
    void completedCheckIsRecorded_data();
    void completedCheckIsRecorded();
    void infoTravelsAsNamedMetaType();

private:
    UpdateServer server;
    QSslConfiguration systemTls;
};

void TestUpdateChecker::initTestCase()
{
    // What the program sets at start-up; the request reports it.
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    QString error;
    // Every test needs the server, so a failure to start it stops the whole run here.
    QVERIFY2(server.start(&error), qPrintable(error));
    const QList<QSslCertificate> authority = server.authority();
    // Exactly one CA certificate is expected from the authority file.
    QCOMPARE(authority.size(), 1);

    // Only this process trusts the test authority.
    systemTls = QSslConfiguration::defaultConfiguration();
    // systemTls keeps the untouched default for untrustedCertificate; the copy adds the test CA
    // and becomes the default for checkers created later.
    QSslConfiguration trusting = systemTls;
    trusting.addCaCertificates(authority);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void TestUpdateChecker::init()
{
    // Clearing the responses and draining the recorded requests keeps request counts from earlier
    // tests out of this one.
    QVERIFY(server.clearResponses());
    server.takeRequests();
}

void TestUpdateChecker::requestAsReceived_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("endpointQuery");
    QTest::addColumn<QueryItems>("existingItems");

    QTest::newRow("https") << "https" << "" << QueryItems();
    QTest::newRow("http") << "http" << "" << QueryItems();
    // The endpoint's own query items must come first, unchanged and decoded: a%20b arrives as "a
    // b".
    QTest::newRow("https, endpoint with query")
        << "https" << "?channel=beta&note=a%20b"
        << QueryItems{{QStringLiteral("channel"), QStringLiteral("beta")},
                      {QStringLiteral("note"), QStringLiteral("a b")}};
    // An endpoint that already has app= keeps it, and the checker's own app item is appended after
    // it instead of replacing it.
    QTest::newRow("endpoint naming app itself")
        << "https" << "?app=other" << QueryItems{{QStringLiteral("app"), QStringLiteral("other")}};
}

void TestUpdateChecker::requestAsReceived()
{
    QFETCH(QString, scheme);
    QFETCH(QString, endpointQuery);
    QFETCH(QueryItems, existingItems);

    // 1.0.0 equals the running version, and this still counts as found: finished fires even when
    // nothing newer exists.
    QVERIFY(server.setResponse(kLatestPath, json(R"({"latest_version": "1.0.0"})")));
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, server.url(scheme, kLatestPath + endpointQuery), true);
    QVERIFY2(outcome.found, qPrintable(outcome.reason));

    const QList<ReceivedRequest> requests = server.takeRequests();
    QCOMPARE(requests.size(), 1);
    const ReceivedRequest &request = requests.first();
    QCOMPARE(request.scheme, scheme);
    QCOMPARE(request.path, kLatestPath);
    // The application name and version set in initTestCase, joined by a slash.
    QCOMPARE(request.userAgent, QStringLiteral("Skerrypull/1.0.0"));
    // Comparing the list is order-sensitive: the endpoint's items come first, then app, current,
    // platform and arch.
    const QueryItems expected = existingItems
                                + QueryItems{{QStringLiteral("app"), QStringLiteral("Skerrypull")},
                                             {QStringLiteral("current"), QStringLiteral("1.0.0")},
                                             {QStringLiteral("platform"), expectedPlatform()},
                                             {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()}};
    QCOMPARE(request.queryItems, expected);
}

void TestUpdateChecker::replyFillsInfo_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<UpdateInfo>("expected");

    UpdateInfo full;
    full.latestVersion = QStringLiteral("1.2.0");
    full.releaseDate = QStringLiteral("2026-03-01");
    full.downloadUrl = QStringLiteral("https://tolvane.example.com/download/1.2.0");
    full.notesUrl = QStringLiteral("https://tolvane.example.com/notes/1.2.0");
    full.notes = QStringLiteral("Faster listings.\nFewer reconnects.");
    full.minSupportedVersion = QStringLiteral("0.9.0");
    full.critical = true;
    // Unknown keys such as extra are ignored.
    QTest::newRow("every field, manual")
        << QByteArray(R"({"latest_version": "1.2.0", "release_date": "2026-03-01",
                         "download_url": "https://tolvane.example.com/download/1.2.0",
                         "notes_url": "https://tolvane.example.com/notes/1.2.0",
                         "notes": "Faster listings.\nFewer reconnects.",
                         "min_supported_version": "0.9.0", "critical": true, "extra": [1, 2]})")
        << true << full;

    UpdateInfo versionOnly;
    versionOnly.latestVersion = QStringLiteral("1.0.1");
    QTest::newRow("version only, automatic") << QByteArray(R"({"latest_version": "1.0.1"})") << false
                                             << versionOnly;

    UpdateInfo wrongTypes;
    wrongTypes.latestVersion = QStringLiteral("2.0");
    // Each optional field given with the wrong JSON type stays at its UpdateInfo default instead
    // of failing the check; a critical given as the string "true" is not read as true.
    QTest::newRow("values of the wrong type are left out")
        << QByteArray(R"({"latest_version": "2.0", "release_date": 20260301, "download_url": null,
                         "notes": ["a"], "notes_url": {}, "critical": "true"})")
        << false << wrongTypes;

    UpdateInfo untrimmed;
    untrimmed.latestVersion = QStringLiteral(" 1.0.1 ");
    untrimmed.notes = QStringLiteral("  indented\n");
    untrimmed.critical = false;
    // Strings pass through exactly as sent, spaces and newline included; an explicit false for
    // critical is read as false.
    QTest::newRow("strings kept untrimmed")
        << QByteArray(R"({"latest_version": " 1.0.1 ", "notes": "  indented\n", "critical": false})") << true
        << untrimmed;
}

void TestUpdateChecker::replyFillsInfo()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, manual);
    QFETCH(UpdateInfo, expected);

    QVERIFY(server.setResponse(kLatestPath, json(body)));
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, server.url(QStringLiteral("https"), kLatestPath), manual);
    QVERIFY2(outcome.found, qPrintable(outcome.reason));
    // Exactly one signal fires, and the checker already reports itself idle inside it.
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.manual, manual);
    QVERIFY(!outcome.busyWhenSignalled);
    QCOMPARE(outcome.info.latestVersion, expected.latestVersion);
    QCOMPARE(outcome.info.releaseDate, expected.releaseDate);
    QCOMPARE(outcome.info.downloadUrl, expected.downloadUrl);
    QCOMPARE(outcome.info.notesUrl, expected.notesUrl);
    QCOMPARE(outcome.info.notes, expected.notes);
    QCOMPARE(outcome.info.minSupportedVersion, expected.minSupportedVersion);
    QCOMPARE(outcome.info.critical, expected.critical);
}

void TestUpdateChecker::failedReplies_data()
{
    QTest::addColumn<ServedResponse>("response");
    QTest::addColumn<QString>("reason");

    const QString malformed = QStringLiteral("The update service returned a malformed response.");
    const QString noVersion = QStringLiteral("The update service did not report a version.");

    QTest::newRow("404") << json("not here", 404) << "The update service returned HTTP 404.";
    // A usable JSON body does not rescue an error status, because the status is judged before the
    // body.
    QTest::newRow("404 with a usable body") << json(R"({"latest_version": "9.0"})", 404)
                                            << "The update service returned HTTP 404.";
    QTest::newRow("401") << json("who are you?", 401) << "The update service returned HTTP 401.";
    QTest::newRow("403") << json("", 403) << "The update service returned HTTP 403.";
    QTest::newRow("410") << json("", 410) << "The update service returned HTTP 410.";
    QTest::newRow("500") << json("", 500) << "The update service returned HTTP 500.";
    QTest::newRow("503") << json("busy", 503) << "The update service returned HTTP 503.";
    // 204 carries no body, yet it is reported by its code rather than as malformed.
    QTest::newRow("204 without content") << json("", 204) << "The update service returned HTTP 204.";
    // The top level must be a JSON object; an array is malformed even when it holds a valid
    // object.
    QTest::newRow("array") << json(R"([{"latest_version": "9.0"}])") << malformed;
    QTest::newRow("not JSON") << json("<html><body>maintenance</body></html>") << malformed;
    QTest::newRow("empty body") << json("") << malformed;
    QTest::newRow("cut off") << json(R"({"latest_version": "9.0")") << malformed;
    QTest::newRow("JSON string") << json(R"("9.0")") << malformed;
    // A parseable object without a usable string version gets its own text; missing, empty and
    // numeric versions all count as unusable.
    QTest::newRow("no latest_version") << json(R"({"release_date": "2026-03-01"})") << noVersion;
    QTest::newRow("empty latest_version") << json(R"({"latest_version": ""})") << noVersion;
    QTest::newRow("numeric latest_version") << json(R"({"latest_version": 9})") << noVersion;
}

void TestUpdateChecker::failedReplies()
{
    QFETCH(ServedResponse, response);
    QFETCH(QString, reason);

    QVERIFY(server.setResponse(kLatestPath, response));
    // Each row runs once manual and once automatic, each time with a fresh checker, to show that
    // the flag comes back unchanged and that the text does not depend on it.
    for (const bool manual : {true, false}) {
        UpdateChecker checker;
        const Outcome outcome = runCheck(checker, server.url(QStringLiteral("https"), kLatestPath), manual);
        QCOMPARE(outcome.signalCount, 1);
        QVERIFY(!outcome.found);
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(outcome.manual, manual);
        QVERIFY(!outcome.busyWhenSignalled);
    }
}

void TestUpdateChecker::invalidEndpoint_data()
{
    QTest::addColumn<QUrl>("endpoint");
    QTest::addColumn<QString>("shown");

    // An empty URL shows up in the message as empty quotes.
    QTest::newRow("empty") << QUrl() << "";
    // A host without a scheme is rejected as well and echoed back in the message as given.
    QTest::newRow("no scheme") << QUrl(QStringLiteral("tolvane.example.com/api/latest.json"))
                               << "tolvane.example.com/api/latest.json";
}

void TestUpdateChecker::invalidEndpoint()
{
    QFETCH(QUrl, endpoint);
    QFETCH(QString, shown);

    UpdateChecker checker;
    QSignalSpy failed(&checker, &UpdateChecker::failed);
    checker.check(endpoint, true);
    // Reported at once, while idle.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("The update endpoint '%1' is not a valid URL.").arg(shown));
    // The manual flag passed to check comes back with the failure.
    QCOMPARE(failed.at(0).at(1).toBool(), true);
    QVERIFY(!checker.isBusy());

    // Idle again: the next check goes out.
    QVERIFY(server.setResponse(kLatestPath, json(R"({"latest_version": "1.0.0"})")));
    const Outcome next = runCheck(checker, server.url(QStringLiteral("http"), kLatestPath), false);
    QVERIFY2(next.found, qPrintable(next.reason));
    QCOMPARE(server.takeRequests().size(), 1);
}

void TestUpdateChecker::redirects_data()
{
    QTest::addColumn<QString>("fromScheme");
    QTest::addColumn<QString>("toScheme");
    QTest::addColumn<bool>("followed");

    QTest::newRow("https to https") << "https" << "https" << true;
    QTest::newRow("http to https") << "http" << "https" << true;
    // A downgrade from https to http ends the check with a reach failure, and the http target is
    // never requested.
    QTest::newRow("https to http refused") << "https" << "http" << false;
}

void TestUpdateChecker::redirects()
{
    QFETCH(QString, fromScheme);
    QFETCH(QString, toScheme);
    QFETCH(bool, followed);

    const QString movedPath = QStringLiteral("/moved.json");
    // /moved.json answers with a 302 to kLatestPath on the target scheme, served by the same
    // server.
    QVERIFY(server.setResponse(movedPath, redirectTo(server.url(toScheme, kLatestPath))));
    QVERIFY(server.setResponse(kLatestPath, json(R"({"latest_version": "1.0.3"})")));

    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, server.url(fromScheme, movedPath), true);
    QCOMPARE(outcome.signalCount, 1);
    const QList<ReceivedRequest> requests = server.takeRequests();
    if (followed) {
        QVERIFY2(outcome.found, qPrintable(outcome.reason));
        QCOMPARE(outcome.info.latestVersion, QStringLiteral("1.0.3"));
        // Two requests: the redirect itself and the followed one, whose scheme shows that the
        // switch took place.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).scheme, toScheme);
        QCOMPARE(requests.at(1).path, kLatestPath);
    } else {
        QVERIFY(!outcome.found);
        QVERIFY2(outcome.reason.startsWith(kReachPrefix), qPrintable(outcome.reason));
        QVERIFY(outcome.reason.size() > kReachPrefix.size());
        // Only the first request arrives, because the refused redirect is not followed.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).path, movedPath);
    }
}

void TestUpdateChecker::bodyCutShort()
{
    // The status line said 200, but the body never arrived whole.
    ServedResponse response = json(R"({"latest_version": "9.0"})");
    // The announced length is 40 bytes more than what is sent before the connection ends; a
    // transport failure is expected, not malformed JSON.
    response.missingBytes = 40;
    QVERIFY(server.setResponse(kLatestPath, response));
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, server.url(QStringLiteral("https"), kLatestPath), true);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.found);
    QVERIFY2(outcome.reason.startsWith(kReachPrefix), qPrintable(outcome.reason));
    QVERIFY(outcome.reason.size() > kReachPrefix.size());
}

void TestUpdateChecker::replySizeLimit_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<ServedResponse>("response");
    QTest::addColumn<bool>("accepted");

    const QString https = QStringLiteral("https");
    const QString http = QStringLiteral("http");

    // A reply of exactly kReplyLimit bytes is accepted and one byte more is refused, whether or
    // not its length is announced.
    QTest::newRow("exactly 1 MiB") << https << paddedTo(kReplyLimit) << true;
    QTest::newRow("exactly 1 MiB, no length") << https << withoutLength(paddedTo(kReplyLimit)) << true;
    QTest::newRow("a byte over") << https << paddedTo(kReplyLimit + 1) << false;
    QTest::newRow("a byte over, no length") << https << withoutLength(paddedTo(kReplyLimit + 1)) << false;

    // Only the announced length is too large; what arrives is a short, valid
    // answer and then the connection ends. Refusing it takes the header.
    ServedResponse announcedByteOver = json(kVersionBody);
    // 1048577 minus 27 gives 1048550 missing bytes, so the announced length is one byte over the
    // limit while only the 27-byte body arrives.
    announcedByteOver.missingBytes = kReplyLimit + 1 - kVersionBody.size();
    QTest::newRow("a byte over announced, cut short") << https << announcedByteOver << false;
    ServedResponse announced2GiB = json(kVersionBody);
    // 2 << 30 is 2147483648, one past the largest 32-bit signed value, so this announced length
    // only fits a 64-bit count.
    announced2GiB.missingBytes = (qint64(2) << 30) - kVersionBody.size();
    QTest::newRow("2 GiB announced, cut short") << https << announced2GiB << false;

    // 8 MiB with no announced length over plain http must still be cut off at the limit.
    QTest::newRow("8 MiB, no length, http") << http << withoutLength(paddedTo(8 * kReplyLimit)) << false;

    // Data never stops, so the transfer time-out never fires.
    ServedResponse endless = json(kVersionBody);
    endless.endless = true;
    QTest::newRow("endless") << https << endless << false;
    QTest::newRow("endless, http") << http << endless << false;
}

void TestUpdateChecker::replySizeLimit()
{
    QFETCH(QString, scheme);
    QFETCH(ServedResponse, response);
    QFETCH(bool, accepted);

    const QString nextPath = QStringLiteral("/next.json");
    // A second path lets the same checker run again after the limit case.
    QVERIFY(server.setResponse(kLatestPath, response));
    QVERIFY(server.setResponse(nextPath, json(R"({"latest_version": "1.0.2"})")));
    UpdateChecker checker;
    const Outcome outcome = runCheck(checker, server.url(scheme, kLatestPath), true);
    QCOMPARE(outcome.signalCount, 1);
    // The checker is idle when it signals, even after giving up on a reply partway through.
    QVERIFY(!outcome.busyWhenSignalled);
    QCOMPARE(outcome.manual, true);
    if (accepted) {
        QVERIFY2(outcome.found, qPrintable(outcome.reason));
        QCOMPARE(outcome.info.latestVersion, QStringLiteral("1.0.1"));
    } else {
        QVERIFY(!outcome.found);
        // Every rejected row ends in the same text, whether the refusal came from the header or
        // from counting bytes.
        QCOMPARE(outcome.reason, kTooLarge);
    }

    // Nothing of this reply is left over to spoil the next one.
    const Outcome next = runCheck(checker, server.url(scheme, nextPath), false);
    QCOMPARE(next.signalCount, 1);
    QVERIFY2(next.found, qPrintable(next.reason));
    QCOMPARE(next.info.latestVersion, QStringLiteral("1.0.2"));
}

void TestUpdateChecker::silentServiceTimesOut()
{
    QVERIFY(server.setResponse(kLatestPath, silence()));
    UpdateChecker checker;
    // The time-out is in milliseconds; 300 instead of the 15000 default keeps the wait short.
    checker.setTransferTimeout(kShortTimeoutMs);
    const Outcome outcome = runCheck(checker, server.url(QStringLiteral("https"), kLatestPath), false);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.found);
    QVERIFY2(outcome.reason.startsWith(kReachPrefix), qPrintable(outcome.reason));
    QVERIFY(outcome.reason.size() > kReachPrefix.size());
    QCOMPARE(outcome.manual, false);
    QVERIFY(!checker.isBusy());
    // One request reached the server, so the time-out struck while the checker was waiting for the
    // reply.
    QCOMPARE(server.takeRequests().size(), 1);
}

void TestUpdateChecker::defaultTransferTimeout()
{
    const UpdateChecker checker;
    // 15000 ms is the value that silentServiceTimesOut shortens.
    QCOMPARE(checker.transferTimeout(), 15000);
}

void TestUpdateChecker::closedPort()
{
    // Takes a free loopback port and closes it again, so a connection there is expected to be
    // refused.
    QTcpServer placeholder;
    QVERIFY(placeholder.listen(QHostAddress::LocalHost));
    const quint16 port = placeholder.serverPort();
    placeholder.close();

    UpdateChecker checker;
    const Outcome outcome =
        runCheck(checker, QUrl(QStringLiteral("http://127.0.0.1:%1/api/latest.json").arg(port)), true);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.found);
    QVERIFY2(outcome.reason.startsWith(kReachPrefix), qPrintable(outcome.reason));
    QVERIFY(outcome.reason.size() > kReachPrefix.size());
}

void TestUpdateChecker::untrustedCertificate()
{
    QVERIFY(server.setResponse(kLatestPath, json(R"({"latest_version": "9.0"})")));
    // The trusting default from initTestCase is saved and the system default put back, so the test
    // CA is not trusted for this one check.
    const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(systemTls);
    Outcome outcome;
    {
        // The braces end the checker before the trusting default is restored.
        UpdateChecker checker;
        outcome = runCheck(checker, server.url(QStringLiteral("https"), kLatestPath), true);
    }
    QSslConfiguration::setDefaultConfiguration(trusting);

    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.found);
    QVERIFY2(outcome.reason.startsWith(kReachPrefix), qPrintable(outcome.reason));
    // No request is recorded, because the TLS handshake fails before any HTTP request is sent.
    QVERIFY(server.takeRequests().isEmpty());
}

void TestUpdateChecker::secondCheckWhileBusyIsIgnored()
{
    // The silent response keeps the first check busy until its 300 ms time-out.
    QVERIFY(server.setResponse(kLatestPath, silence()));
    QVERIFY(server.setResponse(QStringLiteral("/other.json"), json(R"({"latest_version": "9.0"})")));
    UpdateChecker checker;
    checker.setTransferTimeout(kShortTimeoutMs);
    QSignalSpy found(&checker, &UpdateChecker::finished);
    QSignalSpy failed(&checker, &UpdateChecker::failed);

    checker.check(server.url(QStringLiteral("https"), kLatestPath), true);
    QVERIFY(checker.isBusy());
    // Waiting for the request makes sure the first check is really in flight before the other two
    // are tried.
    QVERIFY(server.waitForRequests(1, kSignalTimeoutMs));
    checker.check(server.url(QStringLiteral("https"), QStringLiteral("/other.json")), false);
    // An invalid URL while busy is ignored as well; unlike when idle, it emits no failure.
    checker.check(QUrl(), false);
    QVERIFY(checker.isBusy());
    QCOMPARE(failed.size(), 0);

    // The single failure is the first check's time-out.
    QVERIFY(failed.wait(kSignalTimeoutMs));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(found.size(), 0);
    // The first check's flag, not the ignored one's.
    QCOMPARE(failed.at(0).at(1).toBool(), true);
    const QList<ReceivedRequest> requests = server.takeRequests();
    QCOMPARE(requests.size(), 1);
    // /other.json was never requested.
    QCOMPARE(requests.at(0).path, kLatestPath);
}

void TestUpdateChecker::nextCheckFromFinishedSlot()
{
    QVERIFY(server.setResponse(kLatestPath, json(R"({"latest_version": "1.0.0"})")));
    UpdateChecker checker;
    const QUrl url = server.url(QStringLiteral("https"), kLatestPath);
    QList<bool> manualFlags;
    // The slot starts the next check from inside finished, which passes only if the checker is
    // already idle when it emits.
    connect(&checker, &UpdateChecker::finished, this, [&](const UpdateInfo &, bool manual) {
        manualFlags.append(manual);
        if (manualFlags.size() == 1)
            checker.check(url, false);
    });
    checker.check(url, true);
    QVERIFY(QTest::qWaitFor([&] { return manualFlags.size() == 2; }, kSignalTimeoutMs));
    // The flags arrive in order: the first manual check, then the automatic one started from the
    // slot.
    QCOMPARE(manualFlags, (QList<bool>{true, false}));
    QCOMPARE(server.takeRequests().size(), 2);
}

void TestUpdateChecker::destroyedWhileBusy()
{
    QVERIFY(server.setResponse(kLatestPath, silence()));
    int signalCount = 0;
    auto checker = std::make_unique<UpdateChecker>();
    connect(checker.get(), &UpdateChecker::finished, this, [&] { ++signalCount; });
    connect(checker.get(), &UpdateChecker::failed, this, [&] { ++signalCount; });
    checker->check(server.url(QStringLiteral("https"), kLatestPath), true);
    QVERIFY(server.waitForRequests(1, kSignalTimeoutMs));
    // Destroying the checker mid-check must emit neither signal; the 100 ms wait gives any queued
    // emission a chance to show.
    checker.reset();
    QTest::qWait(100);
    QCOMPARE(signalCount, 0);
}

void TestUpdateChecker::completedCheckIsRecorded_data()
{
    QTest::addColumn<ServedResponse>("response");
    QTest::addColumn<bool>("validEndpoint");

    // Every outcome, success or any kind of failure, is expected to update the stored time.
    QTest::newRow("found") << json(R"({"latest_version": "1.0.1"})") << true;
    QTest::newRow("up to date") << json(R"({"latest_version": "1.0.0"})") << true;
    QTest::newRow("HTTP failure") << json("", 404) << true;
    QTest::newRow("malformed") << json("[]") << true;
    QTest::newRow("no version") << json("{}") << true;
    QTest::newRow("silent service") << silence() << true;
    // The invalid endpoint fails at once without reaching the server, so its response column is
    // unused.
    QTest::newRow("invalid endpoint") << ServedResponse() << false;
}

void TestUpdateChecker::completedCheckIsRecorded()
{
    QFETCH(ServedResponse, response);
    QFETCH(bool, validEndpoint);

    IsolatedSettings isolated;
    QVERIFY(isolated.isValid());
    AppSettings settings;
    // An earlier stored time, so the test can see it being overwritten.
    settings.lastUpdateCheck = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    settings.save();

    // Both outcomes go to the same place, as in the window.
    const QDateTime completedAt(QDate(2026, 3, 1), QTime(12, 30, 15), Qt::UTC);
    UpdateChecker checker;
    checker.setTransferTimeout(kShortTimeoutMs);
    // The same slot serves both signals; completedAt is fixed so that the saved value can be
    // compared exactly.
    auto record = [&] { recordCompletedUpdateCheck(settings, completedAt); };
    connect(&checker, &UpdateChecker::finished, this, record);
    connect(&checker, &UpdateChecker::failed, this, record);

    QVERIFY(server.setResponse(kLatestPath, response));
    // An empty URL takes the invalid-endpoint path.
    const QUrl url = validEndpoint ? server.url(QStringLiteral("https"), kLatestPath) : QUrl();
    QCOMPARE(runCheck(checker, url, false).signalCount, 1);

    // Reading back through a new AppSettings shows that the value reached the isolated store, not
    // only the copy held in settings.
    AppSettings reloaded;
    reloaded.load();
    QCOMPARE(reloaded.lastUpdateCheck, completedAt);
    // The next automatic check waits its 20 hours from here.
    QVERIFY(!isAutomaticUpdateCheckDue(reloaded.lastUpdateCheck, completedAt.addSecs(19 * 3600)));
    // 19 hours later the next check is not yet due, and 20 hours later it is, so the boundary
    // itself counts as due.
    QVERIFY(isAutomaticUpdateCheckDue(reloaded.lastUpdateCheck, completedAt.addSecs(20 * 3600)));
}

void TestUpdateChecker::infoTravelsAsNamedMetaType()
{
    // The lookup by name runs only after a checker exists; the test expects the name to be known
    // by then.
    const UpdateChecker checker;
    const QMetaType type = QMetaType::fromName("UpdateInfo");
    QVERIFY(type.isValid());
    // The registered name must refer to the same type as fromType gives.
    QCOMPARE(type, QMetaType::fromType<UpdateInfo>());

    // A queued connection copies the info through the meta-type system.
    QVERIFY(server.setResponse(kLatestPath, json(R"({"latest_version": "1.4.2", "critical": true})")));
    UpdateChecker sender;
    UpdateInfo received;
    QObject receiver;
    connect(&sender, &UpdateChecker::finished, &receiver,
            [&](const UpdateInfo &info) { received = info; }, Qt::QueuedConnection);
    sender.check(server.url(QStringLiteral("https"), kLatestPath), false);
    // received starts with an empty version, so the wait ends as soon as a queued copy arrives.
    QVERIFY(QTest::qWaitFor([&] { return !received.latestVersion.isEmpty(); }, kSignalTimeoutMs));
    QCOMPARE(received.latestVersion, QStringLiteral("1.4.2"));
    QVERIFY(received.critical);
}

// Runs the tests without a GUI application object; the moc include supplies the slot metadata for
// this class.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
