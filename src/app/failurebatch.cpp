/*
 * Holds failures in m_pending until the single-shot timer started by the first one runs out.
 */
#include "app/failurebatch.h"

#include <utility>

FailureBatch::FailureBatch(int gatherMs, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(gatherMs);
    connect(&m_timer, &QTimer::timeout, this, &FailureBatch::flush);
}

void FailureBatch::add(const JobFailure &failure)
{
    m_pending.append(failure);
    if (!m_timer.isActive())
        m_timer.start();
}

void FailureBatch::flush()
{
    // The list is emptied before emitting, so a failure added during ready() starts a fresh batch.
    const QList<JobFailure> failures = std::exchange(m_pending, {});
    if (!failures.isEmpty())
        emit ready(failures);
}
