#pragma once

#include "dialogs/schedulepreview.h"
#include "model/schedulerule.h"

#include <QDialog>
#include <QList>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// Edits one weekly schedule rule: weekdays, hours and minutes past the hour,
// with a live preview of the rule's summary, its runs per week and its next
// slots. Run with exec(); read rule() only after an accepted result.
class ScheduleRuleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ScheduleRuleDialog(const ScheduleRule &rule, QWidget *parent = nullptr);

    // The rule as the widgets show it; minutes [0] when none were typed.
    ScheduleRule rule() const;

    // Replaces the clock the preview lists upcoming slots from, and refreshes it.
    void setClock(PreviewClock clock);

    // Refuses, with a warning, a rule without a day, an hour or a minute, or
    // with typed minutes that are not minutes.
    void accept() override;

private:
    void buildDaysRow(QBoxLayout *layout);
    void buildHours(QBoxLayout *layout);
    void buildMinutesRow(QBoxLayout *layout);
    QToolButton *addQuickButton(QBoxLayout *row, const QString &text, const char *name);
    void setDays(quint32 mask);
    void setHours(quint32 mask);
    static void checkBoxes(const QList<QCheckBox *> &boxes, quint32 mask);
    static quint32 checkedMask(const QList<QCheckBox *> &boxes);

    QList<int> typedMinutes() const;
    // What is wrong with the typed minutes, naming each bad entry; empty when
    // every entry is a minute.
    QString minutesProblem() const;
    void refreshMinutesError();
    // The rule exactly as selected, without the fallback minute of rule().
    ScheduleRule selectedRule() const;
    void refreshPreview();
    void warn(const QString &text);

    QList<QCheckBox *> dayBoxes;
    QList<QCheckBox *> hourBoxes;
    QLineEdit *minutesEdit = nullptr;
    QLabel *minutesError = nullptr;
    QLabel *preview = nullptr;
    PreviewClock clock = systemClock();
};
