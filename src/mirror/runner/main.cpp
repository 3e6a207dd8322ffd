// skerrypull-run: runs one mirror job (or a connection test) through
// MirrorWorker on a worker thread, the way the main window does, and prints
// what the worker reports.

#include "mirror/mirrorworker.h"
#include "mirror/workerthread.h"
#include "model/mirrorconfig.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<MirrorWorker *> g_worker{nullptr};

void onStopSignal(int)
{
    // Only an atomic store: safe inside a signal handler.
    if (MirrorWorker *worker = g_worker.load())
        worker->requestStop(MirrorWorker::kEveryRun);
}

void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Past a file-size limit a write should fail and be reported, not kill us.
    signal(SIGXFSZ, SIG_IGN);
}

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char *const kUsage =
    "usage: skerrypull-run [--test] --host HOST [--port N] [--user U] [--password P]\n"
    "                      [--tls | --implicit-tls | --sftp [--key FILE]] [--fingerprint SHA256 | --verify]\n"
    "                      [--timeout SECONDS] [--limit-rate KBPS] [--parallel N]\n"
    "                      --remote DIR --local DIR\n"
    "                      [--mode new-and-changed|new-only|full] [--compare size-and-time|size|time]\n"
    "                      [--prune] [--no-recursive] [--exclude PATTERN]... [--verbose]\n"
    "                      [--accept-moved-folder]\n";

int usageError(const QString &problem)
{
    std::fprintf(stderr, "skerrypull-run: %s\n%s", qPrintable(problem), kUsage);
    return 2;
}

struct Options
{
    MirrorConfig config;
    bool test = false;
    bool verbose = false;
};

// --fingerprint: only that certificate (or SFTP host key) passes. --verify:
// only one the system trusts for the host name (for SFTP: a host key listed
// in ~/.ssh/known_hosts). Neither: the one presented is trusted for this run,
// and its fingerprint is printed.
QString parseCertificateTrust(const QCommandLineParser &parser, CertificateTrust &trust)
{
    const bool pinned = parser.isSet(QStringLiteral("fingerprint"));
    const bool verify = parser.isSet(QStringLiteral("verify"));
    if (pinned && verify)
        return QStringLiteral("--fingerprint and --verify exclude each other");
    if (pinned) {
        trust.pinnedSha256 = normalisedFingerprint(parser.value(QStringLiteral("fingerprint")));
        if (trust.pinnedSha256.isEmpty())
            return QStringLiteral("--fingerprint must be a SHA-256 fingerprint (64 hex digits, colons allowed, "
                                  "or SHA256:base64 as ssh-keygen -l prints it)");
        trust.pinOnly = true;
        trust.unknown = UnknownCertificate::Refuse;
    } else {
        trust.unknown = verify ? UnknownCertificate::Refuse : UnknownCertificate::TrustOnFirstUse;
    }
    return QString();
}

// The protocol, and the port it implies unless --port says otherwise:
// --tls explicit FTPS, --implicit-tls TLS from the first byte, --sftp SSH.
QString parseProtocol(const QCommandLineParser &parser, MirrorConfig &config)
{
    const bool explicitTls = parser.isSet(QStringLiteral("tls"));
    const bool implicitTls = parser.isSet(QStringLiteral("implicit-tls"));
    const bool sftp = parser.isSet(QStringLiteral("sftp"));
    if (int(explicitTls) + int(implicitTls) + int(sftp) > 1)
        return QStringLiteral("--tls, --implicit-tls and --sftp exclude each other");
    if (parser.isSet(QStringLiteral("key")) && !sftp)
        return QStringLiteral("--key needs --sftp");
    config.protocol = sftp          ? RemoteProtocol::Sftp
                      : implicitTls ? RemoteProtocol::ImplicitFtps
                      : explicitTls ? RemoteProtocol::Ftps
                                    : RemoteProtocol::Ftp;
    config.port = defaultPort(config.protocol);
    // Relative to where the command was started, as a user of a command expects.
    if (parser.isSet(QStringLiteral("key")))
        config.keyFile = QFileInfo(parser.value(QStringLiteral("key"))).absoluteFilePath();
    return QString();
}

// File times learnt from a LIST server are kept between runs of the same
// server, folder and local folder, in the user's data folder.
QString listingMemoryFile(const MirrorConfig &config)
{
    const QString origin = QStringLiteral("%1:%2 %3 %4 -> %5")
                               .arg(config.host)
                               .arg(config.port)
                               .arg(config.user, config.remoteDir, config.localDir);
    const QByteArray key = QCryptographicHash::hash(origin.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/listings/")
           + QString::fromLatin1(key) + QStringLiteral(".tsv");
}

// The server, the login and the connection's limits.
QString parseServerOptions(const QCommandLineParser &parser, Options &options)
{
    MirrorConfig &config = options.config;
    options.test = parser.isSet(QStringLiteral("test"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    config.host = parser.value(QStringLiteral("host"));
    if (config.host.isEmpty())
        return QStringLiteral("--host is required");
    const QString protocolProblem = parseProtocol(parser, config);
    if (!protocolProblem.isEmpty())
        return protocolProblem;
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return QStringLiteral("--port must be 1..65535");
        config.port = quint16(port);
    }
    config.user = parser.value(QStringLiteral("user"));
    config.password = parser.value(QStringLiteral("password"));
    const QString trustProblem = parseCertificateTrust(parser, config.certificateTrust);
    if (!trustProblem.isEmpty())
        return trustProblem;
    if (parser.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || seconds < 1 || seconds > 3600)
            return QStringLiteral("--timeout must be 1..3600 seconds");
        config.timeoutMs = seconds * 1000;
    }
    if (parser.isSet(QStringLiteral("limit-rate"))) {
        bool ok = false;
        const int limit = parser.value(QStringLiteral("limit-rate")).toInt(&ok);
        if (!ok || limit < 0 || limit > 1000000)
            return QStringLiteral("--limit-rate must be 0..1000000 KB/s (0: no limit)");
        config.limitKBps = limit;
    }
    if (parser.isSet(QStringLiteral("parallel"))) {
        bool ok = false;
        const int connections = parser.value(QStringLiteral("parallel")).toInt(&ok);
        if (!ok || connections < kMinParallelDownloads || connections > kMaxParallelDownloads)
            return QStringLiteral("--parallel must be %1..%2").arg(kMinParallelDownloads).arg(kMaxParallelDownloads);
        config.parallelDownloads = connections;
    }
    config.remoteDir = parser.value(QStringLiteral("remote"));
    // Relative to where the command was started, as a user of a command expects.
    if (parser.isSet(QStringLiteral("local")) && !parser.value(QStringLiteral("local")).isEmpty())
        config.localDir = QFileInfo(parser.value(QStringLiteral("local"))).absoluteFilePath();
    if (config.remoteDir.isEmpty())
        return QStringLiteral("--remote is required");
    if (config.localDir.isEmpty() && !options.test)
        return QStringLiteral("--local is required");
    return QString();
}

// What is mirrored, and how.
QString parseMirrorOptions(const QCommandLineParser &parser, MirrorConfig &config)
{
    const QString mode = parser.value(QStringLiteral("mode"));
    if (mode.isEmpty() || mode == QLatin1String("new-and-changed"))
        config.syncMode = SyncMode::NewAndChanged;
    else if (mode == QLatin1String("new-only"))
        config.syncMode = SyncMode::NewOnly;
    else if (mode == QLatin1String("full"))
        config.syncMode = SyncMode::FullSync;
    else
        return QStringLiteral("unknown --mode '%1'").arg(mode);

    const QString compare = parser.value(QStringLiteral("compare"));
    if (compare.isEmpty() || compare == QLatin1String("size-and-time"))
        config.compareBy = CompareBy::SizeAndTime;
    else if (compare == QLatin1String("size"))
        config.compareBy = CompareBy::SizeOnly;
    else if (compare == QLatin1String("time"))
        config.compareBy = CompareBy::TimeOnly;
    else
        return QStringLiteral("unknown --compare '%1'").arg(compare);

    config.deleteExtraneous = parser.isSet(QStringLiteral("prune"));
    config.recursive = !parser.isSet(QStringLiteral("no-recursive"));
    config.excludes = parser.values(QStringLiteral("exclude"));
    config.listingMemoryFile = listingMemoryFile(config);
    // The local folder's place is kept beside the file times: when it leads
    // elsewhere than at the last run, the run refuses unless told to accept.
    config.acceptMovedLocalFolder = parser.isSet(QStringLiteral("accept-moved-folder"));
    return QString();
}

// Fills `options` from the command line; returns an empty string or the problem.
QString parseOptions(const QStringList &arguments, Options &options)
{
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("test"), QString()},
        {QStringLiteral("host"), QString(), QStringLiteral("HOST")},
        {QStringLiteral("port"), QString(), QStringLiteral("N")},
        {QStringLiteral("user"), QString(), QStringLiteral("U")},
        {QStringLiteral("password"), QString(), QStringLiteral("P")},
        {QStringLiteral("tls"), QString()},
        {QStringLiteral("implicit-tls"), QString()},
        {QStringLiteral("sftp"), QString()},
        {QStringLiteral("key"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("fingerprint"), QString(), QStringLiteral("SHA256")},
        {QStringLiteral("verify"), QString()},
        {QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS")},
        {QStringLiteral("limit-rate"), QString(), QStringLiteral("KBPS")},
        {QStringLiteral("parallel"), QString(), QStringLiteral("N")},
        {QStringLiteral("remote"), QString(), QStringLiteral("DIR")},
        {QStringLiteral("local"), QString(), QStringLiteral("DIR")},
        {QStringLiteral("mode"), QString(), QStringLiteral("MODE")},
        {QStringLiteral("compare"), QString(), QStringLiteral("RULE")},
        {QStringLiteral("prune"), QString()},
        {QStringLiteral("no-recursive"), QString()},
        {QStringLiteral("exclude"), QString(), QStringLiteral("PATTERN")},
        {QStringLiteral("verbose"), QString()},
        {QStringLiteral("accept-moved-folder"), QString()},
    });
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());

    QString problem = parseServerOptions(parser, options);
    if (problem.isEmpty())
        problem = parseMirrorOptions(parser, options.config);
    return problem;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    Options options;
    const QString problem = parseOptions(app.arguments(), options);
    if (!problem.isEmpty())
        return usageError(problem);

    // Only for tests of the exit path.
    WorkerThread::setExitDelayForTesting(qEnvironmentVariableIntValue("SKERRYPULL_TEST_THREAD_EXIT_DELAY_MS"));

    WorkerThread thread;
    auto *worker = new MirrorWorker;
    g_worker = worker;
    installStopHandlers();

    const bool verbose = options.verbose;
    // Each line starts with the level's number, which scripts reading the
    // output rely on; the FTP conversation only with --verbose.
    QObject::connect(worker, &MirrorWorker::log, &app, [verbose](const QString &message, LogLevel level) {
        if (level != LogLevel::Protocol || verbose)
            printLine(QStringLiteral("%1 %2").arg(QString::number(int(level)), message));
    });
    QObject::connect(worker, &MirrorWorker::finished, &app, [](const MirrorResult &result) {
        printLine(QStringLiteral("result ok=%1 stopped=%2 downloaded=%3 upToDate=%4 deleted=%5 failed=%6 "
                                 "bytes=%7 message=%8")
                      .arg(QString::number(int(result.ok())), QString::number(int(result.stopped())),
                           QString::number(result.downloaded), QString::number(result.upToDate),
                           QString::number(result.deleted), QString::number(result.failed),
                           QString::number(result.bytes), result.message));
        QCoreApplication::exit(result.ok() ? 0 : 1);
    });
    QObject::connect(worker, &MirrorWorker::testFinished, &app, [](const TestOutcome &outcome) {
        printLine(QStringLiteral("test ok=%1 message=%2").arg(QString::number(int(outcome.ok())), outcome.message()));
        QCoreApplication::exit(outcome.ok() ? 0 : 1);
    });

    thread.start(worker);
    const MirrorConfig config = options.config;
    if (options.test)
        QMetaObject::invokeMethod(worker, [worker, config] { worker->testConnection(config); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(worker, [worker, config] { worker->runSync(config); }, Qt::QueuedConnection);

    const int code = app.exec();
    g_worker = nullptr;
    // The worker's thread must be gone, thread-local cleanup and all, before
    // main returns and the libraries' exit-time cleanup begins.
    thread.stop();
    return code;
}
