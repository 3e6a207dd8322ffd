/*
 * Works out, from the panel's size alone, the rectangles where the status panel should draw its
 * regions, clock digits, colons, segments, bar segments, lamps and day cells, and the fonts its
 * texts should use. The constructor derives the main regions in order: glass from the size, origin
 * from the glass, the column split from the content width, then each region from those. The other
 * methods subdivide one of these regions, and tests pass the results to PixelProbe. Every figure
 * here has to agree with what the widget paints, or probes land on the wrong pixels.
 */
#include "panelgeometry.h"

#include <QFontMetricsF>

namespace {
// A digit is 58 px high and 32.48 px wide, and each next digit starts 37.48 px further on, leaving
// 5 px between cells.
constexpr qreal digitHeight = 58;
constexpr qreal digitWidth = 0.56 * digitHeight;
constexpr qreal digitStep = digitWidth + 5;

QFont panelFont(qreal pointSize, int weight)
{
    // A first family with a second as fallback. The weight is a numeric value cast to
    // QFont::Weight, so 600 and 400 are used as they are. Letter spacing is 1.2 px, absolute.
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Open Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Weight(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}
} // namespace

// At width 740 and height 204: glass is (6.5, 6.5, 727, 191), origin (18.5, 14.5), contentWidth
// 703, leftColumn min(320, 309.32) = 309.32, clock 301.32 wide, and the transfer meter starts at x
// 335.82 and is 385.68 wide. The 8 px on each side of leftColumn is the gap between clock and
// meter.
PanelGeometry::PanelGeometry(const QSize &size)
    : glass(6.5, 6.5, size.width() - 13, size.height() - 13)
    , origin(glass.topLeft() + QPointF(12, 8))
    , contentWidth(glass.width() - 24)
    , leftColumn(qMin(320.0, 0.44 * contentWidth))
    , clock(origin.x(), origin.y(), leftColumn - 8, 84)
    , transferMeter(origin.x() + leftColumn + 8, origin.y(), contentWidth - leftColumn - 8, 84)
    , modeLine(origin.x(), origin.y() + 86, contentWidth, 24)
    , dayStrip(origin.x(), origin.y() + 114, contentWidth, 32)
    , statusLine(origin.x(), origin.y() + 148, contentWidth, 16)
{
}

QRectF PanelGeometry::digitCell(int index) const
{
    // An extra 17 px after the second and the fourth digit leaves room for the colons. Cell 5
    // starts 221.4 px and ends 253.88 px from the clock's left edge, so on a 620 px panel, where
    // the clock is 248.52 wide, it reaches 5.36 px past the clock.
    const qreal offsets[6] = {
        0, digitStep, 2 * digitStep + 17, 3 * digitStep + 17, 4 * digitStep + 34, 5 * digitStep + 34};
    return QRectF(clock.x() + offsets[index], clock.y() + 16, digitWidth, digitHeight);
}

QRectF PanelGeometry::colonCell(int index) const
{
    // Each colon cell is 12 px wide and sits centred in its gap. For index 0 the hours units end
    // at 69.96, the minutes tens start at 91.96, and the colon spans 74.96 to 86.96, with its
    // centre at 80.96 in both cases.
    const qreal offset = index == 0 ? 2 * digitStep : 4 * digitStep + 17;
    return QRectF(clock.x() + offset, clock.y() + 16, 12, digitHeight);
}

QPointF PanelGeometry::segmentCentre(const QRectF &cell, Segment segment)
{
    // For a 58 px cell the thickness is 0.115 * 58 = 6.67, so half is 3.335. The 4 px floor only
    // matters for cells under about 35 px. Segment centres sit half a thickness inside the cell's
    // edges, and the side segments sit halfway down each half of the height.
    const qreal half = qMax(0.115 * cell.height(), 4.0) / 2;
    const qreal left = cell.x() + half;
    const qreal right = cell.right() - half;
    const qreal centreX = cell.center().x();
    const qreal top = cell.y() + half;
    const qreal middle = cell.center().y();
    const qreal bottom = cell.bottom() - half;
    switch (segment) {
    case A:
        return QPointF(centreX, top);
    case B:
        return QPointF(right, (top + middle) / 2);
    case C:
        return QPointF(right, (middle + bottom) / 2);
    case D:
        return QPointF(centreX, bottom);
    case E:
        return QPointF(left, (middle + bottom) / 2);
    case F:
        return QPointF(left, (top + middle) / 2);
    case G:
        // G has no case of its own and falls through to the cell's centre.
        break;
    }
    return QPointF(centreX, middle);
}

QRectF PanelGeometry::segmentShape(const QRectF &cell, Segment segment)
{
    // The shape is only 4 px along the segment's length, so the five probes of lookOf stay within
    // the middle of the segment and away from neighbouring segments.
    const qreal thickness = qMax(0.115 * cell.height(), 4.0);
    const QPointF centre = segmentCentre(cell, segment);
    const bool horizontal = segment == A || segment == D || segment == G;
    if (horizontal)
        return QRectF(centre.x() - 2, centre.y() - thickness / 2, 4, thickness);
    return QRectF(centre.x() - thickness / 2, centre.y() - 2, thickness, 4);
}

QRectF PanelGeometry::colonDot(const QRectF &cell, int dot)
{
    // For a 58 px cell the diameter is 5.8. The dots are centred at 32% and 68% of the height:
    // 18.56 and 39.44 px down.
    const qreal diameter = qMax(0.1 * cell.height(), 4.0);
    const QPointF centre(cell.center().x(), cell.y() + (dot == 0 ? 0.32 : 0.68) * cell.height());
    return QRectF(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
}

QRectF PanelGeometry::clockHeader() const
{
    return QRectF(clock.x(), clock.y(), clock.width(), 12);
}

QRectF PanelGeometry::transferHeader() const
{
    return QRectF(transferMeter.x(), transferMeter.y(), transferMeter.width(), 12);
}

QRectF PanelGeometry::fileBarRow() const
{
    return QRectF(transferMeter.x(), transferMeter.y() + 16, transferMeter.width(), 15);
}

QRectF PanelGeometry::rateBarRow() const
{
    return QRectF(transferMeter.x(), transferMeter.y() + 34, transferMeter.width(), 15);
}

QRectF PanelGeometry::barSegment(const QRectF &row, int index)
{
    // The first 26 px of a row are kept for the FILE or RATE caption (a 22 px box). The rest is
    // split into 26 equal pitches, each ending in a gap of 16% of the pitch, at least 1 px. On a
    // 740 px panel a bar row is 385.68 wide, giving a pitch of 13.83 and segments 11.62 wide.
    const qreal pitch = (row.width() - 26) / 26;
    return QRectF(row.x() + 26 + index * pitch, row.y(), pitch - qMax(0.16 * pitch, 1.0), row.height());
}

QRectF PanelGeometry::barCaptionRect(const QRectF &row) const
{
    return QRectF(row.x(), row.y(), 22, row.height());
}

QList<QRectF> PanelGeometry::lampRects(const QString &pillText) const
{
    // The widths follow the caption font's metrics, so these rectangles change with whichever font
    // family the machine resolves.
    const QFontMetricsF metrics(captionFont());
    QList<QRectF> lamps;
    qreal left = modeLine.x();
    const QStringList texts = {QStringLiteral("AUTO"), QStringLiteral("MANUAL"), QStringLiteral("OFF"),
                               QStringLiteral("ERR"), pillText};
    for (int i = 0; i < texts.size(); ++i) {
        // Only the last text, the pill, gets the extra 6 px, making 12 px before it against 6 px
        // between the other lamps.
        if (i == texts.size() - 1)
            left += 6; // the pill stands a little apart from the lamps
        // Each lamp is its text's advance plus 18 px of padding, as high as the mode line.
        const QRectF lamp(left, modeLine.y(), metrics.horizontalAdvance(texts[i]) + 18, modeLine.height());
        lamps.append(lamp);
        left = lamp.right() + 6;
    }
    return lamps;
}

QRectF PanelGeometry::dayCell(int index) const
{
    // The first 46 px hold the TODAY caption, and the rest is split into 48 half-hour cells. At
    // content width 703 the pitch is 13.6875. Cells start 1 px below the strip and are 15 px high,
    // leaving room below for the hour labels.
    const qreal pitch = (dayStrip.width() - 46) / 48;
    return QRectF(dayStrip.x() + 46 + index * pitch, dayStrip.y() + 1, pitch - qMax(0.14 * pitch, 1.0), 15);
}

QFont PanelGeometry::captionFont()
{
    // Captions are 7 pt at weight 600; bar labels are 6 pt at the same weight, and scale labels
    // are 6 pt at weight 400.
    return panelFont(7, 600);
}
QFont PanelGeometry::barLabelFont()
{
    return panelFont(6, 600);
}
QFont PanelGeometry::scaleFont()
{
    return panelFont(6, 400);
}
