/*
 * Resolves what the user typed to one job id in three passes over the same list: exact id, then
 * exact name, then a name that differs only in case. The first pass that matches returns at once,
 * so an id beats a name equal to it, and an exact name beats its case variants. Only the last pass
 * can end in Ambiguous.
 */
#include "cli/joblookup.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("JobLookup", text);
}

JobLookup found(const QString &id)
{
    JobLookup lookup;
    lookup.outcome = JobLookup::Outcome::Found;
    lookup.id = id;
    return lookup;
}

} // namespace

JobLookup JobLookup::find(const QList<MirrorJob> &jobs, const QString &wanted)
{
    for (const MirrorJob &job : jobs) {
        if (job.id == wanted)
            return found(job.id);
    }
    for (const MirrorJob &job : jobs) {
        if (job.name == wanted)
            return found(job.id);
    }
    QStringList alike;
    QString id;
    for (const MirrorJob &job : jobs) {
        if (job.name.compare(wanted, Qt::CaseInsensitive) == 0) {
            alike.append(QStringLiteral("'%1' (%2)").arg(job.name, job.id));
            id = job.id;
        }
    }
    // One case-insensitive match is taken as meant. Example: jobs named 'Daily' and 'DAILY' with
    // 'daily' typed give two entries, so the result is Ambiguous and lists both with their ids.
    if (alike.size() == 1)
        return found(id);
    // The outcome keeps its default, Unknown, when no name matched at all.
    JobLookup lookup;
    if (alike.isEmpty()) {
        lookup.problem = tr("No job is named '%1' or has that id; 'skerrypull-cli list' shows them.").arg(wanted);
    } else {
        lookup.outcome = Outcome::Ambiguous;
        lookup.problem = tr("Several jobs are named '%1' but for case: %2. Give the name exactly or the id.")
                             .arg(wanted, alike.join(QStringLiteral(", ")));
    }
    return lookup;
}
