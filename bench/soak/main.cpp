// skerrypull-soak: the window (or the engine as the background service drives
// it) with AUTO on for thousands of runs against local servers, and its
// memory as the runs go by: resident set, peak resident set and the heap in
// use, every so many runs. Memory that rises with the runs once the log has
// filled is kept per run by someone and never let go.
//
// The schedules go by a clock that runs `--speed` times faster than the real
// one, so jobs due every minute come due every second or so and thousands of
// runs take minutes. A measurement run by hand (bench/soak/run, see
// bench/README.md), not a test.
//
//   skerrypull-soak --window|--service --port P [--port P ...] --local DIR
//                   [--jobs 30] [--runs 5000] [--every 500] [--speed 60] [--no-teardown]
//
// --no-teardown ends the process at the last row as it stands, so that a heap
// profiler reports all the window still holds as never freed, by the place
// that allocated it.
//
// The settings file and the run history are the user's own as Qt finds them:
// bench/soak/run points XDG_CONFIG_HOME and XDG_DATA_HOME at a scratch folder.

#include "app/mainwindow.h"
#include "cli/consolereporter.h"
#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "model/appsettings.h"
#include "model/mirrorjob.h"
#include "model/mirrorresult.h"
#include "panel/vfdpanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <memory>

namespace {

struct SoakOptions
{
    bool window = true;
    QList<quint16> ports;
    QString localRoot;
    int jobs = 30;
    int runs = 5000;
    int every = 500;
    int speed = 60;
    bool teardown = true;
};

const char kUsage[] = "usage: skerrypull-soak --window|--service --port P [--port P ...] --local DIR\n"
                      "                       [--jobs 30] [--runs 5000] [--every 500] [--speed 60] [--no-teardown]\n";

// False when an argument is unknown, lacks its value or is out of range.
bool parseOptions(const QStringList &arguments, SoakOptions *options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        if (name == QLatin1String("--window") || name == QLatin1String("--service")) {
            options->window = name == QLatin1String("--window");
            continue;
        }
        if (name == QLatin1String("--no-teardown")) {
            options->teardown = false;
            continue;
        }
        if (i + 1 >= arguments.size())
            return false;
        const QString value = arguments.at(++i);
        bool ok = true;
        if (name == QLatin1String("--port"))
            options->ports.append(value.toUShort(&ok));
        else if (name == QLatin1String("--local"))
            options->localRoot = value;
        else if (name == QLatin1String("--jobs"))
            options->jobs = value.toInt(&ok);
        else if (name == QLatin1String("--runs"))
            options->runs = value.toInt(&ok);
        else if (name == QLatin1String("--every"))
            options->every = value.toInt(&ok);
        else if (name == QLatin1String("--speed"))
            options->speed = value.toInt(&ok);
        else
            return false;
        if (!ok)
            return false;
    }
    return !options->ports.isEmpty() && !options->localRoot.isEmpty() && options->jobs > 0 && options->runs > 0
           && options->every > 0 && options->speed > 0;
}

struct Memory
{
    qint64 residentKiB = 0;
    qint64 peakKiB = 0;
    qint64 heapKiB = 0;
};

// VmRSS and VmHWM from /proc/self/status, and what the allocator has handed out.
Memory currentMemory()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            if (fields.at(0) == "VmRSS:")
                memory.residentKiB = fields.at(1).toLongLong();
            else if (fields.at(0) == "VmHWM:")
                memory.peakKiB = fields.at(1).toLongLong();
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    memory.heapKiB = qint64(heap.uordblks + heap.hblkhd) / 1024;
    return memory;
}

// Every job on one of the servers in turn, anonymous, into a folder of its
// own, due every minute.
QList<MirrorJob> soakJobs(const SoakOptions &options)
{
    QList<MirrorJob> jobs;
    for (int i = 0; i < options.jobs; ++i) {
        MirrorJob job;
        job.name = QStringLiteral("Soak %1").arg(i + 1, 2, 10, QLatin1Char('0'));
        job.config.host = QStringLiteral("127.0.0.1");
        job.config.port = options.ports.at(i % options.ports.size());
        job.config.user = QStringLiteral("anonymous");
        job.config.remoteDir = QStringLiteral("/");
        job.config.localDir = options.localRoot + QStringLiteral("/job%1").arg(i + 1);
        job.config.timeoutMs = 10000;
        job.intervalMins = 1;
        jobs.append(job);
    }
    return jobs;
}

void saveSoakSettings(const SoakOptions &options)
{
    AppSettings settings;
    settings.jobs = soakJobs(options);
    settings.savePasswords = false;
    settings.checkForUpdates = false;
    settings.minimiseToTray = false;
    settings.save();
}

// Local time running `speed` times faster than the real clock from now on.
RunEngine::Clock fastClock(int speed)
{
    const QDateTime start = QDateTime::currentDateTime();
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    return [start, elapsed, speed] { return start.addMSecs(elapsed->elapsed() * speed); };
}

// Counts the engine's finished runs, prints a row of the memory table every
// `every` runs and quits the application after the last.
class RunCounter : public QObject
{
public:
    RunCounter(RunEngine &engine, const SoakOptions &options)
        : m_options(options)
    {
        m_elapsed.start();
        std::printf("%8s %10s %10s %10s %8s %8s\n", "runs", "RSS KiB", "peak KiB", "heap KiB", "failed", "seconds");
        printRow();
        connect(&engine, &RunEngine::runFinished, this, &RunCounter::onRunFinished);
    }

private:
    void onRunFinished(const QString &, const MirrorResult &result)
    {
        ++m_runs;
        if (runFailed(result))
            ++m_failed;
        if (m_runs % m_options.every == 0 || m_runs == m_options.runs)
            printRow();
        if (m_runs < m_options.runs)
            return;
        if (!m_options.teardown)
            std::exit(0);
        QCoreApplication::quit();
    }

    void printRow() const
    {
        const Memory memory = currentMemory();
        std::printf("%8d %10lld %10lld %10lld %8d %8.1f\n", m_runs, memory.residentKiB, memory.peakKiB, memory.heapKiB,
                    m_failed, m_elapsed.elapsed() / 1000.0);
        std::fflush(stdout);
    }

    const SoakOptions m_options;
    QElapsedTimer m_elapsed;
    int m_runs = 0;
    int m_failed = 0;
};

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tolvane.example.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Skerrypull"));
}

// The window as the user has it: shown, AUTO switched on with its box.
int soakWindow(int argc, char *argv[], const SoakOptions &options)
{
    QApplication app(argc, argv);
    setApplicationNames();
    QApplication::setQuitOnLastWindowClosed(false);
    saveSoakSettings(options);

    MainWindow window;
    window.show();
    const RunEngine::Clock clock = fastClock(options.speed);
    window.runEngine().setClock(clock);
    if (auto *panel = window.findChild<VfdPanel *>())
        panel->setClock(clock);
    RunCounter counter(window.runEngine(), options);
    auto *autoBox = window.findChild<QCheckBox *>(QStringLiteral("autoBox"));
    if (!autoBox) {
        std::fputs("skerrypull-soak: the window has no AUTO box\n", stderr);
        return 1;
    }
    autoBox->setChecked(true);
    return app.exec();
}

// The engine as the command line's service sets it up, its log going where
// the service's goes (here nowhere).
int soakService(int argc, char *argv[], const SoakOptions &options)
{
    QCoreApplication app(argc, argv);
    setApplicationNames();
    saveSoakSettings(options);

    AppSettings settings;
    settings.load();
    RunEngine engine(settings);
    engine.setUnattended(true);
    engine.setScheduleOwnerName(QStringLiteral("the soak bench"));
    std::FILE *nowhere = std::fopen("/dev/null", "w");
    if (!nowhere) {
        std::perror("skerrypull-soak: /dev/null");
        return 1;
    }
    ConsoleReporter out(nowhere, nowhere, ConsoleReporter::Style::Service, ConsoleReporter::Detail::Normal);
    QObject::connect(&engine, &RunEngine::log, &app, [&out](const QString &message, LogLevel level) { out.log(message, level); });
    QObject::connect(&engine, &RunEngine::runEnded, &app, [&out] { out.endProgress(); });
    engine.openHistory(RunHistory::defaultPath());
    engine.setClock(fastClock(options.speed));

    RunCounter counter(engine, options);
    QString problem;
    int status = 1;
    if (engine.claimSchedules(&problem) && engine.setAuto(true, &problem))
        status = app.exec();
    else
        std::fprintf(stderr, "skerrypull-soak: %s\n", qUtf8Printable(problem));
    engine.shutDown();
    std::fclose(nowhere);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    SoakOptions options;
    if (!parseOptions(arguments, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return options.window ? soakWindow(argc, argv, options) : soakService(argc, argv, options);
}
