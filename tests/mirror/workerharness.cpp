/*
 * Drives a MirrorWorker from test code and gathers everything it reports into a WorkerRecord. The
 * constructor connects each worker signal to a lambda that appends to or sets fields of m_record,
 * then starts the worker on m_thread. run, plan and test each clear the record, queue one call
 * onto the worker without waiting for it, and then spin the test's event loop through waitFor
 * until the matching flag is set. The two setters instead block until the worker has applied the
 * value, so a run queued after them sees it. The destructor asks the worker to stop every run
 * before stopping the thread.
 */
#include "workerharness.h"

#include <QtTest>

// Keeps the order in which the lines were logged, and gives an empty list when no line had that
// level.
QStringList WorkerRecord::messages(LogLevel level) const
{
    QStringList lines;
    for (const auto &entry : logs) {
        if (entry.first == level)
            lines.append(entry.second);
    }
    return lines;
}

bool WorkerRecord::logged(const QString &message) const
{
    for (const auto &entry : logs) {
        if (entry.second == message)
            return true;
    }
    return false;
}

// Returns only the first match in logging order, so a later line with the same prefix is never
// seen.
QString WorkerRecord::lineStartingWith(const QString &prefix) const
{
    for (const auto &entry : logs) {
        if (entry.second.startsWith(prefix))
            return entry.second;
    }
    return QString();
}

WorkerHarness::WorkerHarness()
{
    m_worker = new MirrorWorker;

    // Every handler uses the harness as its context object, so it runs on the harness's thread and
    // touches m_record there rather than on the worker's thread.
    connect(m_worker, &MirrorWorker::log, this, [this](const QString &message, LogLevel level) {
        m_record.logs.append({level, message});
    });
    connect(m_worker, &MirrorWorker::statusChanged, this,
            [this](ConnectionStatus status, const QString &detail) {
                m_record.statuses.append(status);
                m_record.statusDetails.append(detail);
            });
    connect(m_worker, &MirrorWorker::throughput, this, [this](double rate) { m_record.rates.append(rate); });
    // Progress reports with an empty file name are dropped before they reach progressFiles or
    // onFileStarted. Both counters are ignored.
    connect(m_worker, &MirrorWorker::progress, this, [this](const QString &file, qint64, qint64) {
        if (file.isEmpty())
            return;
        m_record.progressFiles.append(file);
        if (onFileStarted)
            onFileStarted(file);
    });
    // finished is set only after result is stored, so a waitFor that sees the flag also sees the
    // result.
    connect(m_worker, &MirrorWorker::finished, this, [this](const MirrorResult &result) {
        m_record.result = result;
        m_record.finished = true;
    });
    connect(m_worker, &MirrorWorker::testFinished, this, [this](const TestOutcome &outcome) {
        m_record.testOk = outcome.ok();
        m_record.testMessage = outcome.message();
        m_record.tested = true;
    });
    connect(m_worker, &MirrorWorker::planned, this,
            [this](const PlannedChange &change) { m_record.planned.append(change); });
    m_thread.start(m_worker);
}

WorkerHarness::~WorkerHarness()
{
    // The stop request comes first, so a run that is still going can end before the thread is
    // stopped.
    m_worker->requestStop(MirrorWorker::kEveryRun);
    m_thread.stop();
}

void WorkerHarness::setReconnectPauses(const QList<int> &pausesMs)
{
    MirrorWorker *worker = m_worker;
    // The blocking call returns only once the worker's thread has run the lambda, so a run queued
    // after this call uses the new pauses.
    QMetaObject::invokeMethod(
        worker, [worker, pausesMs] { worker->setReconnectPauses(pausesMs); }, Qt::BlockingQueuedConnection);
}

WorkerRecord WorkerHarness::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    // qWaitFor keeps processing events while it polls, and that is how the queued signal handlers
    // fill m_record. On a timeout only a warning is logged, and the partial record is still
    // returned.
    if (!QTest::qWaitFor(done, timeoutMs))
        qWarning("the worker did not finish within %d ms", timeoutMs);
    // Signals emitted just before the end arrive in order before it, so the
    // record is complete here.
    return m_record;
}

WorkerRecord WorkerHarness::run(const MirrorConfig &config, int timeoutMs, quint64 runId)
{
    // The record is cleared before the call is queued, so a finished flag left over from an
    // earlier run cannot end the wait at once.
    m_record = WorkerRecord();
    MirrorWorker *worker = m_worker;
    // A queued call that does not block leaves the test's thread free to process the signals the
    // run emits.
    QMetaObject::invokeMethod(
        worker, [worker, config, runId] { worker->runSync(config, runId); }, Qt::QueuedConnection);
    return waitFor([this] { return m_record.finished; }, timeoutMs);
}

WorkerRecord WorkerHarness::plan(const MirrorConfig &config, int timeoutMs)
{
    // A dry run ends on the same finished signal as a real run, so it waits on the same flag.
    // Planned changes arrive through planned.
    m_record = WorkerRecord();
    MirrorWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, config] { worker->planSync(config); }, Qt::QueuedConnection);
    return waitFor([this] { return m_record.finished; }, timeoutMs);
}

void WorkerHarness::setSessionFactory(const SessionFactory &factory)
{
    MirrorWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, factory] { worker->setSessionFactory(factory); }, Qt::BlockingQueuedConnection);
}

WorkerRecord WorkerHarness::test(const MirrorConfig &config, int timeoutMs)
{
    m_record = WorkerRecord();
    MirrorWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, config] { worker->testConnection(config); }, Qt::QueuedConnection);
    // A connection test never emits finished, so the wait is on tested, which only testFinished
    // sets.
    return waitFor([this] { return m_record.tested; }, timeoutMs);
}
