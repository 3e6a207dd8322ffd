/*
 * Turns jobs, stored runs and fresh results into JSON objects and writes each object as one
 * compact line. counts holds the fields shared by a run from history and a run just ended. run and
 * result add the job and, for run, the times, or, for result, the dry-run flag, while listedJob
 * adds the next and last run to job. Passwords themselves do not appear: job gives only their
 * source, plus the file or command when one is set.
 */
#include "cli/clijson.h"

#include "engine/runhistory.h"
#include "model/localtime.h"
#include "model/mirrorconfig.h"
#include "model/schedulewords.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The first source set wins: a file, then a command, then a stored password; a password still
// pending, or one with a load problem, also counts as stored.
QString passwordSourceName(const MirrorJob &job)
{
    if (!job.passwordFile.isEmpty())
        return QStringLiteral("file");
    if (!job.passwordCommand.isEmpty())
        return QStringLiteral("command");
    if (!job.config.password.isEmpty() || !job.passwordProblem.isEmpty() || job.passwordPending)
        return QStringLiteral("stored");
    return QStringLiteral("none");
}

// The fields shared by history and run output; reason carries the result's message.
QJsonObject counts(const MirrorResult &result)
{
    return {
        {QStringLiteral("outcome"), outcomeName(result.outcome)},
        {QStringLiteral("downloaded"), result.downloaded},
        {QStringLiteral("upToDate"), result.upToDate},
        {QStringLiteral("deleted"), result.deleted},
        {QStringLiteral("failed"), result.failed},
        {QStringLiteral("notDone"), result.notDone},
        {QStringLiteral("bytes"), result.bytes},
        {QStringLiteral("reason"), result.message},
    };
}

} // namespace

QJsonObject CliJson::job(const MirrorJob &job)
{
    const MirrorConfig &config = job.config;
    // timeoutSeconds drops the leftover milliseconds, e.g. 15500 ms gives 15.
    QJsonObject object{
        {QStringLiteral("id"), job.id},
        {QStringLiteral("name"), job.name},
        {QStringLiteral("enabled"), job.enabled},
        {QStringLiteral("url"), remoteUrl(config)},
        {QStringLiteral("protocol"), remoteProtocolName(config.protocol)},
        {QStringLiteral("host"), config.host},
        {QStringLiteral("port"), int(config.port)},
        {QStringLiteral("user"), config.user},
        {QStringLiteral("password"), passwordSourceName(job)},
        {QStringLiteral("remoteFolder"), config.remoteDir},
        {QStringLiteral("localFolder"), config.localDir},
        {QStringLiteral("excludes"), QJsonArray::fromStringList(config.excludes)},
        {QStringLiteral("mode"), syncModeName(config.syncMode)},
        {QStringLiteral("compare"), compareByName(config.compareBy)},
        {QStringLiteral("prune"), config.deleteExtraneous},
        {QStringLiteral("recursive"), config.recursive},
        {QStringLiteral("parallel"), config.parallelDownloads},
        {QStringLiteral("limitRateKBps"), config.limitKBps},
        {QStringLiteral("timeoutSeconds"), config.timeoutMs / 1000},
        {QStringLiteral("schedule"), ScheduleWords::words(job)},
        {QStringLiteral("fingerprint"), config.certificateTrust.pinnedSha256},
    };
    // Optional fields are left out, not set empty, when the job has none.
    if (!config.keyFile.isEmpty())
        object.insert(QStringLiteral("keyFile"), config.keyFile);
    if (!job.passwordFile.isEmpty())
        object.insert(QStringLiteral("passwordFile"), job.passwordFile);
    if (!job.passwordCommand.isEmpty())
        object.insert(QStringLiteral("passwordCommand"), job.passwordCommand);
    if (!job.passwordProblem.isEmpty())
        object.insert(QStringLiteral("passwordProblem"), job.passwordProblem);
    return object;
}

QJsonObject CliJson::listedJob(const MirrorJob &listed, const QString &nextRun, const std::optional<RunRecord> &last)
{
    QJsonObject object = job(listed);
    object.insert(QStringLiteral("nextRun"), nextRun);
    // A job never run gets a null lastRun.
    object.insert(QStringLiteral("lastRun"), last ? QJsonValue(run(*last, listed.name)) : QJsonValue());
    return object;
}

QJsonObject CliJson::run(const RunRecord &record, const QString &jobName)
{
    QJsonObject object = counts(RunHistory::resultOf(record));
    object.insert(QStringLiteral("jobId"), record.jobId);
    object.insert(QStringLiteral("job"), jobName);
    // Times are written in local time with their offset.
    object.insert(QStringLiteral("started"), isoTimeWithOffset(record.started.toLocalTime()));
    object.insert(QStringLiteral("finished"), isoTimeWithOffset(record.finished.toLocalTime()));
    return object;
}

QJsonObject CliJson::result(const QString &jobId, const QString &jobName, const MirrorResult &result)
{
    QJsonObject object = counts(result);
    object.insert(QStringLiteral("jobId"), jobId);
    object.insert(QStringLiteral("job"), jobName);
    object.insert(QStringLiteral("dryRun"), result.dryRun);
    return object;
}

void CliJson::print(const QJsonObject &object, std::FILE *out)
{
    // Compact keeps the object on one line, and the newline ends it.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    // Flushed at once, so a program reading from a pipe sees each line as it is written.
    std::fflush(out);
}
