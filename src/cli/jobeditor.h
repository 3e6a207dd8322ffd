#pragma once

#include "cli/clioptions.h"
#include "model/certificatetrust.h"
#include "model/mirrorjob.h"

#include <QList>
#include <QString>
#include <QStringList>

// Puts the command line's job options into a job: what `job add`, `job edit`
// and `mirror` share. Each refusal names the option it is about.
class JobEditor
{
public:
    enum class Outcome { Applied, Refused };
    struct Result
    {
        Outcome outcome = Outcome::Applied;
        QString problem;     // Refused: why, naming the option
        QStringList warnings; // Applied: what the user should know
    };

    // Applies the options to the job in the order given; only what they
    // name changes. --ask-password asks on the terminal.
    static Result apply(const QList<CliOptions::JobOption> &options, MirrorJob *job);
    // What keeps the job from being stored or run, in the words of the
    // options that set it; the same rules as the job dialog's.
    static Result check(const MirrorJob &job);
    // The job of a one-off mirror from URL into LOCAL: not stored, its id
    // made from both so that what it learns is kept for the next mirror of
    // the same folders. Its password comes from the options, else from
    // SKERRYPULL_PASSWORD.
    static Result oneOffJob(const QString &url, const QString &local, const QList<CliOptions::JobOption> &options,
                            MirrorJob *job);
    // How a one-off mirror meets a certificate nobody vouches for: refused
    // with --verify, otherwise trusted for the run.
    static UnknownCertificate unknownCertificatesOf(const QList<CliOptions::JobOption> &options);
    // A local folder as typed: "~" is the home folder, a relative path is
    // taken from the current folder.
    static QString localFolderFromArgument(const QString &typed);
};
