#pragma once

#include "app/failurenotice.h"

#include <QList>
#include <QObject>
#include <QTimer>

// Gathers failed runs that come close together, so the user gets one report
// for them instead of a stack of balloons or notifications.
//
// The first failure opens a window of `gatherMs`; every failure within it
// joins, and when it closes they come out together. A fixed window from the
// first failure, not one that grows with each new failure, keeps the first
// report at most `gatherMs` late however long a run of failures goes on.
// Jobs failing one after another because a network or a server is down fail
// within moments of each other, so a couple of seconds catches them.
class FailureBatch : public QObject
{
    Q_OBJECT

public:
    explicit FailureBatch(int gatherMs, QObject *parent = nullptr);

    void add(const JobFailure &failure);

signals:
    // The failures gathered, in the order they came; never empty.
    void ready(const QList<JobFailure> &failures);

private:
    void flush();

    QTimer m_timer;
    QList<JobFailure> m_pending;
};
