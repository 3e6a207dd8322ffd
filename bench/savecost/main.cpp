// save-cost: what storing one finished run costs with many jobs: the whole
// settings file written again (what the window did after every run) against
// one row added to the run history (what it does now; the settings file gets
// the last results with the next save it makes anyway).
//
//   save-cost [JOBS]      (default 5000)

#include "engine/runhistory.h"
#include "model/appsettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

MirrorJob sampleJob(int i)
{
    MirrorJob job;
    job.id = newJobId();
    job.name = QStringLiteral("Job %1").arg(i);
    job.config.host = QStringLiteral("ftp%1.example.com").arg(i % 50);
    job.config.user = QStringLiteral("mirror");
    job.config.password = QStringLiteral("secret-%1").arg(i);
    job.config.remoteDir = QStringLiteral("/pub/area-%1").arg(i);
    job.config.localDir = QStringLiteral("/srv/mirror/area-%1").arg(i);
    job.config.excludes = {QStringLiteral("*.tmp"), QStringLiteral("Thumbs.db")};
    return job;
}

template <typename Step>
double averageMs(int rounds, Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        step(i);
    return double(timer.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: save-cost [JOBS]\n");
        return 2;
    }
    QTemporaryDir folder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());

    AppSettings settings;
    for (int i = 0; i < count; ++i)
        settings.jobs.append(sampleJob(i));
    settings.save();

    const double whole = averageMs(5, [&](int) { settings.save(); });

    RunHistory history;
    if (!history.open(folder.filePath(QStringLiteral("history.sqlite")))) {
        std::fprintf(stderr, "save-cost: %s\n", qPrintable(history.errorString()));
        return 1;
    }
    const double recorded = averageMs(200, [&](int round) {
        RunRecord run;
        run.jobId = settings.jobs.at((round * 97) % count).id;
        run.finished = QDateTime::currentDateTimeUtc();
        run.started = run.finished.addSecs(-3);
        run.outcome = RunOutcome::Succeeded;
        run.downloaded = 3;
        run.upToDate = 10;
        history.record(run);
    });
    std::printf("%d jobs, per finished run: whole settings file %.1f ms, one row in the run history %.2f ms "
                "(%.0fx less)\n",
                count, whole, recorded, whole / recorded);
    return 0;
}
