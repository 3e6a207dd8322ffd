/*
 * Tests the schedule rule dialog by finding its widgets by object name and driving them as a user
 * would: ticking day and hour boxes, typing minutes, clicking the quick-select buttons, pressing
 * OK or Cancel. Each test reads the outcome back three ways: from the boxes and field, from
 * dialog.rule(), and from the rich-text preview label. The preview tests pin the time zone and
 * give the dialog a fixed clock, so the listed run times and the runs-per-week counts come out the
 * same on every run. The warning boxes shown on OK are handled by a ModalDriver, which is given an
 * expectation only when a warning should appear.
 */
#include "dialogs/scheduleruledialog.h"

#include "model/schedule.h"

#include "modaldriver.h"
#include "scopedtimezone.h"
#include "jobfixture.h"
#include "previewfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// Preview text shown whenever no run can be computed: no day, no hour or no usable minute. The
// minutesParser, quickButtons and preview tests compare the label against it exactly.
const QString kNothingSelected = QStringLiteral(
    "<b>Nothing selected.</b> Pick at least one day, one hour and one minute past the hour.");

// Widgets of a rule dialog, found by name as a user finds them by label.
struct RuleDialogWidgets
{
    // A lookup that fails leaves a nullptr in days or hours, or in the single pointer. Call
    // complete() before using any member.
    explicit RuleDialogWidgets(ScheduleRuleDialog &dialog)
    {
        // Collects dayBox0..dayBox6 in index order, so days.at(i) matches bit i of a day mask. Box
        // 0 is the Mon box, as layoutAndTexts checks.
        for (int day = 0; day < 7; ++day)
            days.append(dialog.findChild<QCheckBox *>(QStringLiteral("dayBox%1").arg(day)));
        // Collects hourBox0..hourBox23 in order, so hours.at(h) matches bit h of an hour mask.
        for (int hour = 0; hour < 24; ++hour)
            hours.append(dialog.findChild<QCheckBox *>(QStringLiteral("hourBox%1").arg(hour)));
        minutes = dialog.findChild<QLineEdit *>(QStringLiteral("minutesEdit"));
        preview = dialog.findChild<QLabel *>(QStringLiteral("preview"));
        okButton = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    }

    bool complete() const
    {
        // QList::contains(nullptr) finds any box whose lookup failed, so a renamed widget fails
        // here instead of crashing a later step.
        return !days.contains(nullptr) && !hours.contains(nullptr) && minutes && preview && okButton;
    }

    // Ticks the boxes one by one, as a user would.
    void tick(quint32 dayMask, quint32 hourMask) const
    {
        // Bit i of dayMask decides box i. For example, kWeekdays (0x1F) checks boxes 0 to 4 and
        // unchecks 5 and 6. Each setChecked goes through the box as a separate change, so the
        // dialog sees one edit per box.
        for (int day = 0; day < days.size(); ++day)
            days.at(day)->setChecked(dayMask & (1u << day));
        for (int hour = 0; hour < hours.size(); ++hour)
            hours.at(hour)->setChecked(hourMask & (1u << hour));
    }

    // Inverse of tick for the day boxes, so checkedDays() after tick(m, ...) gives m back for any
    // m within the seven low bits.
    quint32 checkedDays() const { return mask(days); }
    quint32 checkedHours() const { return mask(hours); }

    // Builds a mask from the boxes in list order, setting bit i when box i is checked. With 24
    // hour boxes the top bit used is 23, which fits in a quint32.
    static quint32 mask(const QList<QCheckBox *> &boxes)
    {
        quint32 bits = 0;
        for (int bit = 0; bit < boxes.size(); ++bit) {
            if (boxes.at(bit)->isChecked())
                bits |= 1u << bit;
        }
        return bits;
    }

    QList<QCheckBox *> days;
    QList<QCheckBox *> hours;
    QLineEdit *minutes = nullptr;
    QLabel *preview = nullptr;
    QPushButton *okButton = nullptr;
};

// Day bits 0 to 6, one for each day from Mon to Sun.
constexpr quint32 kAllDays = 0x7F;
// Bits 0 to 4: Mon to Fri.
constexpr quint32 kWeekdays = 0x1F;
// All 24 hour bits, 0 to 23.
constexpr quint32 kAllHours = 0xFFFFFF;
// Bits 6 through 18 inclusive, which is 13 hours.
constexpr quint32 kDaytime = 0x7FFC0; // 06 to 18

} // namespace

// Each _data slot feeds the slot of the same name without the suffix. QtTest runs that slot once
// per newRow.
class TestScheduleRuleDialog : public QObject
{
    Q_OBJECT

private slots:
    void layoutAndTexts();
    void tabOrderFollowsConstruction();
    void opensOnTheGivenRule_data();
    void opensOnTheGivenRule();
    void minutesParser_data();
    void minutesParser();
    void quickButtons_data();
    void quickButtons();
    void preview_data();
    void preview();
    void previewDefaultsToTheSystemClock();
    void validation_data();
    void validation();
    void cancelRejects();
    void minutesTypedShowTheirErrors_data();
    void minutesTypedShowTheirErrors();
};

void TestScheduleRuleDialog::layoutAndTexts()
{
    // A default-constructed rule is enough here, since only the layout, the texts and the fixed
    // sizes are checked.
    ScheduleRuleDialog dialog(ScheduleRule(), nullptr);
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Schedule"));
    QVERIFY(dialog.isModal());
    // The size is compared exactly, so any change to the dialog's resize breaks this test.
    QCOMPARE(dialog.size(), QSize(540, 340));
    // No signals or slots beyond QDialog's.
    QCOMPARE(dialog.metaObject()->methodCount(), dialog.metaObject()->methodOffset());

    const QStringList dayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Day labels run Mon..Sun in box order, which is where the bit-to-day mapping used by the
    // masks comes from.
    for (int day = 0; day < 7; ++day)
        QCOMPARE(widgets.days.at(day)->text(), dayNames.at(day));
    for (int hour = 0; hour < 24; ++hour) {
        // Hour labels are zero-padded to two digits: 0 becomes "00" and 9 becomes "09".
        QCOMPARE(widgets.hours.at(hour)->text(), QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
        QCOMPARE(widgets.hours.at(hour)->maximumWidth(), 46);
    }
    // Two rows of twelve hours.
    dialog.show();
    // Positions are only meaningful once the layout has run, so the test waits for the window to
    // be exposed before reading y() and x().
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Hours 0-11 share one y and 12-23 share another, lower one. Hour 12 starts in the same column
    // as hour 0, which rules out a single row that wraps.
    QCOMPARE(widgets.hours.at(0)->y(), widgets.hours.at(11)->y());
    QCOMPARE(widgets.hours.at(12)->y(), widgets.hours.at(23)->y());
    QVERIFY(widgets.hours.at(12)->y() > widgets.hours.at(0)->y());
    QCOMPARE(widgets.hours.at(12)->x(), widgets.hours.at(0)->x());

    QCOMPARE(widgets.minutes->placeholderText(), QStringLiteral("0    or    0, 30    or    55"));
    QCOMPARE(widgets.minutes->maximumWidth(), 180);

    QVERIFY(widgets.preview->wordWrap());
    QCOMPARE(widgets.preview->textFormat(), Qt::RichText);
    QCOMPARE(widgets.preview->minimumHeight(), 52);
    QCOMPARE(widgets.preview->styleSheet(),
             QStringLiteral(
                 "QLabel { background:#f4f7f6; border:1px solid #d4dedb; border-radius:3px; padding:6px; }"));

    // The field opens filled, hiding its placeholder: the hint is shown beside
    // it and on hovering as well.
    auto *hint = dialog.findChild<QLabel *>(QStringLiteral("minutesHint"));
    QVERIFY(hint);
    QCOMPARE(hint->text(), QStringLiteral("for example 0, or 0, 30, or 55"));
    // isVisible is true here only because the dialog was shown above. The hint is expected next to
    // the field from the start.
    QVERIFY(hint->isVisible());
    QVERIFY(!widgets.minutes->toolTip().isEmpty());
    auto *minutesError = dialog.findChild<QLabel *>(QStringLiteral("minutesError"));
    QVERIFY(minutesError);
    // The error label starts hidden because the rule opens valid.
    QVERIFY(minutesError->isHidden());

    QStringList labels;
    // Every remaining QLabel must be one of the three captions, in child order. An extra label or
    // a changed caption breaks this comparison.
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label != widgets.preview && label != hint && label != minutesError)
            labels.append(label->text());
    }
    QCOMPARE(labels, QStringList({"Days:", "Hours:", "Minutes past the hour:"}));

    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void TestScheduleRuleDialog::tabOrderFollowsConstruction()
{
    ScheduleRuleDialog dialog(ScheduleRule(), nullptr);
    QStringList expected;
    for (int day = 0; day < 7; ++day)
        expected.append(QStringLiteral("dayBox%1").arg(day));
    expected << "allDaysButton" << "weekdaysButton" << "weekendButton" << "allHoursButton"
             << "daytimeHoursButton" << "noHoursButton";
    for (int hour = 0; hour < 24; ++hour)
        expected.append(QStringLiteral("hourBox%1").arg(hour));
    expected << "minutesEdit";

    QStringList chain;
    QWidget *widget = dialog.findChild<QWidget *>(QStringLiteral("dayBox0"));
    QVERIFY(widget);
    // Follows nextInFocusChain until it wraps back to the dialog and records only the expected
    // names. Other focusable widgets, such as the button box, may sit in between without failing
    // the order check.
    while (widget && widget != &dialog) {
        if (expected.contains(widget->objectName()))
            chain.append(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    QCOMPARE(chain, expected);

    // The button box comes after the minutes.
    auto *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    widget = dialog.findChild<QWidget *>(QStringLiteral("minutesEdit"));
    // Stops at OK, at the dialog (a full wrap) or at a null. The compare then passes only if OK
    // was reached after minutesEdit before the chain wrapped.
    while (widget && widget != &dialog && widget != ok)
        widget = widget->nextInFocusChain();
    QCOMPARE(widget, static_cast<QWidget *>(ok));
}

void TestScheduleRuleDialog::opensOnTheGivenRule_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QString>("minutesText");

    // A default rule opens with the minutes field reading "0", which is why the layout test needs
    // a hint beside the field.
    QTest::newRow("default rule") << ScheduleRule() << "0";
    QTest::newRow("two minutes") << makeRule(0x05, hourBit(9) | hourBit(17), {5, 45}) << "5, 45";
    // Minutes are written back comma-and-space separated in ascending order.
    QTest::newRow("weekend, hour 23") << makeRule(0x60, hourBit(23), {0, 15, 30, 45}) << "0, 15, 30, 45";
    // The dialog still loads a rule with no day and no hour as it is. Checking OK for such a rule
    // is left to the validation test.
    QTest::newRow("unusable: no day, no hour") << makeRule(0, 0, {59}) << "59";
}

void TestScheduleRuleDialog::opensOnTheGivenRule()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(QString, minutesText);

    ScheduleRuleDialog dialog(rule, nullptr);
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());
    // rule.days is cast because the box mask is a quint32 while rule.days may be a narrower type.
    // QCOMPARE needs both sides to have the same type.
    QCOMPARE(widgets.checkedDays(), quint32(rule.days));
    QCOMPARE(widgets.checkedHours(), rule.hours);
    QCOMPARE(widgets.minutes->text(), minutesText);
    // Opening and reading back without an edit must give the same rule, so the widgets lose
    // nothing from the rule they were given.
    QCOMPARE(dialog.rule(), rule);
}

void TestScheduleRuleDialog::minutesParser_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("kept");

    // Each row gives the typed text and the minutes kept: sorted, without repeats, only 0 to 59.
    // Pieces that are not minutes are left out here. Whether OK accepts them is the validation
    // test's concern.
    QTest::newRow("comma and space") << "0, 30" << QList<int>{0, 30};
    QTest::newRow("semicolon") << "0;30" << QList<int>{0, 30};
    QTest::newRow("space, out of order") << "30 0" << QList<int>{0, 30};
    QTest::newRow("empty piece") << "0,,30" << QList<int>{0, 30};
    QTest::newRow("invalid beside valid") << "5, x, 70" << QList<int>{5};
    QTest::newRow("empty") << "" << QList<int>{};
    QTest::newRow("white space only") << "  \t " << QList<int>{};
    // Trace: spaces, ';', ',', tab and newline all separate pieces. Empty pieces vanish, so 45, 5
    // and 15 remain and are sorted to 5, 15, 45.
    QTest::newRow("mixed separators and padding") << "  45 ;, 5\t15\n" << QList<int>{5, 15, 45};
    QTest::newRow("repeats kept once") << "45, 5, 45, 5" << QList<int>{5, 45};
    // The range is inclusive at 0 and 59 and excludes -1 and 60.
    QTest::newRow("bounds") << "-1 0 59 60" << QList<int>{0, 59};
    QTest::newRow("leading zero") << "07" << QList<int>{7};
    QTest::newRow("zero alone") << "0" << QList<int>{0};
    QTest::newRow("sixty alone") << "60" << QList<int>{};
    // "1.5" and "2e1" are rejected because only whole decimal numbers count, even though 2e1 would
    // be 20.
    QTest::newRow("not a whole number") << "1.5 x 2e1" << QList<int>{};
}

// The minutes the dialog keeps, seen both through rule() and the preview.
void TestScheduleRuleDialog::minutesParser()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, kept);

    // The dialog starts with every day and every hour, so only the minutes decide whether the
    // preview is empty.
    ScheduleRuleDialog dialog(makeRule(kAllDays, kAllHours, {0}), nullptr);
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());
    // setText replaces the whole field at once, unlike the keystroke test below.
    widgets.minutes->setText(typed);

    // When nothing is kept, rule() still reports {0}, while the preview shows the nothing-selected
    // text.
    QCOMPARE(dialog.rule().minutes, kept.isEmpty() ? QList<int>{0} : kept);
    if (kept.isEmpty())
        QCOMPARE(widgets.preview->text(), kNothingSelected);
    else
        QVERIFY(widgets.preview->text().startsWith(
            QStringLiteral("<b>%1</b>").arg(ruleSummary(makeRule(kAllDays, kAllHours, kept)))));
}

void TestScheduleRuleDialog::quickButtons_data()
{
    QTest::addColumn<ScheduleRule>("start");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("days");
    QTest::addColumn<quint32>("hours");

    const ScheduleRule nothing = makeRule(0, 0, {0});
    const ScheduleRule everything = makeRule(kAllDays, kAllHours, {0});
    // Starts on a mix of days and hours, so each row can show that a button changes only its own
    // group.
    const ScheduleRule scattered = makeRule(0x2A, 0x800101, {0});

    // Day buttons leave the hour mask alone, so "All" on an empty rule gives every day and still
    // no hour.
    QTest::newRow("All days from none") << nothing << "allDaysButton" << "All" << kAllDays << 0u;
    // The hour bits of scattered come through unchanged after a day button.
    QTest::newRow("All days from some") << scattered << "allDaysButton" << "All" << kAllDays << 0x800101u;
    QTest::newRow("Mon-Fri after All") << everything << "weekdaysButton" << "Mon-Fri" << kWeekdays << kAllHours;
    QTest::newRow("Mon-Fri from some") << scattered << "weekdaysButton" << "Mon-Fri" << kWeekdays << 0x800101u;
    // "Sat/Sun" sets bits 5 and 6 (0x60) and clears the weekday bits it replaces.
    QTest::newRow("Sat/Sun after Mon-Fri")
        << makeRule(kWeekdays, kAllHours, {0}) << "weekendButton" << "Sat/Sun" << 0x60u << kAllHours;
    QTest::newRow("All hours from none") << nothing << "allHoursButton" << "All" << 0u << kAllHours;
    QTest::newRow("06-18 after All") << everything << "daytimeHoursButton" << "06-18" << kAllDays << kDaytime;
    QTest::newRow("06-18 from some") << scattered << "daytimeHoursButton" << "06-18" << 0x2Au << kDaytime;
    // "None" clears only the hours, and the days stay as they were.
    QTest::newRow("None after All") << everything << "noHoursButton" << "None" << kAllDays << 0u;
    QTest::newRow("None from some") << scattered << "noHoursButton" << "None" << 0x2Au << 0u;
}

void TestScheduleRuleDialog::quickButtons()
{
    QFETCH(ScheduleRule, start);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(quint32, days);
    QFETCH(quint32, hours);

    // The zone and clock are fixed so that both dialogs below build their previews from the same
    // instant.
    const ScopedTimeZone zone("Europe/Berlin");
    const PreviewClock clock = fixedClock(localDateTime("2024-03-13T10:17:20"));

    ScheduleRuleDialog dialog(start, nullptr);
    dialog.setClock(clock);
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());
    // Looks the button up by object name and then checks its caption, so a renamed or relabelled
    // button fails before the click.
    auto *quick = dialog.findChild<QToolButton *>(button);
    QVERIFY(quick);
    QCOMPARE(quick->text(), text);

    quick->click();
    QCOMPARE(widgets.checkedDays(), days);
    QCOMPARE(widgets.checkedHours(), hours);
    // Minutes are untouched by any quick button, so the rule keeps start.minutes.
    QCOMPARE(dialog.rule(), makeRule(days, hours, start.minutes));

    // The preview follows: it reads as a dialog opened on the resulting rule.
    ScheduleRuleDialog reference(makeRule(days, hours, start.minutes), nullptr);
    reference.setClock(clock);
    // Compares against a fresh dialog opened on the expected rule and using the same clock. The
    // live preview must match what opening on that rule would show.
    QCOMPARE(widgets.preview->text(), RuleDialogWidgets(reference).preview->text());
    // An empty day or hour mask must give the nothing-selected text, not a list of runs.
    if (days == 0 || hours == 0)
        QCOMPARE(widgets.preview->text(), kNothingSelected);
}

void TestScheduleRuleDialog::preview_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<quint32>("days");
    QTest::addColumn<quint32>("hours");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("expected");

    const QByteArray berlin = "Europe/Berlin";
    const QByteArray newYork = "America/New_York";
    // A Wednesday morning.
    const char *wednesday = "2024-03-13T10:17:20";

    // Rows run on the Wednesday 10:17:20 clock unless they give their own time.
    QTest::newRow("no day") << berlin << localDateTime(wednesday) << 0u << kAllHours << "0" << kNothingSelected;
    QTest::newRow("no hour") << berlin << localDateTime(wednesday) << kAllDays << 0u << "0" << kNothingSelected;
    QTest::newRow("no valid minute") << berlin << localDateTime(wednesday) << kAllDays << kAllHours << "60"
                                     << kNothingSelected;

    // The next runs start on Thursday because today's 09:30 has already passed at 10:17. One slot
    // per day gives 7 runs per week.
    QTest::newRow("daily at 09:30")
        << berlin << localDateTime(wednesday) << kAllDays << hourBit(9) << "30"
        << "<b>Daily at 09:30</b><br>7 runs per week."
               + nextLine({"Thu 14 Mar 09:30", "Fri 15 Mar 09:30", "Sat 16 Mar 09:30", "Sun 17 Mar 09:30"});
    // Today's 09:30 is only 15 seconds away and is passed over.
    QTest::newRow("slot 15 seconds away")
        << berlin << localDateTime("2024-03-13T09:29:45") << kAllDays << hourBit(9) << "30"
        << "<b>Daily at 09:30</b><br>7 runs per week."
               + nextLine({"Thu 14 Mar 09:30", "Fri 15 Mar 09:30", "Sat 16 Mar 09:30", "Sun 17 Mar 09:30"});
    // At 40 seconds before the slot, today's 09:30 is still listed first. Together with the
    // previous row, this places the cut-off between 15 and 40 seconds.
    QTest::newRow("slot 40 seconds away")
        << berlin << localDateTime("2024-03-13T09:29:20") << kAllDays << hourBit(9) << "30"
        << "<b>Daily at 09:30</b><br>7 runs per week."
               + nextLine({"Wed 13 Mar 09:30", "Thu 14 Mar 09:30", "Fri 15 Mar 09:30", "Sat 16 Mar 09:30"});
    // Worked count: 13 daytime hours times 2 minutes gives 26 slots a day, three shown and 23
    // more. Multiplied by 5 weekdays, that makes 130 runs per week.
    QTest::newRow("weekdays 06-18 at :00 and :30")
        << berlin << localDateTime(wednesday) << kWeekdays << kDaytime << "0, 30"
        << "<b>Weekdays 06:00, 06:30, 07:00 +23 more</b><br>130 runs per week."
               + nextLine({"Wed 13 Mar 10:30", "Wed 13 Mar 11:00", "Wed 13 Mar 11:30", "Wed 13 Mar 12:00"});
    // Every hour times four minutes gives 96 slots a day, and 96 times 5 weekdays gives 480. The
    // summary switches to the every-hour wording when all 24 hours are set.
    QTest::newRow("weekdays every hour, quarter hours")
        << berlin << localDateTime(wednesday) << kWeekdays << kAllHours << "0 15 30 45"
        << "<b>Weekdays every hour at :00, :15, :30, :45</b><br>480 runs per week."
               + nextLine({"Wed 13 Mar 10:30", "Wed 13 Mar 10:45", "Wed 13 Mar 11:00", "Wed 13 Mar 11:15"});
    // Minutes typed as "30; 0" are listed as 18:00, 18:30. After Friday 18:30 the next run skips
    // Saturday and Sunday and goes to Monday. 2 slots times 5 days gives 10 runs per week.
    QTest::newRow("weekdays evening crosses into the weekend")
        << berlin << localDateTime("2024-03-15T18:10:00") << kWeekdays << hourBit(18) << "30; 0"
        << "<b>Weekdays 18:00, 18:30</b><br>10 runs per week."
               + nextLine({"Fri 15 Mar 18:30", "Mon 18 Mar 18:00", "Mon 18 Mar 18:30", "Tue 19 Mar 18:00"});
    // 20 seconds before Sunday 23:59 falls inside the cut-off, so the first run listed is the
    // following Sunday. The singular "run" is used for a count of 1.
    QTest::newRow("one run per week")
        << berlin << localDateTime("2024-03-17T23:59:40") << 0x40u << hourBit(23) << "59"
        << "<b>Sun 23:59</b><br>1 run per week."
               + nextLine({"Sun 24 Mar 23:59", "Sun 31 Mar 23:59", "Sun 7 Apr 23:59", "Sun 14 Apr 23:59"});
    // Clocks go forward at 02:00 on 31 March in Berlin: 02:30 does not exist that day.
    QTest::newRow("spring forward, Berlin")
        << berlin << localDateTime("2024-03-30T12:00:00") << kAllDays << hourBit(2) << "30"
        << "<b>Daily at 02:30</b><br>7 runs per week."
               + nextLine({"Sun 31 Mar 03:30", "Mon 1 Apr 02:30", "Tue 2 Apr 02:30", "Wed 3 Apr 02:30"});
    // Clocks go back at 02:00 on 3 November in New York: 01:30 happens twice, runs once.
    QTest::newRow("fall back, New York")
        << newYork << localDateTime("2024-11-02T12:00:00") << kAllDays << hourBit(1) << "30"
        << "<b>Daily at 01:30</b><br>7 runs per week."
               + nextLine({"Sun 3 Nov 01:30", "Mon 4 Nov 01:30", "Tue 5 Nov 01:30", "Wed 6 Nov 01:30"});
}

// Edits the widgets one by one and reads the live preview.
void TestScheduleRuleDialog::preview()
{
    // Rows hold a zone name, a wall time and the edits to make. The expected text is compared
    // whole, including the next-run list.
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, now);
    QFETCH(quint32, days);
    QFETCH(quint32, hours);
    QFETCH(QString, minutes);
    QFETCH(QString, expected);

    // Holds the row's zone for the rest of the test, so the fixed clock and the preview's dates
    // are both read in that zone.
    const ScopedTimeZone scopedZone(zone);
    // The row's wall time is read in the zone of the row.
    now = QDateTime(now.date(), now.time());

    // Starts from a full rule and then applies the row's edits, so every row exercises the live
    // update rather than the initial render.
    ScheduleRuleDialog dialog(makeRule(kAllDays, kAllHours, {0}), nullptr);
    // The clock is set before any edit, so each refresh triggered by tick and setText uses the
    // fixed time.
    dialog.setClock(fixedClock(now));
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());

    // Boxes are changed one at a time, so the preview passes through intermediate rules before the
    // final one is read.
    widgets.tick(days, hours);
    widgets.minutes->setText(minutes);
    QCOMPARE(widgets.preview->text(), expected);
}

// Without a clock set, the preview lists slots from the moment it was drawn.
void TestScheduleRuleDialog::previewDefaultsToTheSystemClock()
{
    // Every minute of every hour, so the slots move with the clock.
    QList<int> everyMinute;
    // With all 60 minutes in every hour of every day, the next slots change every minute. A
    // preview drawn from the wrong moment therefore shows different text.
    for (int minute = 0; minute < 60; ++minute)
        everyMinute.append(minute);
    const ScheduleRule rule = makeRule(kAllDays, kAllHours, everyMinute);

    // Renders the preview for the same rule from a given instant, for use as a reference.
    auto previewFrom = [&rule](const QDateTime &now) {
        ScheduleRuleDialog dialog(rule, nullptr);
        dialog.setClock(fixedClock(now));
        return RuleDialogWidgets(dialog).preview->text();
    };

    // Constructing the dialog between two clock reads brackets the moment its preview was drawn.
    // Either reference may match, which tolerates a minute or a cut-off being crossed during
    // construction.
    const QDateTime before = QDateTime::currentDateTime();
    ScheduleRuleDialog dialog(rule, nullptr);
    const QDateTime after = QDateTime::currentDateTime();

    const QString shown = RuleDialogWidgets(dialog).preview->text();
    QVERIFY2(shown == previewFrom(before) || shown == previewFrom(after), qPrintable(shown));
}

void TestScheduleRuleDialog::validation_data()
{
    QTest::addColumn<quint32>("days");
    QTest::addColumn<quint32>("hours");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("focusToMinutes");
    QTest::addColumn<QList<int>>("kept");

    // Warnings are checked in a fixed order: days, then hours, then minutes. Only the first
    // failing check is reported.
    const QString noDay = QStringLiteral("Select at least one day.");
    const QString noHour = QStringLiteral("Select at least one hour.");
    const QString noMinute = QStringLiteral("Enter at least one minute past the hour, for example 0 or 55.");

    const QList<int> none;
    // Nothing set at all reports only the day warning.
    QTest::newRow("nothing at all: days first") << 0u << 0u << "" << noDay << false << none;
    QTest::newRow("no day") << 0u << kAllHours << "0" << noDay << false << none;
    QTest::newRow("no hour, no minute: hours next") << kAllDays << 0u << "" << noHour << false << none;
    QTest::newRow("no hour") << kAllDays << 0u << "0" << noHour << false << none;
    QTest::newRow("empty minutes") << kAllDays << kAllHours << "" << noMinute << true << none;
    // Entries that are not minutes are named, never dropped.
    QTest::newRow("minute 60 alone") << kAllDays << kAllHours << "60"
                                     << "Fix the minutes past the hour: 60 is not a minute (0\u201359)."
                                     << true << none;
    QTest::newRow("only invalid pieces")
        << kWeekdays << kDaytime << "x, 70, -5"
        << "Fix the minutes past the hour: 'x' is not a number; 70 is not a minute (0\u201359); -5 is not a "
           "minute (0\u201359)."
        << true << none;
    // Only this row is accepted, with the minutes sorted to 0, 30.
    QTest::newRow("valid") << kWeekdays << kDaytime << "30, 0" << QString() << false << QList<int>{0, 30};
    // A valid 5 next to bad pieces still refuses OK, although the parser test keeps {5} for the
    // same text.
    QTest::newRow("invalid pieces beside a valid minute")
        << kAllDays << hourBit(9) << "5, x, 70"
        << "Fix the minutes past the hour: 'x' is not a number; 70 is not a minute (0\u201359)." << true
        << none;
    // With no day selected, the day warning wins over an invalid minute.
    QTest::newRow("no day comes before bad minutes") << 0u << kAllHours << "75" << noDay << false << none;
}

void TestScheduleRuleDialog::validation()
{
    QFETCH(quint32, days);
    QFETCH(quint32, hours);
    QFETCH(QString, minutes);
    QFETCH(QString, warning);
    QFETCH(bool, focusToMinutes);
    QFETCH(QList<int>, kept);

    // The default rule is overwritten by tick and setText before OK, so only the row's values
    // matter.
    ScheduleRuleDialog dialog(ScheduleRule(), nullptr);
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());
    widgets.tick(days, hours);
    widgets.minutes->setText(minutes);

    dialog.show();
    // The dialog must be the active window before setFocus can move focus, which the QTRY_COMPARE
    // below waits for.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Focus is placed on an arbitrary day box, so the test can tell "focus restored" apart from
    // "focus moved to the minutes".
    QWidget *focusedBefore = widgets.days.at(3);
    focusedBefore->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focusedBefore);

    ModalDriver driver;
    SeenMessage seen;
    // A warning box is expected only for failing rows. On a valid row, any box would show up in
    // unexpected().
    if (!warning.isEmpty())
        driver.expect(acknowledgeMessage(&seen));
    widgets.okButton->click();

    // Both lists must be empty: no box appeared that was not expected, and none that was expected
    // is still pending.
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);
    if (warning.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.rule(), makeRule(days, hours, kept));
        return;
    }

    QVERIFY(seen.seen);
    QCOMPARE(seen.text, warning);
    QCOMPARE(seen.title, QStringLiteral("Schedule"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(dialog.isVisible());
    // Still Rejected while visible: QDialog's result() starts at Rejected (0), and the refused OK
    // does not change it.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Nothing typed is lost.
    QCOMPARE(widgets.minutes->text(), minutes);
    QCOMPARE(widgets.checkedDays(), days);

    // Minutes warnings send focus to the field, while day and hour warnings return focus to the
    // box that had it before OK.
    QWidget *focusExpected = focusToMinutes ? widgets.minutes : focusedBefore;
    QCOMPARE(dialog.focusWidget(), focusExpected);
    // The offscreen platform does not hand activation back when the box
    // closes; a window manager does. Typing then goes to the same widget.
    QApplication::setActiveWindow(&dialog);
    QTRY_COMPARE(QApplication::focusWidget(), focusExpected);
    // Typing replaces what was wrong.
    if (focusToMinutes)
        QCOMPARE(widgets.minutes->selectedText(), minutes);
}

void TestScheduleRuleDialog::minutesTypedShowTheirErrors_data()
{
    QTest::addColumn<QString>("typed");
    // Errors list only the bad pieces in typed order. In the first row, 15 is valid and so is not
    // mentioned.
    QTest::addColumn<QString>("error"); // empty: all fine
    QTest::addColumn<QList<int>>("minutes");

    QTest::newRow("out of range and not a number")
        << "15, 75, x"
        << "75 is not a minute (0\u201359); 'x' is not a number" << QList<int>{};
    QTest::newRow("negative") << "-1 30"
                              << "-1 is not a minute (0\u201359)" << QList<int>{};
    QTest::newRow("fraction") << "1.5"
                              << "'1.5' is not a number" << QList<int>{};
    QTest::newRow("quarter hours") << "0, 15, 30"
                                   << "" << QList<int>{0, 15, 30};
    QTest::newRow("bounds") << "59;0"
                            << "" << QList<int>{0, 59};
}

// Typed by keyboard: the error shows under the field as the user types, and
// OK stays refused until it is fixed.
void TestScheduleRuleDialog::minutesTypedShowTheirErrors()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QFETCH(QList<int>, minutes);

    // The rule starts valid with minutes "0", so any error below comes from the typed text.
    ScheduleRuleDialog dialog(makeRule(kAllDays, kAllHours, {0}), nullptr);
    RuleDialogWidgets widgets(dialog);
    QVERIFY(widgets.complete());
    auto *errorLabel = dialog.findChild<QLabel *>(QStringLiteral("minutesError"));
    QVERIFY(errorLabel);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    widgets.minutes->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), widgets.minutes);
    // Ctrl+A selects the "0" the field opened with, so the typed text replaces it instead of
    // appending.
    QTest::keyClick(widgets.minutes, Qt::Key_A, Qt::ControlModifier);
    // keyClicks sends real key events, which update the error label while typing. This differs
    // from setText in the earlier tests.
    QTest::keyClicks(widgets.minutes, typed);
    QCOMPARE(widgets.minutes->text(), typed);
    QCOMPARE(errorLabel->text(), error);
    // The label shows only when there is an error, so an empty error must leave it hidden.
    QCOMPARE(errorLabel->isVisible(), !error.isEmpty());

    ModalDriver driver;
    SeenMessage seen;
    if (!error.isEmpty())
        driver.expect(acknowledgeMessage(&seen));
    // Return in the field presses the dialog's default button. The Accepted result below shows
    // that this is OK.
    QTest::keyClick(widgets.minutes, Qt::Key_Return);
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);
    if (error.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.rule().minutes, minutes);
        return;
    }
    // The warning box wraps the inline error text in the same sentence as the OK warning in the
    // validation test.
    QCOMPARE(seen.text, QStringLiteral("Fix the minutes past the hour: %1.").arg(error));
    QVERIFY(dialog.isVisible());
    QCOMPARE(widgets.minutes->text(), typed);

    // Fixing the entries clears the error and lets OK through.
    QApplication::setActiveWindow(&dialog);
    // After the box closes, focus comes back to the minutes field with its text selected, so the
    // next keys replace it.
    QTRY_COMPARE(QApplication::focusWidget(), widgets.minutes);
    // Typing "0, 45" over the selection must clear the error at once, before OK is pressed again.
    QTest::keyClicks(widgets.minutes, QStringLiteral("0, 45"));
    QVERIFY(errorLabel->isHidden());
    QTest::keyClick(widgets.minutes, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // After the fix, the rule keeps exactly the retyped minutes and nothing left over from the
    // first attempt.
    QCOMPARE(dialog.rule().minutes, QList<int>({0, 45}));
}

void TestScheduleRuleDialog::cancelRejects()
{
    ScheduleRuleDialog dialog(ScheduleRule(), nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Cancel closes the dialog with Rejected and, since no check runs on it, shows no warning box.
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// Creates the QApplication that the widgets need and runs every private slot. The moc include is
// required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestScheduleRuleDialog)
#include "tst_scheduleruledialog.moc"
