#include "app/traytooltip.h"

#include <QCoreApplication>

namespace {

QString dueText(const QDateTime &due, const QDateTime &now)
{
    const qint64 daysAhead = now.date().daysTo(due.date());
    // QDateTime::toString uses English day and month names whatever the locale.
    if (daysAhead == 0)
        return due.toString(QStringLiteral("HH:mm"));
    if (daysAhead > 0 && daysAhead < 7)
        return due.toString(QStringLiteral("ddd HH:mm"));
    return due.toString(QStringLiteral("d MMM HH:mm"));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("TrayToolTip", text);
}

} // namespace

QString trayToolTip(const TrayToolTipState &state, const QDateTime &now)
{
    const QString name = QCoreApplication::applicationName();
    // A run by hand goes on while AUTO is on; what happens now matters more
    // than what comes next.
    if (!state.runningJob.isEmpty())
        return tr("%1 \u2014 mirroring '%2'").arg(name, state.runningJob);
    if (state.autoOn) {
        if (state.nextJob.isEmpty() || !state.nextDue.isValid())
            return tr("%1 \u2014 AUTO").arg(name);
        return tr("%1 \u2014 AUTO, next: '%2' at %3").arg(name, state.nextJob, dueText(state.nextDue, now));
    }
    return tr("%1 \u2014 idle").arg(name);
}
