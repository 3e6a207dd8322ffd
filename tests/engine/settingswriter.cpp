// A front end for the shared-settings test: another process that loads the
// settings file through the engine, watches it, and changes its own jobs
// many times while their runs finish, as the window or the service would.
//
//   skerrypull_settingswriter FILE PREFIX COUNT [pin NAME FINGERPRINT] [remove NAME]
//
// Each round edits every job whose name starts with PREFIX (its rate limit
// becomes the round's number, 1 to COUNT) and runs one of them (the server is
// a closed port: the run fails at once and lands in the history). Halfway it
// pins the certificate of NAME; on the fifth round it removes NAME. At the
// end it waits for the others' saves to come in and prints each job it
// knows as "JOB <name> <limit> <fingerprint>".

#include "engine/runengine.h"
#include "engine/runhistory.h"
#include "model/appsettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kSettleMs = 50;
constexpr int kQuietAtEndMs = 1500;

void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitForRunEnd(RunEngine &engine)
{
    QEventLoop loop;
    QObject::connect(&engine, &RunEngine::runEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (engine.isRunning())
        loop.exec();
}

QString idNamed(const RunEngine &engine, const QString &name)
{
    for (const MirrorJob &job : engine.jobs()) {
        if (job.name == name)
            return job.id;
    }
    return QString();
}

void editRound(RunEngine &engine, const QString &prefix, int round)
{
    QStringList mine;
    for (const MirrorJob &job : engine.jobs()) {
        if (job.name.startsWith(prefix))
            mine.append(job.id);
    }
    for (const QString &jobId : mine) {
        const MirrorJob *current = engine.job(jobId);
        if (!current)
            continue;
        const MirrorJob opened = *current;
        MirrorJob edited = opened;
        edited.config.limitKBps = round;
        engine.updateJob(edited, &opened);
    }
    if (!mine.isEmpty() && engine.runJob(mine.first(), false))
        waitForRunEnd(engine);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString prefix = args.at(2);
    const int count = args.at(3).toInt();
    const int pinAt = args.indexOf(QStringLiteral("pin"));
    const int removeAt = args.indexOf(QStringLiteral("remove"));

    AppSettings settings;
    settings.setFileName(args.at(1));
    settings.load();
    RunEngine engine(settings);
    engine.setUnattended(true);
    engine.openHistory(RunHistory::defaultPath());
    engine.watchSettingsFile(kSettleMs);

    for (int round = 1; round <= count; ++round) {
        if (removeAt > 0 && round == 5)
            engine.removeJob(idNamed(engine, args.value(removeAt + 1)));
        if (pinAt > 0 && round == count / 2)
            engine.trustCertificate(idNamed(engine, args.value(pinAt + 1)), args.value(pinAt + 2));
        editRound(engine, prefix, round);
        // Lets the watcher bring in what the other process saved meanwhile.
        QCoreApplication::processEvents();
    }
    waitFor(kQuietAtEndMs);
    for (const MirrorJob &job : engine.jobs())
        std::printf("JOB %s %d %s\n", qPrintable(job.name), job.config.limitKBps,
                    qPrintable(job.config.certificateTrust.pinnedSha256.isEmpty()
                                   ? QStringLiteral("-")
                                   : job.config.certificateTrust.pinnedSha256));
    engine.shutDown();
    return 0;
}
