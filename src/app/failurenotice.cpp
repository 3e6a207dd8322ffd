/*
 * Turns a batch of failures into one notice's title and text, using the shortened form of each
 * reason.
 */
#include "app/failurenotice.h"

#include "model/mirrorresult.h"
#include "model/countlabel.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FailureNotice", text);
}

} // namespace

FailureNotice failureNotice(const QList<JobFailure> &failures)
{
    // A single failure puts its name in the title and its short reason, which may be empty, as the
    // whole text.
    if (failures.size() == 1) {
        const JobFailure &failure = failures.first();
        return {tr("'%1' failed").arg(failure.jobName), shortReason(failure.reason)};
    }
    QStringList items;
    for (const JobFailure &failure : failures) {
        const QString reason = shortReason(failure.reason);
        // A failure with an empty short reason is listed by name alone, without empty parentheses.
        items.append(reason.isEmpty() ? tr("'%1'").arg(failure.jobName)
                                      : tr("'%1' (%2)").arg(failure.jobName, reason));
    }
    return {tr("%1 failed").arg(countLabel(int(failures.size()), tr("job"), tr("jobs"))),
            items.join(QStringLiteral(", "))};
}
