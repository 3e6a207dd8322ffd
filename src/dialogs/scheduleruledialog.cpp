/*
 * Edits a ScheduleRule through seven day boxes, twenty-four hour boxes and a free-text minutes
 * field. Each box stands for one bit of a mask by its position in its list, and checkBoxes and
 * checkedMask convert between the two. Every toggle or edit rebuilds the preview from
 * selectedRule() and the clock, and minute edits also refresh the red error line. accept() checks
 * days, hours and minutes in that order before closing, and rule() then supplies minute 0 when
 * none were typed.
 */
#include "dialogs/scheduleruledialog.h"

#include "dialogs/messageboxwidth.h"
#include "model/schedule.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr quint32 kWeekdays = 0x1F;
constexpr quint32 kWeekend = 0x60;
constexpr quint32 kDaytimeHours = 0x7FFC0; // 06 to 18 inclusive
// The preview lists at most this many upcoming runs.
constexpr int kSlotsPreviewed = 4;

// The inverse of minutePieces for display: {0, 30} becomes "0, 30", which splits back into the
// same two pieces.
QString minutesText(const QList<int> &minutes)
{
    QStringList texts;
    for (int minute : minutes)
        texts.append(QString::number(minute));
    return texts.join(QStringLiteral(", "));
}

} // namespace

ScheduleRuleDialog::ScheduleRuleDialog(const ScheduleRule &rule, QWidget *parent)
    : QDialog(parent)
{
    MessageBoxWidth::install();
    setWindowTitle(tr("Schedule"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    buildDaysRow(layout);
    buildHours(layout);
    buildMinutesRow(layout);

    // Created after the rows whose signals call refreshPreview, which does nothing while this is
    // still null.
    preview = new QLabel(this);
    preview->setObjectName(QStringLiteral("preview"));
    setUpPreviewLabel(preview, 52);
    layout->addWidget(preview);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ScheduleRuleDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScheduleRuleDialog::reject);
    layout->addWidget(buttons);

    // Boxes are set with their signals blocked and the text under a blocker, so nothing refreshes
    // per change. The error line and the preview are then built once, below, from the final state.
    checkBoxes(dayBoxes, rule.days);
    checkBoxes(hourBoxes, rule.hours);
    {
        const QSignalBlocker blocker(minutesEdit);
        minutesEdit->setText(minutesText(rule.minutes));
    }
    refreshMinutesError();
    refreshPreview();
    resize(540, 340);
}

void ScheduleRuleDialog::buildDaysRow(QBoxLayout *layout)
{
    // QT_TR_NOOP only marks these for translation; the translation happens when each box is made.
    static const char *const names[] = {
        QT_TR_NOOP("Mon"), QT_TR_NOOP("Tue"), QT_TR_NOOP("Wed"), QT_TR_NOOP("Thu"),
        QT_TR_NOOP("Fri"), QT_TR_NOOP("Sat"), QT_TR_NOOP("Sun"),
    };

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new QLabel(tr("Days:"), this));
    // The box at index d stands for bit d of the days mask, Monday first, so its list order must
    // not change.
    for (int day = 0; day < 7; ++day) {
        auto *box = new QCheckBox(tr(names[day]), this);
        box->setObjectName(QStringLiteral("dayBox%1").arg(day));
        connect(box, &QCheckBox::toggled, this, &ScheduleRuleDialog::refreshPreview);
        dayBoxes.append(box);
        row->addWidget(box);
    }
    row->addStretch();
    // Quick buttons go through setDays, which sets all seven boxes silently and refreshes the
    // preview once.
    connect(addQuickButton(row, tr("All"), "allDaysButton"), &QToolButton::clicked, this,
            [this] { setDays(ScheduleRule::kAllDays); });
    connect(addQuickButton(row, tr("Mon-Fri"), "weekdaysButton"), &QToolButton::clicked, this,
            [this] { setDays(kWeekdays); });
    connect(addQuickButton(row, tr("Sat/Sun"), "weekendButton"), &QToolButton::clicked, this,
            [this] { setDays(kWeekend); });
    layout->addLayout(row);
}

void ScheduleRuleDialog::buildHours(QBoxLayout *layout)
{
    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(tr("Hours:"), this));
    header->addStretch();
    connect(addQuickButton(header, tr("All"), "allHoursButton"), &QToolButton::clicked, this,
            [this] { setHours(ScheduleRule::kAllHours); });
    connect(addQuickButton(header, tr("06-18"), "daytimeHoursButton"), &QToolButton::clicked, this,
            [this] { setHours(kDaytimeHours); });
    connect(addQuickButton(header, tr("None"), "noHoursButton"), &QToolButton::clicked, this,
            [this] { setHours(0); });
    layout->addLayout(header);

    auto *grid = new QGridLayout;
    grid->setSpacing(2);
    for (int hour = 0; hour < 24; ++hour) {
        // Two-digit labels with a leading zero, so hour 7 reads "07".
        auto *box = new QCheckBox(QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')), this);
        box->setObjectName(QStringLiteral("hourBox%1").arg(hour));
        box->setMaximumWidth(46);
        connect(box, &QCheckBox::toggled, this, &ScheduleRuleDialog::refreshPreview);
        hourBoxes.append(box);
        // Two rows of twelve: hour 13 lands in row 1, column 1.
        grid->addWidget(box, hour / 12, hour % 12);
    }
    // The stretch beside the grid keeps the hours packed at the left.
    auto *row = new QHBoxLayout;
    row->addLayout(grid);
    row->addStretch();
    layout->addLayout(row);
}

void ScheduleRuleDialog::buildMinutesRow(QBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    auto *minutesLabel = new QLabel(tr("Minutes past the hour:"), this);
    row->addWidget(minutesLabel);
    minutesEdit = new QLineEdit(this);
    minutesLabel->setBuddy(minutesEdit);
    minutesEdit->setObjectName(QStringLiteral("minutesEdit"));
    minutesEdit->setPlaceholderText(tr("0    or    0, 30    or    55"));
    minutesEdit->setMaximumWidth(180);
    // The field opens filled, which hides the placeholder; the same hint
    // stays readable beside it and on hovering.
    minutesEdit->setToolTip(tr("Minutes past the hour from 0 to 59, separated by commas or spaces"));
    // Typing refreshes the preview and the error line, so both follow each keystroke.
    connect(minutesEdit, &QLineEdit::textChanged, this, &ScheduleRuleDialog::refreshPreview);
    connect(minutesEdit, &QLineEdit::textChanged, this, &ScheduleRuleDialog::refreshMinutesError);
    row->addWidget(minutesEdit);
    auto *hint = new QLabel(tr("for example 0, or 0, 30, or 55"), this);
    hint->setObjectName(QStringLiteral("minutesHint"));
    hint->setStyleSheet(QStringLiteral("QLabel { color:#555; }"));
    row->addWidget(hint);
    row->addStretch();
    layout->addLayout(row);

    minutesError = new QLabel(this);
    minutesError->setObjectName(QStringLiteral("minutesError"));
    minutesError->setStyleSheet(QStringLiteral("QLabel { color:#c03020; }"));
    minutesError->setWordWrap(true);
    minutesError->hide();
    layout->addWidget(minutesError);
}

QToolButton *ScheduleRuleDialog::addQuickButton(QBoxLayout *row, const QString &text, const char *name)
{
    auto *button = new QToolButton(this);
    button->setText(text);
    button->setObjectName(QString::fromLatin1(name));
    row->addWidget(button);
    return button;
}

void ScheduleRuleDialog::setDays(quint32 mask)
{
    checkBoxes(dayBoxes, mask);
    refreshPreview();
}

void ScheduleRuleDialog::setHours(quint32 mask)
{
    checkBoxes(hourBoxes, mask);
    refreshPreview();
}

// Sets every box of a group at once; the caller refreshes the preview once
// rather than on each of up to 24 toggles.
void ScheduleRuleDialog::checkBoxes(const QList<QCheckBox *> &boxes, quint32 mask)
{
    // Bit n goes to box n. A mask of 0b101 on the day boxes checks Mon and Wed and clears the
    // rest. Bits at or beyond the list's size are ignored.
    for (int bit = 0; bit < boxes.size(); ++bit) {
        const QSignalBlocker blocker(boxes.at(bit));
        boxes.at(bit)->setChecked(mask & (1u << bit));
    }
}

quint32 ScheduleRuleDialog::checkedMask(const QList<QCheckBox *> &boxes)
{
    quint32 mask = 0;
    // Inverse of checkBoxes: checked Mon and Wed give 0b101. With no box checked the mask is 0,
    // which accept() refuses.
    for (int bit = 0; bit < boxes.size(); ++bit) {
        if (boxes.at(bit)->isChecked())
            mask |= 1u << bit;
    }
    return mask;
}

namespace {

// Free text such as "0, 30", "0;30" or "30 0".
QStringList minutePieces(const QString &text)
{
    // Built once. A run of commas, semicolons and whitespace counts as one separator, and skipping
    // empty parts drops leading and trailing ones, so ", 5," gives just "5".
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

} // namespace

// The minutes among the typed pieces; repeats count once. Pieces that are not
// minutes are left out here and named by minutesProblem(), which keeps OK
// refused until they are fixed.
QList<int> ScheduleRuleDialog::typedMinutes() const
{
    return validMinutes(minutePieces(minutesEdit->text()));
}

QString ScheduleRuleDialog::minutesProblem() const
{
    QStringList problems;
    const QStringList pieces = minutePieces(minutesEdit->text());
    for (const QString &piece : pieces) {
        bool isNumber = false;
        // Base 10, so "05" reads as 5. "5a" is not a number, and "60" is a number outside 0 to 59.
        // "0, x, 75" yields "'x' is not a number; 75 is not a minute (0–59)".
        const int minute = piece.toInt(&isNumber, 10);
        if (!isNumber)
            problems.append(tr("'%1' is not a number").arg(piece));
        else if (minute < 0 || minute > 59)
            problems.append(tr("%1 is not a minute (0\u201359)").arg(piece));
    }
    return problems.join(QStringLiteral("; "));
}

void ScheduleRuleDialog::refreshMinutesError()
{
    minutesError->setText(minutesProblem());
    // Hidden when there is no problem, so no empty red row takes up space.
    minutesError->setVisible(!minutesError->text().isEmpty());
}

ScheduleRule ScheduleRuleDialog::selectedRule() const
{
    ScheduleRule rule;
    // Seven day boxes set at most bits 0 to 6, which fit in eight bits.
    rule.days = quint8(checkedMask(dayBoxes));
    rule.hours = checkedMask(hourBoxes);
    rule.minutes = typedMinutes();
    return rule;
}

ScheduleRule ScheduleRuleDialog::rule() const
{
    ScheduleRule rule = selectedRule();
    // accept() refuses empty minutes, so this fallback shows only when rule() is read without an
    // accepted dialog.
    if (rule.minutes.isEmpty())
        rule.minutes = {0};
    return rule;
}

void ScheduleRuleDialog::setClock(PreviewClock newClock)
{
    clock = std::move(newClock);
    refreshPreview();
}

void ScheduleRuleDialog::refreshPreview()
{
    if (!preview)
        return;

    const ScheduleRule rule = selectedRule();
    // An unusable rule gets a prompt in place of a summary, and ruleNextRun is never asked about
    // it.
    if (!rule.isUsable()) {
        preview->setText(
            tr("<b>Nothing selected.</b> Pick at least one day, one hour and one minute past the hour."));
        return;
    }

    QList<QDateTime> upcoming;
    // Each search starts from the slot found before. An invalid result ends the list early, so it
    // may hold fewer than kSlotsPreviewed runs.
    QDateTime from = clock();
    for (int i = 0; i < kSlotsPreviewed; ++i) {
        const QDateTime next = ruleNextRun(rule, from);
        if (!next.isValid())
            break;
        upcoming.append(next);
        from = next;
    }
    // Bold summary, then the runs-per-week line, then the "Next:" line when there are runs;
    // nextRunsLine brings its own line break.
    preview->setText(QStringLiteral("<b>%1</b><br>%2").arg(ruleSummary(rule), runsPerWeekText(rule))
                     + nextRunsLine(upcoming));
}

void ScheduleRuleDialog::accept()
{
    // The first failing check warns and returns without closing the dialog.
    if (checkedMask(dayBoxes) == 0) {
        warn(tr("Select at least one day."));
        return;
    }
    if (checkedMask(hourBoxes) == 0) {
        warn(tr("Select at least one hour."));
        return;
    }
    // Bad pieces are checked before emptiness because typedMinutes drops them: a field holding
    // only "x" has no minutes, yet the message should name "x".
    const QString problem = minutesProblem();
    if (!problem.isEmpty()) {
        warn(tr("Fix the minutes past the hour: %1.").arg(problem));
        minutesEdit->setFocus();
        // Selecting everything lets the next keystroke replace the whole entry.
        minutesEdit->selectAll();
        return;
    }
    if (typedMinutes().isEmpty()) {
        warn(tr("Enter at least one minute past the hour, for example 0 or 55."));
        minutesEdit->setFocus();
        minutesEdit->selectAll();
        return;
    }
    QDialog::accept();
}

void ScheduleRuleDialog::warn(const QString &text)
{
    // The warning carries the dialog's own title, "Schedule".
    QMessageBox::warning(this, windowTitle(), text);
}
