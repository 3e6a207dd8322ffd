/*
 * Builds the pieces that both schedule previews share: a clock that reads the system time, the
 * framed rich-text label, the runs-per-week sentence and the "Next:" line of upcoming dates. All
 * their texts are translated under one context.
 */
#include "dialogs/schedulepreview.h"

#include "model/countlabel.h"
#include "model/schedule.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QStringList>

namespace {
// Free functions have no tr() of their own, so this one gives all of them the "SchedulePreview"
// translation context.
QString tr(const char *text)
{
    return QCoreApplication::translate("SchedulePreview", text);
}
} // namespace

PreviewClock systemClock()
{
    // Each call of the returned function reads the time afresh, so a preview refreshed later shows
    // later runs.
    return [] {
        return QDateTime::currentDateTime();
    };
}

void setUpPreviewLabel(QLabel *label, int minimumHeight)
{
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setMinimumHeight(minimumHeight);
    label->setStyleSheet(QStringLiteral(
        "QLabel { background:#f4f7f6; border:1px solid #d4dedb; border-radius:3px; padding:6px; }"));
}

QString runsPerWeekText(const ScheduleRule &rule)
{
    return tr("%1 per week.").arg(countLabel(runsPerWeek(rule), tr("run"), tr("runs")));
}

QString nextRunsLine(const QList<QDateTime> &runs)
{
    if (runs.isEmpty())
        return QString();
    // English day and month names whatever the user's locale, like every
    // other date the program shows.
    const QLocale english = QLocale::c();
    QStringList texts;
    // A line breaks between two dates, never inside one.
    for (const QDateTime &run : runs) {
        const QString date = english.toString(run, QStringLiteral("ddd d MMM HH:mm"));
        texts.append(QString(date).replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
    }
    // The join leaves an ordinary space only after each bar, so a line can break there and nowhere
    // inside a date.
    return QStringLiteral("<br><span style='color:#555;'>%1 %2</span>")
        .arg(tr("Next:"), texts.join(QStringLiteral("&nbsp;&nbsp;| ")));
}
