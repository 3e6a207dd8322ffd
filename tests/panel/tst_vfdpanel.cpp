/*
 * Checks VfdPanel's painted output and its reported state with Qt Test. Each test builds a
 * PanelFixture with a frozen clock, drives the panel through its setters, grabs a picture, and
 * uses PixelProbe at positions from PanelGeometry to name what is drawn there. Data-driven tests
 * pair each `_data` function's rows with the QFETCH calls of its test. The static helpers bundle
 * the checks for the clock digits, the day strip and the mode lamps. The zone member fixes local
 * time for the whole run, so cell indices and clock digits follow from the fixture's default
 * moment.
 */
#include "panelfixture.h"
#include "panelgeometry.h"
#include "pixelprobe.h"
#include "scopedtimezone.h"

#include "panel/vfdpanel.h"
#include "panel/vfdprimitives.h"
#include "panel/vfdstyle.h"

#include <QFontMetricsF>
#include <QTimer>
#include <QtTest>

#include <cmath>

namespace {

using Mode = PanelMode;
using State = ConnectionStatus;

// The same palette that pixelprobe.cpp composes its looks from; pillFill equals the PillFill
// surface look.
const QColor bright(86, 240, 226);
const QColor mid(57, 160, 151);
const QColor dim(28, 102, 106);
const QColor amber(204, 146, 53);
const QColor alarm(229, 72, 56);
const QColor pillFill(21, 47, 45);

// Kept as int because ExpectedText stores its alignment as a plain int.
constexpr int alignLeft = int(Qt::AlignLeft) | int(Qt::AlignVCenter);
constexpr int alignRight = int(Qt::AlignRight) | int(Qt::AlignVCenter);
constexpr int alignCentre = int(Qt::AlignCenter);
constexpr int alignTopCentre = int(Qt::AlignHCenter) | int(Qt::AlignTop);

// Cell value for a digit cell that must stay completely dark.
constexpr int blankCell = -1;

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// The segments a seven-segment data sheet lights for each digit.
int litSegmentsOf(int digit)
{
    // Indexed by digit 0–9, with bits in segmentsWithLook's order: 8 gives 127, all seven
    // segments, and 1 gives 6, segments b and c.
    static const int masks[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};
    return masks[digit];
}

ExpectedText caption(const QRectF &rect, int alignment, const QColor &colour, const QString &text)
{
    // Captions are drawn in the caption font, so only the rectangle, alignment, colour and text
    // vary.
    return ExpectedText{rect, alignment, PanelGeometry::captionFont(), colour, text};
}

ExpectedText scaleLabel(const QRectF &rect, int alignment, const QString &text)
{
    // Scale labels are always dim and use the smaller regular-weight font.
    return ExpectedText{rect, alignment, PanelGeometry::scaleFont(), dim, text};
}

// Rate-bar zone of segment i (0-based): 17 mid, 5 amber, 4 alarm.
QString zoneOf(int segment)
{
    // Segments 0–16 are Mid, 17–21 Amber and 22–25 Alarm: 17 + 5 + 4 = 26.
    if (segment < 17)
        return QStringLiteral("Mid");
    if (segment < 22)
        return QStringLiteral("Amber");
    return QStringLiteral("Alarm");
}

QString repeated(const QString &unit, int length)
{
    // One extra repetition makes the result at least `length` long before it is cut. "ab" to
    // length 5 repeats three times, "ababab", and keeps "ababa".
    return unit.repeated(length / unit.size() + 1).left(length);
}

} // namespace

class TestVfdPanel : public QObject
{
    Q_OBJECT

private:
    // Local dates in every test are those of this zone, whatever the machine's.
    ScopedTimeZone m_zone{QByteArrayLiteral("Europe/Berlin")};

    // QVERIFY and QCOMPARE inside these helpers return only from the helper. The test is still
    // marked failed, but its caller carries on with its later checks.
    static void verifyDigits(const PixelProbe &probe, const PanelGeometry &geometry, const QList<int> &cells,
                             const QString &lit);
    static void verifyDayCells(const PixelProbe &probe, const PanelGeometry &geometry,
                               const QMap<int, QString> &marked, int currentIndex);
    static void verifyLamp(const PixelProbe &probe, const QRectF &lamp, const QString &text, bool lit,
                           const QColor &colour, bool filled);
    static bool hasNextOutline(const PixelProbe &probe, const QRectF &cell);

private slots:
    void sideBySide_data();
    void sideBySide();
    void interfaceAndSizes();
    void caseAndGlassLeaveCornersToParent();
    void newPanelLook();

    void countdownDigits_data();
    void countdownDigits();
    void dashesWithoutValue_data();
    void dashesWithoutValue();
    void modeOffShowsDetailButMarksNextRun();
    void elapsedWhileRunning();
    void colonBlinksOnlyWhileRunning();

    void fileBar_data();
    void fileBar();
    void rateBar_data();
    void rateBar();
    void rateText_data();
    void rateText();
    void stoppingClearsTransferAtOnce();

    void modeLine_data();
    void modeLine();
    void reportsWhatItWasTold_data();
    void reportsWhatItWasTold();
    void jobNameHeader_data();
    void jobNameHeader();
    void statusLine_data();
    void statusLine();

    void dayStripLooks();
    void dayStripFollowsLocalDate();
    void nextRunTomorrowMarksNoCell();
    void runHistoryKeepsNewest400_data();
    void runHistoryKeepsNewest400();

    void narrowPanelClockReachesIntoGap();
};

void TestVfdPanel::verifyDigits(const PixelProbe &probe, const PanelGeometry &geometry,
                                const QList<int> &cells, const QString &lit)
{
    // A cell value of blankCell must be all dark, -2 is a lit dash, and 0–9 is that digit.
    for (int i = 0; i < 6; ++i) {
        const QRectF cell = geometry.digitCell(i);
        const int litMask = probe.segmentsWithLook(cell, lit);
        // Each mask is a separate pass over the seven segments. A segment matching none of the
        // three names shows up in no mask, so lit plus ghost must cover all 127.
        const int ghostMask = probe.segmentsWithLook(cell, QStringLiteral("Ghost"));
        const int darkMask = probe.segmentsWithLook(cell, QStringLiteral("Glass"));
        const QString found = QStringLiteral("digit cell %1: %2 %3, ghost %4, dark %5")
                                  .arg(i)
                                  .arg(lit)
                                  .arg(litMask)
                                  .arg(ghostMask)
                                  .arg(darkMask);
        // A blank cell shows not even ghosts: all seven segments are glass.
        if (cells[i] == blankCell) {
            QVERIFY2(darkMask == 127, qPrintable(found));
            continue;
        }
        // -2 becomes 64, segment g alone, a dash. Every unlit segment must be a ghost: for digit 1
        // the lit mask is 6 and the ghost mask 121.
        const int expected = cells[i] == -2 ? 64 : litSegmentsOf(cells[i]);
        QVERIFY2(litMask == expected && ghostMask == (127 & ~expected), qPrintable(found));
    }
}

void TestVfdPanel::verifyDayCells(const PixelProbe &probe, const PanelGeometry &geometry,
                                  const QMap<int, QString> &marked, int currentIndex)
{
    // Unmarked cells up to currentIndex count as Past and later ones as Future. With index 21 and
    // no marks, cells 0–21 must be Past and 22–47 Future.
    for (int i = 0; i < 48; ++i) {
        const QString expected =
            marked.value(i, i <= currentIndex ? QStringLiteral("Past") : QStringLiteral("Future"));
        const QString actual = probe.lookOf(geometry.dayCell(i), Looks::dayCell());
        QVERIFY2(actual == expected,
                 qPrintable(QStringLiteral("cell %1: %2, expected %3").arg(i).arg(actual, expected)));
        // The outline must appear above the Next cell and above no other cell.
        QCOMPARE(hasNextOutline(probe, geometry.dayCell(i)), expected == QStringLiteral("Next"));
    }
}

// The marker's 1 px outline runs 1.5 px above the cell, exactly on a pixel
// border, so it half covers the two pixel rows there.
bool TestVfdPanel::hasNextOutline(const PixelProbe &probe, const QRectF &cell)
{
    // With the default strip the cell top is 129.5, so the line is at 128.0 and the probes read
    // pixel rows 127 and 128. The tolerance of 12 allows for rounding in half-coverage blending.
    const qreal lineY = cell.top() - 1.5;
    const QColor halfBright = Looks::mix(bright, 0.5);
    const qreal x = cell.center().x();
    return probe.isNear(QPointF(x, lineY - 0.5), halfBright, 12)
           && probe.isNear(QPointF(x, lineY + 0.5), halfBright, 12);
}

void TestVfdPanel::verifyLamp(const PixelProbe &probe, const QRectF &lamp, const QString &text, bool lit,
                              const QColor &colour, bool filled)
{
    // An unlit lamp keeps its colour at alpha 70 for the text and 60 for the frame. Only the pill
    // is filled.
    const QColor textColour = lit ? colour : withAlpha(colour, 70);
    const QColor inside = filled ? pillFill : Looks::glass();
    // Insetting by 2 px keeps the frame rows out of the compared pixels, while the text is still
    // laid out across the full lamp.
    QVERIFY2(probe.textMismatches(lamp.adjusted(2, 2, -2, -2), inside,
                                  {caption(lamp, alignCentre, textColour, text)})
                 == 0,
             qPrintable(text));
    // Three px in from the left is inside the frame and clear of the centred text, since lampRects
    // pads each lamp by 18 px.
    QVERIFY2(probe.isNear(QPointF(lamp.left() + 3, lamp.center().y()), inside, 3), qPrintable(text));

    // The 1 px frame sits half a pixel inside the lamp's top edge, on a pixel
    // border: each of the two rows it touches gets half its colour, the
    // outer one over glass and the inner one over what fills the lamp.
    const QColor frame = lit ? colour : withAlpha(colour, 60);
    // With the default mode line at y 100.5 the frame is centred on 101.0. Row 100 is half frame
    // over glass, and row 101 is half frame over the lamp's fill.
    const qreal frameY = lamp.top() + 0.5;
    QVERIFY2(probe.isNear(QPointF(lamp.center().x(), frameY - 0.5), Looks::mix(frame, 0.5), 12),
             qPrintable(text));
    QVERIFY2(probe.isNear(QPointF(lamp.center().x(), frameY + 0.5), Looks::mix(frame, 0.5, inside), 12),
             qPrintable(text));
}

void TestVfdPanel::sideBySide_data()
{
    // The line's width, as so many times the left text's width plus so many
    // times the right one's plus pixels.
    QTest::addColumn<qreal>("leftTimes");
    QTest::addColumn<qreal>("rightTimes");
    QTest::addColumn<qreal>("plus");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("leftWhole");
    QTest::addColumn<bool>("rightWhole");

    const QString last = QStringLiteral("LAST 09:05:03 · 3 NEW · 10 SAME · 0 DEL · 0 FAIL · 1.5 KB");
    const QString error = QStringLiteral("CANNOT CONNECT TO FTP.EXAMPLE.COM:21 (CONNECTION REFUSED BY THE SERVER)");
    // "both fit" leaves 20 spare px, more than the 16 px gap. "both cut" gives only the left
    // text's own width, with no room for the gap.
    QTest::newRow("both fit") << 1.0 << 1.0 << 20.0 << last << error << true << true;
    QTest::newRow("left fits its half, right cut") << 2.0 << 0.0 << 4.0 << last << error << true << false;
    QTest::newRow("both cut") << 1.0 << 0.0 << 0.0 << last << error << false << false;
    QTest::newRow("left alone, too long") << 0.5 << 0.0 << 0.0 << last << QString() << false << true;
    QTest::newRow("right alone, too long") << 0.0 << 0.5 << 0.0 << QString() << error << true << false;
}

void TestVfdPanel::sideBySide()
{
    QFETCH(qreal, leftTimes);
    QFETCH(qreal, rightTimes);
    QFETCH(qreal, plus);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, leftWhole);
    QFETCH(bool, rightWhole);
    const QFontMetricsF metrics(VfdStyle::captionFont());
    const qreal gap = 16;
    // For "left fits its half, right cut" the width is twice the left text plus 4 px.
    const qreal width = leftTimes * metrics.horizontalAdvance(left) + rightTimes * metrics.horizontalAdvance(right) + plus;

    const VfdPrimitives::SideBySide shown = VfdPrimitives::fitSideBySide(metrics, width, left, right, gap);
    QCOMPARE(shown.left == left, leftWhole);
    QCOMPARE(shown.right == right, rightWhole);
    for (const auto &[text, original] : {std::pair{shown.left, left}, std::pair{shown.right, right}}) {
        // A shortened text must end in the ellipsis character, not just be cut.
        if (text != original)
            QVERIFY2(text.endsWith(QStringLiteral("…")), qPrintable(text));
    }
    // Never into each other, nor past the line.
    const qreal used = metrics.horizontalAdvance(shown.left) + metrics.horizontalAdvance(shown.right);
    // The gap only counts when both sides show something. The 0.5 px slack allows for fractional
    // advances.
    QVERIFY2(used + (shown.left.isEmpty() || shown.right.isEmpty() ? 0 : gap) <= width + 0.5,
             qPrintable(QStringLiteral("%1 of %2").arg(used).arg(width)));
}

void TestVfdPanel::interfaceAndSizes()
{
    PanelFixture fixture;
    VfdPanel &panel = fixture.panel;

    // The meta-object counts must equal QWidget's, so the panel declares no signals, slots,
    // invokables or properties of its own; adding one fails here.
    QCOMPARE(panel.metaObject()->className(), "VfdPanel");
    QCOMPARE(panel.metaObject()->methodCount(), QWidget::staticMetaObject.methodCount());
    QCOMPARE(panel.metaObject()->propertyCount(), QWidget::staticMetaObject.propertyCount());

    // Height is fixed at 204, and width may shrink from 740 to 620.
    QCOMPARE(panel.sizeHint(), QSize(740, 204));
    QCOMPARE(panel.minimumSizeHint(), QSize(620, 204));
    QCOMPARE(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Without auto-fill or an opaque paint event the parent shows through whatever the panel
    // leaves unpainted, as the next test checks.
    QVERIFY(!panel.autoFillBackground());
    QVERIFY(!panel.testAttribute(Qt::WA_OpaquePaintEvent));

    // The blink timer is the panel's QTimer child, ticking every 500 ms from construction, not
    // only while a run is going.
    QTimer *timer = fixture.blinkTimer();
    QVERIFY(timer);
    QCOMPARE(timer->parent(), &panel);
    QCOMPARE(timer->interval(), 500);
    QVERIFY(timer->isActive());
}

void TestVfdPanel::caseAndGlassLeaveCornersToParent()
{
    // A solid red parent makes any corner pixel the panel paints over easy to detect.
    QWidget parent;
    parent.resize(740, 204);
    parent.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::red);
    parent.setPalette(palette);
    auto *panel = new VfdPanel(&parent);
    panel->setGeometry(0, 0, 740, 204);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    const PixelProbe probe(parent.grab().toImage());
    // Tolerance 0: the four corner pixels must be exactly the parent's red.
    for (const QPointF corner : {QPointF(0, 0), QPointF(739, 0), QPointF(0, 203), QPointF(739, 203)})
        QVERIFY(probe.isNear(corner, Qt::red, 0));

    // Case, then the bezel's 1 px line exactly on the pixel ring 6 px in, then glass.
    const QList<Look> surfaces = Looks::surfaces();
    // The ring is pixel 6 from the left and top, and pixel 733 (740 − 7) and 197 (204 − 7) from
    // the right and bottom. One pixel further in is glass, and a few pixels further out is case.
    QCOMPARE(probe.lookAt(QPointF(3, 100), surfaces), QStringLiteral("Case"));
    QCOMPARE(probe.lookAt(QPointF(6, 100), surfaces), QStringLiteral("Bezel"));
    QCOMPARE(probe.lookAt(QPointF(7, 100), surfaces), QStringLiteral("Glass"));
    QCOMPARE(probe.lookAt(QPointF(733, 100), surfaces), QStringLiteral("Bezel"));
    QCOMPARE(probe.lookAt(QPointF(736, 100), surfaces), QStringLiteral("Case"));
    QCOMPARE(probe.lookAt(QPointF(300, 6), surfaces), QStringLiteral("Bezel"));
    QCOMPARE(probe.lookAt(QPointF(300, 197), surfaces), QStringLiteral("Bezel"));
    QCOMPARE(probe.lookAt(QPointF(300, 200), surfaces), QStringLiteral("Case"));
}

void TestVfdPanel::newPanelLook()
{
    PanelFixture fixture;
    const PixelProbe probe = fixture.grab();
    const PanelGeometry geometry = fixture.geometry();

    // Clock: caption over six dashes, colons lit steadily.
    verifyDigits(probe, geometry, {-2, -2, -2, -2, -2, -2}, QStringLiteral("Bright"));
    for (int colon = 0; colon < 2; ++colon) {
        for (int dot = 0; dot < 2; ++dot) {
            // Not running, so both colons are lit steadily rather than blinking.
            QCOMPARE(probe.lookOf(PanelGeometry::colonDot(geometry.colonCell(colon), dot), Looks::digit()),
                     QStringLiteral("Bright"));
        }
    }
    QCOMPARE(probe.textMismatches(
                 geometry.clockHeader(), Looks::glass(),
                 {caption(geometry.clockHeader(), alignLeft, dim, QStringLiteral("NEXT SYNC IN"))}),
             0);

    // Transfer meter: "---", both bars dark, captions and scale in place.
    const QRectF meter = geometry.transferMeter;
    // The two caption boxes overlap over the middle fifth of the meter, with TRANSFER left-aligned
    // and the rate text right-aligned.
    QCOMPARE(probe.textMismatches(
                 geometry.transferHeader(), Looks::glass(),
                 {caption(QRectF(meter.x(), meter.y(), 0.6 * meter.width(), 12), alignLeft, dim,
                          QStringLiteral("TRANSFER")),
                  caption(QRectF(meter.x() + 0.4 * meter.width(), meter.y(), 0.6 * meter.width(), 12),
                          alignRight, dim, QStringLiteral("---"))}),
             0);
    // With no transfer, every bar segment shows its zone colour at alpha 38: 26 mid on the file
    // bar, and 17, 5 and 4 on the rate bar.
    QCOMPARE(probe.barSegmentsWithLook(geometry.fileBarRow(), QStringLiteral("Mid/38")), 26);
    QCOMPARE(probe.barSegmentsWithLook(geometry.rateBarRow(), QStringLiteral("Mid/38")), 17);
    QCOMPARE(probe.barSegmentsWithLook(geometry.rateBarRow(), QStringLiteral("Amber/38")), 5);
    QCOMPARE(probe.barSegmentsWithLook(geometry.rateBarRow(), QStringLiteral("Alarm/38")), 4);
    for (const auto &[row, text] : {std::pair(geometry.fileBarRow(), QStringLiteral("FILE")),
                                    std::pair(geometry.rateBarRow(), QStringLiteral("RATE"))}) {
        // The compared area reaches 2 px past the 22 px caption box to catch any ink that spills
        // over, still short of the first segment at 26 px.
        const QRectF label = geometry.barCaptionRect(row);
        QCOMPARE(
            probe.textMismatches(label.adjusted(0, 0, 2, 0), Looks::glass(),
                                 {ExpectedText{label, alignLeft, PanelGeometry::barLabelFont(), dim, text}}),
            0);
    }
    QList<ExpectedText> scale;
    const QList<std::pair<qreal, QString>> marks = {{0.0, QStringLiteral("0")},
                                                    {0.25, QStringLiteral("25")},
                                                    {0.5, QStringLiteral("50")},
                                                    {0.75, QStringLiteral("75")},
                                                    {1.0, QStringLiteral("100%")}};
    for (const auto &[fraction, text] : marks) {
        // The last mark ends where the bar ends, clear of the bezel.
        if (fraction == 1.0) {
            // The last mark is right-aligned in a 28 px box ending at the meter's right edge,
            // rather than centred on it.
            scale.append(scaleLabel(QRectF(meter.right() - 28, meter.y() + 52, 28, 11), alignRight, text));
            continue;
        }
        // A 28 px box centred at its fraction of the bar span, which runs from 26 px in to the
        // meter's right edge. On the default meter, 0.5 centres at 335.82 + 26 + 0.5 * 359.68 =
        // 541.66.
        const QRectF box(meter.x() + 26 + fraction * (meter.width() - 26) - 14, meter.y() + 52, 28, 11);
        scale.append(scaleLabel(box, alignCentre, text));
    }
    // The area reaches 8 px past the meter so that labels drawn beyond it would show as
    // mismatches.
    QCOMPARE(
        probe.textMismatches(QRectF(meter.x(), meter.y() + 52, meter.width() + 8, 11), Looks::glass(), scale),
        0);

    // Mode line: only "OFF" lit, the default pill, "OFFLINE" at the right.
    const QList<QRectF> lamps = geometry.lampRects(QStringLiteral("NEW + CHANGED"));
    // By default only OFF is lit, in mid; the pill shows its default text, filled.
    verifyLamp(probe, lamps[0], QStringLiteral("AUTO"), false, bright, false);
    verifyLamp(probe, lamps[1], QStringLiteral("MANUAL"), false, bright, false);
    verifyLamp(probe, lamps[2], QStringLiteral("OFF"), true, mid, false);
    verifyLamp(probe, lamps[3], QStringLiteral("ERR"), false, alarm, false);
    verifyLamp(probe, lamps[4], QStringLiteral("NEW + CHANGED"), true, bright, true);
    // The area starts 2 px right of the pill and is inset 2 px top and bottom, keeping the pill's
    // frame out, while the expected text is right-aligned across the whole mode line.
    const QRectF rightOfPill(lamps[4].right() + 2, geometry.modeLine.top() + 2,
                             geometry.modeLine.right() - lamps[4].right() - 2,
                             geometry.modeLine.height() - 4);
    QCOMPARE(probe.textMismatches(rightOfPill, Looks::glass(),
                                  {caption(geometry.modeLine, alignRight, dim, QStringLiteral("OFFLINE"))}),
             0);

    // Day strip: the caption, every half hour up to now past, the rest to come, hour labels.
    const QRectF strip = geometry.dayStrip;
    // TODAY is laid out in 42 px, and the compared 44 px stop before the first cell at 46 px.
    QCOMPARE(probe.textMismatches(
                 QRectF(strip.x(), strip.y(), 44, 16), Looks::glass(),
                 {caption(QRectF(strip.x(), strip.y(), 42, 16), alignLeft, dim, QStringLiteral("TODAY"))}),
             0);
    // The default time, 10:40, falls in half hour 21 (2 * 10 + 1).
    verifyDayCells(probe, geometry, {}, 21);
    QList<ExpectedText> hours;
    for (const auto &[hour, text] : {std::pair(0, QStringLiteral("00")), std::pair(6, QStringLiteral("06")),
                                     std::pair(12, QStringLiteral("12")), std::pair(18, QStringLiteral("18")),
                                     std::pair(24, QStringLiteral("00"))}) {
        // Each hour label is a 24 px box centred at hour/24 of the cell span, so hour 24 sits at
        // the strip's right end and reads 00 again.
        const QRectF box(strip.x() + 46 + hour / 24.0 * (strip.width() - 46) - 12, strip.y() + 17, 24, 12);
        hours.append(scaleLabel(box, alignTopCentre, text));
    }
    // The area starts just below the cells, which end 16 px down, and reaches 8 px past the strip
    // to catch overflow from the last label.
    QCOMPARE(probe.textMismatches(QRectF(strip.x(), strip.y() + 17.5, strip.width() + 8, 11.5),
                                  Looks::glass(), hours),
             0);

    // Status line: never run, nothing on the right.
    QCOMPARE(probe.textMismatches(
                 geometry.statusLine, Looks::glass(),
                 {caption(geometry.statusLine, alignLeft, amber, QStringLiteral("LAST · NEVER"))}),
             0);
}

void TestVfdPanel::countdownDigits_data()
{
    QTest::addColumn<qint64>("secondsToNext");
    QTest::addColumn<PanelMode>("mode");
    QTest::addColumn<ConnectionStatus>("state");
    QTest::addColumn<QList<int>>("cells");
    QTest::addColumn<QString>("lit");

    const QString bright = QStringLiteral("Bright");
    // 9:05:07 is 32707 seconds.
    const qint64 nineFiveSeven = 9 * 3600 + 5 * 60 + 7;
    // Under 10 hours the hours tens cell stays dark rather than showing 0.
    QTest::newRow("9:05:07, hours tens dark")
        << nineFiveSeven << Mode::Auto << State::Idle << QList<int>{blankCell, 9, 0, 5, 0, 7} << bright;
    QTest::newRow("0:05:09, hours units zero") << qint64(5 * 60 + 9) << Mode::Auto << State::Connected
                                               << QList<int>{blankCell, 0, 0, 5, 0, 9} << bright;
    QTest::newRow("12:34:56 in manual mode") << qint64(12 * 3600 + 34 * 60 + 56) << Mode::Manual
                                             << State::Idle << QList<int>{1, 2, 3, 4, 5, 6} << bright;
    QTest::newRow("78:09:18, the 8 lights all")
        << qint64(78 * 3600 + 9 * 60 + 18) << Mode::Auto << State::Transferring
        << QList<int>{7, 8, 0, 9, 1, 8} << bright;
    // 359999 is 99 * 3600 + 59 * 60 + 59, the most the six digits hold. The next row checks that
    // longer waits are clamped to it.
    QTest::newRow("99:59:59 exactly")
        << qint64(359999) << Mode::Auto << State::Idle << QList<int>{9, 9, 5, 9, 5, 9} << bright;
    QTest::newRow("100 hours stops at 99:59:59")
        << qint64(100 * 3600) << Mode::Auto << State::Idle << QList<int>{9, 9, 5, 9, 5, 9} << bright;
    // A next run already past counts as zero, with the hours tens cell still blank.
    QTest::newRow("next run in the past")
        << qint64(-3600) << Mode::Auto << State::Idle << QList<int>{blankCell, 0, 0, 0, 0, 0} << bright;
    // An error changes only the lit look; unlit segments remain ghosts.
    QTest::newRow("error turns digits to alarm, ghosts stay")
        << nineFiveSeven << Mode::Auto << State::Error << QList<int>{blankCell, 9, 0, 5, 0, 7}
        << QStringLiteral("Alarm");
    // State(9) has no enumerator, and the row expects it drawn like any normal state.
    QTest::newRow("unknown state draws as offline")
        << nineFiveSeven << Mode::Auto << State(9) << QList<int>{blankCell, 9, 0, 5, 0, 7} << bright;
}

void TestVfdPanel::countdownDigits()
{
    QFETCH(qint64, secondsToNext);
    QFETCH(PanelMode, mode);
    QFETCH(ConnectionStatus, state);
    QFETCH(QList<int>, cells);
    QFETCH(QString, lit);

    PanelFixture fixture;
    fixture.panel.setMode(mode);
    fixture.panel.setConnectionState(state, QString());
    fixture.panel.setNextRun(fixture.now.addSecs(secondsToNext));
    const PixelProbe probe = fixture.grab();
    const PanelGeometry geometry = fixture.geometry();

    verifyDigits(probe, geometry, cells, lit);
    // Not running, so the colons sit in the lit phase in the same look as the digits, including
    // Alarm.
    for (int colon = 0; colon < 2; ++colon) {
        for (int dot = 0; dot < 2; ++dot)
            QCOMPARE(probe.lookOf(PanelGeometry::colonDot(geometry.colonCell(colon), dot), Looks::digit()),
                     lit);
    }
}

void TestVfdPanel::dashesWithoutValue_data()
{
    QTest::addColumn<PanelMode>("mode");
    QTest::addColumn<qint64>("secondsToNext"); // 0: no next run

    // 0 is turned into an invalid QDateTime below. Mode Off shows dashes even with a next run set.
    QTest::newRow("off without next run") << Mode::Off << qint64(0);
    QTest::newRow("off with next run") << Mode::Off << qint64(3600);
    QTest::newRow("auto without next run") << Mode::Auto << qint64(0);
}

void TestVfdPanel::dashesWithoutValue()
{
    QFETCH(PanelMode, mode);
    QFETCH(qint64, secondsToNext);

    PanelFixture fixture;
    fixture.panel.setMode(mode);
    fixture.panel.setNextRun(secondsToNext ? fixture.now.addSecs(secondsToNext) : QDateTime());
    // Dashes fill the hours tens cell as well.
    verifyDigits(fixture.grab(), fixture.geometry(), {-2, -2, -2, -2, -2, -2}, QStringLiteral("Bright"));
}

void TestVfdPanel::modeOffShowsDetailButMarksNextRun()
{
    PanelFixture fixture;
    fixture.panel.setMode(Mode::Off);
    fixture.panel.setConnectionState(State::Connected, QStringLiteral("Logged in as mirror"));
    // 16:45 today falls in half hour 33 (2 * 16 + 1).
    fixture.panel.setNextRun(QDateTime(fixture.now.date(), QTime(16, 45)));
    const PixelProbe probe = fixture.grab();
    const PanelGeometry geometry = fixture.geometry();

    // Mode Off still shows dashes, though the day strip marks the next run.
    verifyDigits(probe, geometry, {-2, -2, -2, -2, -2, -2}, QStringLiteral("Bright"));
    QCOMPARE(probe.textMismatches(
                 geometry.statusLine, Looks::glass(),
                 {caption(geometry.statusLine, alignLeft, amber, QStringLiteral("LAST · NEVER")),
                  caption(geometry.statusLine, alignRight, amber, QStringLiteral("LOGGED IN AS MIRROR"))}),
             0);
    verifyDayCells(probe, geometry, {{33, QStringLiteral("Next")}}, 21);
}

void TestVfdPanel::elapsedWhileRunning()
{
    PanelFixture fixture;
    const QDateTime start = fixture.now;
    fixture.panel.setMode(Mode::Auto);
    // The next run is 9 hours after the start.
    fixture.panel.setNextRun(start.addSecs(9 * 3600));
    fixture.panel.setRunning(true);

    // A second start report does not restart the clock.
    fixture.now = start.addSecs(100);
    fixture.panel.setRunning(true);
    // 3760 seconds into the run reads 1:02:40, measured from the first setRunning(true).
    fixture.now = start.addSecs(3600 + 2 * 60 + 40);
    PixelProbe probe = fixture.grab();
    // Computed once and reused, since the panel's size never changes here.
    const PanelGeometry geometry = fixture.geometry();
    QCOMPARE(
        probe.textMismatches(geometry.clockHeader(), Looks::glass(),
                             {caption(geometry.clockHeader(), alignLeft, dim, QStringLiteral("ELAPSED"))}),
        0);
    verifyDigits(probe, geometry, {blankCell, 1, 0, 2, 4, 0}, QStringLiteral("Bright"));

    // A clock set back during the run shows zero rather than garbage.
    fixture.now = start.addSecs(-50);
    verifyDigits(fixture.grab(), geometry, {blankCell, 0, 0, 0, 0, 0}, QStringLiteral("Bright"));

    // Stopped: back to the countdown, measured from the new now.
    fixture.now = start.addSecs(3600);
    fixture.panel.setRunning(false);
    probe = fixture.grab();
    verifyDigits(probe, geometry, {blankCell, 8, 0, 0, 0, 0}, QStringLiteral("Bright"));
    QCOMPARE(probe.textMismatches(
                 geometry.clockHeader(), Looks::glass(),
                 {caption(geometry.clockHeader(), alignLeft, dim, QStringLiteral("NEXT SYNC IN"))}),
             0);
}

void TestVfdPanel::colonBlinksOnlyWhileRunning()
{
    PanelFixture fixture;
    QTimer *timer = fixture.blinkTimer();
    QVERIFY(timer);
    // Driven by hand from here on, so the phase is known.
    timer->stop();
    const PanelGeometry geometry = fixture.geometry();
    // Reads all four colon dots and collapses them to one name when they agree, or a
    // comma-separated list when they do not.
    auto colonLooks = [&]() {
        const PixelProbe probe = fixture.grab();
        QStringList looks;
        for (int colon = 0; colon < 2; ++colon) {
            for (int dot = 0; dot < 2; ++dot)
                looks << probe.lookOf(PanelGeometry::colonDot(geometry.colonCell(colon), dot),
                                      Looks::digit());
        }
        looks.removeDuplicates();
        return looks.join(QLatin1Char(','));
    };
    auto tick = [timer]() {
        // Invoking the timeout signal by name emits it directly, so the panel's handler runs
        // before the call returns. QVERIFY here returns only from the lambda.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    };

    // Not running: a tick leaves the colons lit.
    QCOMPARE(colonLooks(), QStringLiteral("Bright"));
    tick();
    QCOMPARE(colonLooks(), QStringLiteral("Bright"));

    fixture.panel.setRunning(true);
    // Starting a run shows the colons dark (ghost) at once, and each tick then flips them.
    QCOMPARE(colonLooks(), QStringLiteral("Ghost"));
    tick();
    QCOMPARE(colonLooks(), QStringLiteral("Bright"));
    tick();
    QCOMPARE(colonLooks(), QStringLiteral("Ghost"));

    // After two ticks the colons are dark, so this third tick brings the lit phase, now in Alarm.
    fixture.panel.setConnectionState(State::Error, QString());
    tick();
    QCOMPARE(colonLooks(), QStringLiteral("Alarm"));
}

void TestVfdPanel::fileBar_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("lit");

    // A negative fraction lights nothing.
    QTest::newRow("no file") << -1.0 << 0;
    QTest::newRow("zero") << 0.0 << 0;
    // 1/26 is about 0.03846, so one segment lights exactly there and not at 0.038.
    QTest::newRow("one segment exactly") << 1.0 / 26 << 1;
    QTest::newRow("just short of one segment") << 0.038 << 0;
    QTest::newRow("twelve segments exactly") << 12.0 / 26 << 12;
    // Exact multiples of a segment reached through arithmetic land a hair
    // below the threshold; they still light their segment.
    QTest::newRow("five segments through rounding") << 0.1 * 5 / 2.6 << 5;
    QTest::newRow("ten segments through rounding") << 1.0 - 16.0 / 26 << 10;
    QTest::newRow("half") << 0.5 << 13;
    // 0.999 * 26 = 25.97, which lights 25, so partial segments are never rounded up.
    QTest::newRow("nearly full") << 0.999 << 25;
    QTest::newRow("full") << 1.0 << 26;
    QTest::newRow("more than full") << 1.5 << 26;
    // NaN lights nothing.
    QTest::newRow("not a number") << std::nan("") << 0;
}

void TestVfdPanel::fileBar()
{
    QFETCH(double, fraction);
    QFETCH(int, lit);

    PanelFixture fixture;
    fixture.panel.setFileProgress(fraction);
    const PixelProbe probe = fixture.grab();
    const QRectF row = fixture.geometry().fileBarRow();
    for (int i = 0; i < 26; ++i) {
        // Segments light from the left; the rest stay at alpha 38.
        const QString expected = i < lit ? QStringLiteral("Mid") : QStringLiteral("Mid/38");
        QCOMPARE(probe.lookOf(PanelGeometry::barSegment(row, i), Looks::bar()), expected);
    }
    // The rate bar is not touched by the file's progress.
    QCOMPARE(probe.barSegmentsWithLook(fixture.geometry().rateBarRow(), QStringLiteral("Mid/38")), 17);
}

void TestVfdPanel::rateBar_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<int>("lit");

    // The expected counts fit 6.5 segments per tenfold rate above 1 KB/s, rounded down. 10 KB/s
    // gives 6.5, so 6. 1500 B/s is about 1.46 KB/s, which gives about 1.08, so 1.
    QTest::newRow("stopped") << 0.0 << 0;
    QTest::newRow("negative") << -100.0 << 0;
    QTest::newRow("1 KB/s") << 1024.0 << 0;
    QTest::newRow("below 1 KB/s") << 300.0 << 0;
    QTest::newRow("1.46 KB/s lights the first") << 1500.0 << 1;
    QTest::newRow("10 KB/s") << 10.0 * 1024 << 6;
    QTest::newRow("100 KB/s") << 100.0 * 1024 << 13;
    // 19 lit means the last two are amber, segments 17 and 18.
    QTest::newRow("1000 KB/s reaches amber") << 1000.0 * 1024 << 19;
    QTest::newRow("10000 KB/s fills it") << 10000.0 * 1024 << 26;
    QTest::newRow("beyond full scale") << 1e9 << 26;
}

void TestVfdPanel::rateBar()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(int, lit);

    PanelFixture fixture;
    fixture.panel.setRate(bytesPerSecond);
    const PixelProbe probe = fixture.grab();
    const QRectF row = fixture.geometry().rateBarRow();
    for (int i = 0; i < 26; ++i) {
        // Lit segments show their zone's full colour, and unlit ones the same colour at alpha 38.
        const QString expected = i < lit ? zoneOf(i) : zoneOf(i) + QStringLiteral("/38");
        const QString actual = probe.lookOf(PanelGeometry::barSegment(row, i), Looks::bar());
        QVERIFY2(actual == expected, qPrintable(QStringLiteral("segment %1: %2").arg(i).arg(actual)));
    }
}

void TestVfdPanel::rateText_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");

    // With no rate the text is "---" in dim; with a rate it is in mid.
    QTest::newRow("stopped") << 0.0 << QStringLiteral("---") << dim;
    QTest::newRow("negative") << -1.0 << QStringLiteral("---") << dim;
    QTest::newRow("1 KB/s") << 1024.0 << QStringLiteral("1 KB/S") << mid;
    // 1048575 B/s is just under 1024 KB/s, yet the row expects "1024 KB/S". MB/s starts at exactly
    // 1048576 B/s, with one decimal.
    QTest::newRow("just under a megabyte") << 1048575.0 << QStringLiteral("1024 KB/S") << mid;
    QTest::newRow("one megabyte") << 1048576.0 << QStringLiteral("1.0 MB/S") << mid;
    QTest::newRow("5.5 MB/s") << 5.5 * 1048576 << QStringLiteral("5.5 MB/S") << mid;
}

void TestVfdPanel::rateText()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, text);
    QFETCH(QColor, colour);

    PanelFixture fixture;
    fixture.panel.setRate(bytesPerSecond);
    const PanelGeometry geometry = fixture.geometry();
    const QRectF meter = geometry.transferMeter;
    QCOMPARE(fixture.grab().textMismatches(
                 geometry.transferHeader(), Looks::glass(),
                 {caption(QRectF(meter.x(), meter.y(), 0.6 * meter.width(), 12), alignLeft, dim,
                          QStringLiteral("TRANSFER")),
                  caption(QRectF(meter.x() + 0.4 * meter.width(), meter.y(), 0.6 * meter.width(), 12),
                          alignRight, colour, text)}),
             0);
}

void TestVfdPanel::stoppingClearsTransferAtOnce()
{
    PanelFixture fixture;
    VfdPanel &panel = fixture.panel;
    const PanelGeometry geometry = fixture.geometry();
    panel.setRunning(true);
    panel.setCurrentFile(QStringLiteral("/pub/data.bin"));
    panel.setFileProgress(0.5);
    // 100 KB/s lights 13 segments, all inside the 17-segment mid zone, so all 13 read Mid.
    panel.setRate(100.0 * 1024);

    PixelProbe probe = fixture.grab();
    QCOMPARE(probe.barSegmentsWithLook(geometry.fileBarRow(), QStringLiteral("Mid")), 13);
    QCOMPARE(probe.barSegmentsWithLook(geometry.rateBarRow(), QStringLiteral("Mid")), 13);
    QCOMPARE(probe.textMismatches(
                 geometry.statusLine, Looks::glass(),
                 {caption(geometry.statusLine, alignLeft, amber, QStringLiteral("XFER /PUB/DATA.BIN"))}),
             0);

    panel.setRunning(false);
    probe = fixture.grab();
    QCOMPARE(probe.barSegmentsWithLook(geometry.fileBarRow(), QStringLiteral("Mid/38")), 26);
    QCOMPARE(probe.barSegmentsWithLook(geometry.rateBarRow(), QStringLiteral("Mid/38")), 17);
    const QRectF meter = geometry.transferMeter;
    // Only the right 40% of the header is compared, where "---" sits, so the TRANSFER caption
    // stays out of the area.
    QCOMPARE(probe.textMismatches(
                 QRectF(meter.x() + 0.6 * meter.width(), meter.y(), 0.4 * meter.width(), 12), Looks::glass(),
                 {caption(QRectF(meter.x() + 0.4 * meter.width(), meter.y(), 0.6 * meter.width(), 12),
                          alignRight, dim, QStringLiteral("---"))}),
             0);

    // The file name went with the run: a new run shows no stale file.
    panel.setRunning(true);
    QCOMPARE(fixture.grab().textMismatches(
                 geometry.statusLine, Looks::glass(),
                 {caption(geometry.statusLine, alignLeft, amber, QStringLiteral("LAST · NEVER"))}),
             0);
}

void TestVfdPanel::modeLine_data()
{
    QTest::addColumn<PanelMode>("mode");
    QTest::addColumn<ConnectionStatus>("state");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("label"); // empty: leave the default
    QTest::addColumn<QString>("pill");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QColor>("connectionColour");
    QTest::addColumn<QString>("protocol"); // empty: leave the default
    QTest::addColumn<QString>("note");     // what an idle connection line says instead of OFFLINE

    const QString defaultPill = QStringLiteral("NEW + CHANGED");
    // Each row lists the inputs first, then the pill text, connection text and colour it expects,
    // then protocol and idle note.
    QTest::newRow("off, offline") << Mode::Off << State::Idle << QString() << QString() << defaultPill
                                  << QStringLiteral("OFFLINE") << dim << QString() << QString();
    QTest::newRow("manual, connecting")
        << Mode::Manual << State::Connecting << QStringLiteral("ftp.example.org") << QString() << defaultPill
        << QStringLiteral("FTP · CONNECTING · FTP.EXAMPLE.ORG") << amber << QString() << QString();
    // A custom label is shown in upper case in the pill.
    QTest::newRow("auto, connected") << Mode::Auto << State::Connected << QString()
                                     << QStringLiteral("new only") << QStringLiteral("NEW ONLY")
                                     << QStringLiteral("CONNECTED") << bright << QString() << QString();
    QTest::newRow("auto, transferring")
        << Mode::Auto << State::Transferring << QStringLiteral("mirror.local")
        << QStringLiteral("Full Sync + Prune") << QStringLiteral("FULL SYNC + PRUNE")
        << QStringLiteral("FTP · TRANSFERRING · MIRROR.LOCAL") << bright << QString() << QString();
    QTest::newRow("auto, error") << Mode::Auto << State::Error << QStringLiteral("ftp.example.org")
                                 << QString() << defaultPill
                                 << QStringLiteral("FTP · ERROR · FTP.EXAMPLE.ORG") << alarm << QString() << QString();
    QTest::newRow("FTPS, transferring")
        << Mode::Manual << State::Transferring << QStringLiteral("secure.example.org") << QString() << defaultPill
        << QStringLiteral("FTPS · TRANSFERRING · SECURE.EXAMPLE.ORG") << bright << QStringLiteral("FTPS") << QString();
    // Codes with no enumerator read OFFLINE in dim, like an idle connection with no note.
    QTest::newRow("unknown code 9") << Mode::Off << State(9) << QString() << QString() << defaultPill
                                    << QStringLiteral("OFFLINE") << dim << QString() << QString();
    QTest::newRow("unknown code -1") << Mode::Manual << State(-1) << QString() << QString() << defaultPill
                                     << QStringLiteral("OFFLINE") << dim << QString() << QString();
    // A job whose last run was stopped, or whose run waits for an answer,
    // does not read as a quiet one; a connection under way still says so.
    QTest::newRow("idle after a stop") << Mode::Off << State::Idle << QStringLiteral("ftp.example.org") << QString()
                                       << defaultPill << QStringLiteral("FTP · STOPPED · FTP.EXAMPLE.ORG") << amber
                                       << QString() << QStringLiteral("Stopped");
    QTest::newRow("idle, waiting for an answer")
        << Mode::Manual << State::Idle << QString() << QString() << defaultPill
        << QStringLiteral("WAITING FOR YOUR ANSWER") << amber << QString() << QStringLiteral("Waiting for your answer");
    // A note is shown only while idle; connecting and error keep their own line.
    QTest::newRow("note not shown while connecting")
        << Mode::Manual << State::Connecting << QStringLiteral("ftp.example.org") << QString() << defaultPill
        << QStringLiteral("FTP · CONNECTING · FTP.EXAMPLE.ORG") << amber << QString() << QStringLiteral("Stopped");
    QTest::newRow("note not shown over an error")
        << Mode::Auto << State::Error << QStringLiteral("ftp.example.org") << QString() << defaultPill
        << QStringLiteral("FTP · ERROR · FTP.EXAMPLE.ORG") << alarm << QString() << QStringLiteral("Stopped");
}

void TestVfdPanel::modeLine()
{
    QFETCH(PanelMode, mode);
    QFETCH(ConnectionStatus, state);
    QFETCH(QString, host);
    QFETCH(QString, label);
    QFETCH(QString, pill);
    QFETCH(QString, connection);
    QFETCH(QColor, connectionColour);
    QFETCH(QString, protocol);
    QFETCH(QString, note);

    PanelFixture fixture;
    // The protocol is set only when a row names one, so the others show the default FTP.
    if (!protocol.isEmpty())
        fixture.panel.setProtocol(protocol);
    // Always set, so an empty note leaves the idle line reading OFFLINE.
    fixture.panel.setIdleNote(note);
    fixture.panel.setMode(mode);
    // The detail string never appears on the mode line in any row.
    fixture.panel.setConnectionState(state, QStringLiteral("detail"));
    fixture.panel.setHost(host);
    if (!label.isEmpty())
        fixture.panel.setSyncModeLabel(label);
    const PixelProbe probe = fixture.grab();
    const PanelGeometry geometry = fixture.geometry();

    // The pill's text decides its width, so the lamps are computed from the expected pill.
    const QList<QRectF> lamps = geometry.lampRects(pill);
    // Each mode lamp is lit only in its own mode, and ERR only in the error state.
    verifyLamp(probe, lamps[0], QStringLiteral("AUTO"), mode == Mode::Auto, bright, false);
    verifyLamp(probe, lamps[1], QStringLiteral("MANUAL"), mode == Mode::Manual, bright, false);
    verifyLamp(probe, lamps[2], QStringLiteral("OFF"), mode == Mode::Off, mid, false);
    verifyLamp(probe, lamps[3], QStringLiteral("ERR"), state == State::Error, alarm, false);
    verifyLamp(probe, lamps[4], pill, true, bright, true);

    const QRectF rightOfPill(lamps[4].right() + 2, geometry.modeLine.top() + 2,
                             geometry.modeLine.right() - lamps[4].right() - 2,
                             geometry.modeLine.height() - 4);
    QCOMPARE(probe.textMismatches(rightOfPill, Looks::glass(),
                                  {caption(geometry.modeLine, alignRight, connectionColour, connection)}),
             0);
}

void TestVfdPanel::reportsWhatItWasTold_data()
{
    QTest::addColumn<PanelMode>("mode");
    QTest::addColumn<ConnectionStatus>("state");

    QTest::newRow("off, idle") << Mode::Off << State::Idle;
    QTest::newRow("manual, transferring") << Mode::Manual << State::Transferring;
    QTest::newRow("auto, error") << Mode::Auto << State::Error;
    // Drawn as offline, but reported as given.
    QTest::newRow("auto, unknown state") << Mode::Auto << State(9);
}

void TestVfdPanel::reportsWhatItWasTold()
{
    QFETCH(PanelMode, mode);
    QFETCH(ConnectionStatus, state);

    PanelFixture fixture;
    // Before any setter the panel reports Off and Idle.
    QCOMPARE(fixture.panel.displayedMode(), Mode::Off);
    QCOMPARE(fixture.panel.displayedConnectionState(), State::Idle);
    fixture.panel.setMode(mode);
    fixture.panel.setConnectionState(state, QStringLiteral("detail"));
    QCOMPARE(fixture.panel.displayedMode(), mode);
    QCOMPARE(fixture.panel.displayedConnectionState(), state);
    // The detail is reported as given, not upper-cased.
    QCOMPARE(fixture.panel.displayedStatusDetail(), QStringLiteral("detail"));
}

void TestVfdPanel::jobNameHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ConnectionStatus>("state");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("short") << QStringLiteral("Nightly mirror") << State::Connected << mid;
    // 70 characters, far wider than the 62% of the header a job name may take.
    QTest::newRow("long, elided") << repeated(QStringLiteral("Archive of the weekly builds "), 70)
                                  << State::Idle << mid;
    QTest::newRow("error") << QStringLiteral("Nightly mirror") << State::Error << alarm;
}

void TestVfdPanel::jobNameHeader()
{
    QFETCH(QString, name);
    QFETCH(ConnectionStatus, state);
    QFETCH(QColor, colour);

    PanelFixture fixture;
    fixture.panel.setJobName(name);
    fixture.panel.setConnectionState(state, QString());
    const PanelGeometry geometry = fixture.geometry();
    const QRectF header = geometry.clockHeader();
    // The expected name is upper-cased and elided at 62% of the header width, using the
    // integer-width QFontMetrics. The QVERIFY makes sure something is left to compare.
    const QString shown = QFontMetrics(PanelGeometry::captionFont())
                              .elidedText(name.toUpper(), Qt::ElideRight, int(0.62 * header.width()));
    QVERIFY(!shown.isEmpty());
    // The job name shares the header with the left-aligned NEXT SYNC IN, in mid normally and alarm
    // on error.
    QCOMPARE(fixture.grab().textMismatches(header, Looks::glass(),
                                           {caption(header, alignLeft, dim, QStringLiteral("NEXT SYNC IN")),
                                            caption(header, alignRight, colour, shown)}),
             0);
}

void TestVfdPanel::statusLine_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QDateTime>("lastRun");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<PanelMode>("mode");
    QTest::addColumn<QDateTime>("nextRun");
    QTest::addColumn<ConnectionStatus>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QColor>("rightColour");

    // 5 + 39 = 44 characters, the longest file name the rows expect in full; file45 has one more.
    const QString file44 = QStringLiteral("/pub/") + repeated(QStringLiteral("release-notes_"), 39);
    const QString file45 = file44 + QLatin1Char('x');
    // 46 characters are expected in full; detail50 adds 4 and is expected cut.
    const QString detail46 = repeated(QStringLiteral("Connection refused by peer "), 46);
    const QString detail50 = detail46 + QStringLiteral("wxyz");
    const QDateTime never;
    const QDateTime lastRun(QDate(2024, 5, 15), QTime(9, 5, 3));
    const QDateTime nextMonday(QDate(2024, 5, 20), QTime(14, 30));

    QTest::newRow("never run") << false << QString() << never << QString() << Mode::Off << never
                               << State::Idle << QString() << QStringLiteral("LAST · NEVER") << QString()
                               << amber;
    QTest::newRow("file of 44 characters whole")
        << true << file44 << never << QString() << Mode::Manual << never << State::Transferring << QString()
        << QStringLiteral("XFER ") + file44.toUpper() << QString() << amber;
    QTest::newRow("file of 45 characters cut")
        << true << file45 << never << QString() << Mode::Manual << never << State::Transferring << QString()
        << QStringLiteral("XFER ") + file45.left(41).toUpper() + QStringLiteral("…") << QString() << amber;
    // A file name is ignored while no run is going.
    QTest::newRow("file while not running")
        << false << QStringLiteral("late.bin") << never << QString() << Mode::Off << never << State::Idle
        << QString() << QStringLiteral("LAST · NEVER") << QString() << amber;
    QTest::newRow("last run") << false << QString() << lastRun
                              << QStringLiteral("3 new · 10 same · 0 del · 0 fail · ok") << Mode::Off << never
                              << State::Idle << QString()
                              << QStringLiteral("LAST 09:05:03 · 3 NEW · 10 SAME · 0 DEL · 0 FAIL · OK")
                              << QString() << amber;
    QTest::newRow("next run in English")
        << false << QString() << never << QString() << Mode::Auto << nextMonday << State::Idle
        << QStringLiteral("idle") << QStringLiteral("LAST · NEVER") << QStringLiteral("NEXT MON 14:30")
        << amber;
    QTest::newRow("detail of 46 characters whole")
        << false << QString() << never << QString() << Mode::Off << nextMonday << State::Connected << detail46
        << QStringLiteral("LAST · NEVER") << detail46.toUpper() << amber;
    // The cut falls back to the end of a word before the ellipsis.
    QTest::newRow("detail of 50 characters cut")
        << false << QString() << never << QString() << Mode::Off << never << State::Connected << detail50
        << QStringLiteral("LAST · NEVER") << QStringLiteral("CONNECTION REFUSED BY PEER CONNECTION REFUSED…") << amber;
    QTest::newRow("detail cut at a word")
        << false << QString() << never << QString() << Mode::Off << never << State::Error
        << QStringLiteral("550 Cannot open the folder /pub/incoming: permission denied by the server")
        << QStringLiteral("LAST · NEVER") << QStringLiteral("550 CANNOT OPEN THE FOLDER /PUB/INCOMING:…") << alarm;
    QTest::newRow("error detail in alarm")
        << false << QString() << never << QString() << Mode::Off << never << State::Error
        << QStringLiteral("530 Login incorrect.") << QStringLiteral("LAST · NEVER")
        << QStringLiteral("530 LOGIN INCORRECT.") << alarm;
    // A detail equal to the file name already on the left leaves the right side empty.
    QTest::newRow("file named once")
        << true << QStringLiteral("/pub/BIG.BIN") << never << QString() << Mode::Manual << never
        << State::Transferring << QStringLiteral("/pub/BIG.BIN") << QStringLiteral("XFER /PUB/BIG.BIN") << QString()
        << amber;
    // A detail already contained in the last run's summary is not repeated on the right.
    QTest::newRow("failed run's reason once")
        << false << QString() << lastRun << QStringLiteral("FAILED · 530 Login incorrect.") << Mode::Off << never
        << State::Error << QStringLiteral("530 Login incorrect.")
        << QStringLiteral("LAST 09:05:03 · FAILED · 530 LOGIN INCORRECT.") << QString() << alarm;
    QTest::newRow("long reason once, cut once")
        << false << QString() << lastRun
        << QStringLiteral("FAILED · The certificate of the server is not trusted: it signed itself,…") << Mode::Off
        << never << State::Error
        << QStringLiteral("The certificate of the server is not trusted: it signed itself,…")
        << QStringLiteral("LAST 09:05:03 · FAILED · THE CERTIFICATE OF THE SERVER IS NOT TRUSTED: "
                          "IT SIGNED ITSELF,…")
        << QString() << alarm;
    // With a next run, the right side shows it rather than the error detail, still in alarm.
    QTest::newRow("error with next run")
        << false << QString() << lastRun << QStringLiteral("failed") << Mode::Auto << nextMonday
        << State::Error << QStringLiteral("timeout") << QStringLiteral("LAST 09:05:03 · FAILED")
        << QStringLiteral("NEXT MON 14:30") << alarm;
}

void TestVfdPanel::statusLine()
{
    QFETCH(bool, running);
    QFETCH(QString, file);
    QFETCH(QDateTime, lastRun);
    QFETCH(QString, summary);
    QFETCH(PanelMode, mode);
    QFETCH(QDateTime, nextRun);
    QFETCH(ConnectionStatus, state);
    QFETCH(QString, detail);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QColor, rightColour);

    PanelFixture fixture;
    VfdPanel &panel = fixture.panel;
    panel.setRunning(running);
    panel.setCurrentFile(file);
    // An invalid last run is never passed, so those rows keep "LAST · NEVER".
    if (lastRun.isValid())
        panel.setLastRun(lastRun, summary);
    panel.setMode(mode);
    panel.setNextRun(nextRun);
    panel.setConnectionState(state, detail);

    const QRectF line = fixture.geometry().statusLine;
    QCOMPARE(fixture.grab().textMismatches(
                 line, Looks::glass(),
                 {caption(line, alignLeft, amber, left), caption(line, alignRight, rightColour, right)}),
             0);
}

void TestVfdPanel::dayStripLooks()
{
    PanelFixture fixture;
    const QDate today = fixture.now.date();
    VfdPanel &panel = fixture.panel;
    // A time goes to cell 2 * hour, plus 1 from the half hour on. A run in the current half hour
    // shows Run rather than Past.
    panel.recordRun(QDateTime(today, QTime(8, 10)));              // cell 16, earlier today
    panel.recordRun(QDateTime(today, QTime(10, 35)));             // cell 21, the current half hour
    panel.recordRun(QDateTime(today.addDays(-1), QTime(12, 10))); // yesterday: nothing
    panel.recordRun(QDateTime(today.addDays(1), QTime(3, 0)));    // tomorrow: nothing
    panel.recordRun(QDateTime(today, QTime(15, 0)));              // cell 30
    // This cell holds both a run and the next run, and the row expects Next.
    panel.recordRun(QDateTime(today, QTime(16, 50)));             // cell 33, also the next run
    panel.recordRun(QDateTime(today, QTime(23, 59, 59)));         // cell 47
    panel.setMode(Mode::Auto);
    panel.setNextRun(QDateTime(today, QTime(16, 45)));

    verifyDayCells(fixture.grab(), fixture.geometry(),
                   {{16, QStringLiteral("Run")},
                    {21, QStringLiteral("Run")},
                    {30, QStringLiteral("Run")},
                    {33, QStringLiteral("Next")},
                    {47, QStringLiteral("Run")}},
                   21);

    // Just before midnight the whole day is past; the marks stay.
    fixture.now = QDateTime(today, QTime(23, 45));
    verifyDayCells(fixture.grab(), fixture.geometry(),
                   {{16, QStringLiteral("Run")},
                    {21, QStringLiteral("Run")},
                    {30, QStringLiteral("Run")},
                    {33, QStringLiteral("Next")},
                    {47, QStringLiteral("Run")}},
                   47);

    // After midnight it is a new day: yesterday's runs and next run leave the strip.
    fixture.now = QDateTime(today.addDays(1), QTime(0, 20));
    // 0:20 is cell 0. Yesterday's 3:00 entry for the following day now lies on the current date,
    // in cell 6 (2 * 3), and the next run drops off with the old day.
    verifyDayCells(fixture.grab(), fixture.geometry(), {{6, QStringLiteral("Run")}}, 0);
}

void TestVfdPanel::dayStripFollowsLocalDate()
{
    // Times handed over in UTC are placed by the local (Berlin, UTC+2) date and hour.
    PanelFixture fixture;
    fixture.now = QDateTime(QDate(2024, 5, 15), QTime(8, 40), Qt::UTC); // 10:40 local
    VfdPanel &panel = fixture.panel;
    panel.recordRun(QDateTime(QDate(2024, 5, 14), QTime(23, 10), Qt::UTC));  // 01:10 local today: cell 2
    panel.recordRun(QDateTime(QDate(2024, 5, 15), QTime(22, 30), Qt::UTC));  // 00:30 tomorrow: nothing
    panel.setNextRun(QDateTime(QDate(2024, 5, 15), QTime(12, 40), Qt::UTC)); // 14:40 local: cell 29

    // 10:40 local is again cell 21.
    verifyDayCells(fixture.grab(), fixture.geometry(),
                   {{2, QStringLiteral("Run")}, {29, QStringLiteral("Next")}}, 21);
}

void TestVfdPanel::nextRunTomorrowMarksNoCell()
{
    PanelFixture fixture;
    fixture.panel.setMode(Mode::Auto);
    // Tomorrow's 10:00 would be cell 20 on the same date; the row expects no cell marked at all.
    fixture.panel.setNextRun(QDateTime(fixture.now.date().addDays(1), QTime(10, 0)));
    verifyDayCells(fixture.grab(), fixture.geometry(), {}, 21);
}

void TestVfdPanel::runHistoryKeepsNewest400_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("firstCell");

    // With 400 entries the oldest is still kept; with 401 it is dropped and cell 0 goes back to
    // Past.
    QTest::newRow("400 keep the oldest") << 400 << QStringLiteral("Run");
    QTest::newRow("the 401st drops it") << 401 << QStringLiteral("Past");
}

void TestVfdPanel::runHistoryKeepsNewest400()
{
    QFETCH(int, entries);
    QFETCH(QString, firstCell);

    PanelFixture fixture;
    const QDate today = fixture.now.date();
    // One entry first, entries − 2 fillers on the previous date that mark nothing, and one last
    // entry make exactly `entries` in all.
    fixture.panel.recordRun(QDateTime(today, QTime(0, 10))); // cell 0, the oldest
    for (int i = 0; i < entries - 2; ++i)
        fixture.panel.recordRun(QDateTime(today.addDays(-1), QTime(9, 0)));
    fixture.panel.recordRun(QDateTime(today, QTime(20, 0))); // cell 40, the newest

    verifyDayCells(fixture.grab(), fixture.geometry(), {{0, firstCell}, {40, QStringLiteral("Run")}}, 21);
}

void TestVfdPanel::narrowPanelClockReachesIntoGap()
{
    PanelFixture fixture(620);
    const PanelGeometry geometry = fixture.geometry();
    // 620 − 13 − 24 = 583, and 0.44 * 583 = 256.52, under the 320 cap, so the clock is 256.52 − 8
    // = 248.52 wide.
    QCOMPARE(geometry.contentWidth, 583.0);
    QVERIFY(qAbs(geometry.leftColumn - 256.52) < 1e-9);
    QVERIFY(qAbs(geometry.clock.width() - 248.52) < 1e-9);
    const QRectF secondsUnits = geometry.digitCell(5);
    // Cell 5 ends 221.4 + 32.48 = 253.88 px from the clock's left, 5.36 past its 248.52 width.
    QVERIFY(qAbs(secondsUnits.right() - geometry.clock.right() - 5.36) < 1e-9);

    fixture.panel.setMode(Mode::Auto);
    // 12:34:58 ahead shows 1 2 3 4 5 8, and from 10:40 it ends at 23:14:58, half hour 46.
    fixture.panel.setNextRun(fixture.now.addSecs(12 * 3600 + 34 * 60 + 58));
    // A full file bar checks that the overhanging digit does not cover the meter.
    fixture.panel.setFileProgress(1.0);
    const PixelProbe probe = fixture.grab();
    verifyDigits(probe, geometry, {1, 2, 3, 4, 5, 8}, QStringLiteral("Bright"));

    // The right-hand segments of the last digit lie beyond the clock region
    // and are drawn whole, glow included.
    for (const PanelGeometry::Segment segment : {PanelGeometry::B, PanelGeometry::C}) {
        const QPointF centre = PanelGeometry::segmentCentre(secondsUnits, segment);
        QVERIFY(centre.x() > geometry.clock.right() + 1);
        QCOMPARE(probe.lookOf(PanelGeometry::segmentShape(secondsUnits, segment), Looks::digit()),
                 QStringLiteral("Bright"));
        // One pixel past the cell, at 18.5 + 253.88 + 1 = 273.38, is still left of the meter's
        // 283.02.
        const QPointF glow(secondsUnits.right() + 1, centre.y());
        // The glow only has to lift green more than 10 levels above the glass.
        QVERIFY(probe.colourAt(glow).green() > Looks::glass().green() + 10);
        QVERIFY(glow.x() < geometry.transferMeter.left());
    }

    // The transfer meter keeps its own place.
    QCOMPARE(probe.barSegmentsWithLook(geometry.fileBarRow(), QStringLiteral("Mid")), 26);
    const QRectF label = geometry.barCaptionRect(geometry.fileBarRow());
    QCOMPARE(probe.textMismatches(label.adjusted(0, 0, 2, 0), Looks::glass(),
                                  {ExpectedText{label, alignLeft, PanelGeometry::barLabelFont(), dim,
                                                QStringLiteral("FILE")}}),
             0);
    verifyDayCells(probe, geometry, {{46, QStringLiteral("Next")}}, 21); // 23:14:58 today
}

QTEST_MAIN(TestVfdPanel)
#include "tst_vfdpanel.moc"
