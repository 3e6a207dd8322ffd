/*
 * Builds the tray's tool tip text from a TrayToolTipState. toldLines picks one to three lines in
 * order: the running job, the failures or a stopped job, and AUTO's next run, or "idle" when none
 * applies. trayToolTip puts the application name in front of them. Every string goes through the
 * local tr, under the TrayToolTip context.
 */
#include "app/traytooltip.h"

#include "model/transferestimate.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString dueText(const QDateTime &due, const QDateTime &now)
{
    // Days are counted between calendar dates, not times: with now at 23:50 and a due time of
    // 00:10, daysAhead is 1, so the weekday is shown.
    const qint64 daysAhead = now.date().daysTo(due.date());
    // QDateTime::toString uses English day and month names whatever the locale.
    if (daysAhead == 0)
        return due.toString(QStringLiteral("HH:mm"));
    if (daysAhead > 0 && daysAhead < 7)
        return due.toString(QStringLiteral("ddd HH:mm"));
    // Dates seven or more days ahead, and past ones (negative daysAhead), get the full date.
    return due.toString(QStringLiteral("d MMM HH:mm"));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("TrayToolTip", text);
}

QString runningText(const TrayToolTipState &state)
{
    const QString mirroring = tr("mirroring '%1'").arg(state.runningJob);
    if (state.percent < 0)
        return mirroring;
    // In one pass: a job's name may hold "%2" itself.
    const QString percent = QString::number(state.percent);
    // With percent 19 and secondsLeft 0 this gives "mirroring 'Photos': 19%". A positive
    // secondsLeft appends TransferEstimate's time-left text.
    if (state.secondsLeft <= 0)
        return tr("%1: %2%").arg(mirroring, percent);
    return tr("%1: %2%, %3").arg(mirroring, percent, TransferEstimate::timeLeftText(state.secondsLeft));
}

QString autoText(const TrayToolTipState &state, const QDateTime &now)
{
    if (state.nextJob.isEmpty() || !state.nextDue.isValid())
        return tr("AUTO on");
    return tr("AUTO on, next: '%1' at %2").arg(state.nextJob, dueText(state.nextDue, now));
}

QString failuresText(const QList<TrayToolTipState::Failure> &failures)
{
    if (failures.size() == 1) {
        const TrayToolTipState::Failure &failure = failures.first();
        // An empty reason drops the colon rather than ending the line with one.
        return failure.reason.isEmpty() ? tr("last run of '%1' failed").arg(failure.job)
                                        : tr("last run of '%1' failed: %2").arg(failure.job, failure.reason);
    }
    QStringList names;
    for (const TrayToolTipState::Failure &failure : failures)
        names.append(QStringLiteral("'%1'").arg(failure.job));
    // Only reached with two or more failures: toldLines never calls this with an empty list.
    return tr("%1 jobs failed: %2").arg(failures.size()).arg(names.join(QStringLiteral(", ")));
}

// What happens now first, then what went wrong, then what comes next.
QStringList toldLines(const TrayToolTipState &state, const QDateTime &now)
{
    QStringList lines;
    if (!state.runningJob.isEmpty())
        lines.append(runningText(state));
    if (!state.failures.isEmpty())
        lines.append(failuresText(state.failures));
    else if (!state.stoppedJob.isEmpty() && state.runningJob.isEmpty())
        lines.append(tr("last run of '%1' stopped").arg(state.stoppedJob));
    // During a run the AUTO line is left out, keeping the running job the only forward-looking
    // line.
    if (state.runningJob.isEmpty() && state.autoOn)
        lines.append(autoText(state, now));
    if (lines.isEmpty())
        lines.append(tr("idle"));
    return lines;
}

} // namespace

QString trayToolTip(const TrayToolTipState &state, const QDateTime &now)
{
    const QStringList lines = toldLines(state, now);
    return tr("%1 \u2014 %2").arg(QCoreApplication::applicationName(), lines.join(QLatin1Char('\n')));
}
