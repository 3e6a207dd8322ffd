#pragma once

#include "model/mirrorjob.h"

#include <QList>
#include <QString>

// A job named on the command line, by id or by name.
struct JobLookup
{
    enum class Outcome {
        Found,
        Unknown,   // no job has that id or name
        Ambiguous, // only a name that differs in case was given, and several jobs have it
    };

    Outcome outcome = Outcome::Unknown;
    QString id;      // Found: the job's id
    QString problem; // otherwise: what to tell the user

    // An id, then a name exactly as given, then a name in another case
    // that only one job has.
    static JobLookup find(const QList<MirrorJob> &jobs, const QString &wanted);
};
