#pragma once

#include "engine/runrecord.h"
#include "model/mirrorjob.h"
#include "model/mirrorresult.h"

#include <QDateTime>
#include <QJsonObject>

#include <cstdio>
#include <optional>

// The command line's results as JSON objects, one per line; the fields are
// listed in the manual page and keep their names and meanings.
class CliJson
{
public:
    // A job as stored, with its schedule in words and where its password
    // comes from ("none", "stored", "file", "command").
    static QJsonObject job(const MirrorJob &job);
    // A job for `list`: job() with its next run and last result.
    static QJsonObject listedJob(const MirrorJob &job, const QString &nextRun, const std::optional<RunRecord> &last);
    // A past run, as `history` shows it.
    static QJsonObject run(const RunRecord &run, const QString &jobName);
    // A run that ended now, or could not start, as `run` and `mirror` print it.
    static QJsonObject result(const QString &jobId, const QString &jobName, const MirrorResult &result);


    // Writes the object as one line.
    static void print(const QJsonObject &object, std::FILE *out = stdout);
};
