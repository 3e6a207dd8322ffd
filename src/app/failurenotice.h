#pragma once

#include <QList>
#include <QString>

// A run that failed, as the user is told about it.
struct JobFailure
{
    QString jobName;
    QString reason; // the run's whole reason; the notice shortens it
};

// The title and text of one balloon or desktop notification.
struct FailureNotice
{
    QString title;
    QString text;
};

// One failure: "'Photos' failed" and the reason in short. Several: "2 jobs
// failed" and "'Photos' (reason), 'Papers' (reason)", in the order they
// failed.
FailureNotice failureNotice(const QList<JobFailure> &failures);
