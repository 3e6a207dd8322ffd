#include "panel/vfdprimitives.h"

#include "panel/vfdstyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>

namespace VfdPrimitives {

namespace {

constexpr int barSegments = 26;
// Lets a value that is an exact multiple of one segment light that segment
// despite rounding in the division that produced it.
constexpr double barTolerance = 0.000001;

QPolygonF horizontalSegment(qreal x1, qreal x2, qreal yc, qreal half)
{
    return QPolygonF({QPointF(x1, yc), QPointF(x1 + half, yc - half), QPointF(x2 - half, yc - half),
                      QPointF(x2, yc), QPointF(x2 - half, yc + half), QPointF(x1 + half, yc + half)});
}

QPolygonF verticalSegment(qreal xc, qreal y1, qreal y2, qreal half)
{
    return QPolygonF({QPointF(xc, y1), QPointF(xc + half, y1 + half), QPointF(xc + half, y2 - half),
                      QPointF(xc, y2), QPointF(xc - half, y2 - half), QPointF(xc - half, y1 + half)});
}

void drawSegment(QPainter &painter, const QPolygonF &segment, bool lit, const QColor &colour)
{
    if (lit) {
        painter.setPen(QPen(VfdStyle::withAlpha(colour, 50), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(segment, Qt::OddEvenFill);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(lit ? colour : VfdStyle::ghost);
    painter.drawPolygon(segment, Qt::OddEvenFill);
}

QColor barSegmentColour(double fraction, bool zoned)
{
    if (!zoned)
        return VfdStyle::mid;
    if (fraction > 0.86)
        return VfdStyle::alarm;
    if (fraction > 0.66)
        return VfdStyle::amber;
    return VfdStyle::mid;
}

} // namespace

QPen hairline(const QColor &colour)
{
    return QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

int segmentMask(int value)
{
    static const int digitMasks[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};
    if (value >= 0 && value <= 9)
        return digitMasks[value];
    if (value == dashDigit)
        return 64;
    return 0;
}

void drawDigit(QPainter &painter, const QRectF &cell, int value, const QColor &colour)
{
    const int mask = segmentMask(value);
    const qreal thickness = qMax(0.115 * cell.height(), 4.0);
    const qreal half = thickness / 2;
    const qreal xL = cell.x() + half;
    const qreal xR = cell.x() + cell.width() - half;
    const qreal yT = cell.y() + half;
    const qreal yM = cell.y() + cell.height() / 2;
    const qreal yB = cell.y() + cell.height() - half;

    // Drawing order a, g, d, f, b, e, c: later glows lie over earlier fills
    // where the segments meet, as on a real tube.
    drawSegment(painter, horizontalSegment(xL, xR, yT, half), mask & 1, colour);
    drawSegment(painter, horizontalSegment(xL, xR, yM, half), mask & 64, colour);
    drawSegment(painter, horizontalSegment(xL, xR, yB, half), mask & 8, colour);
    drawSegment(painter, verticalSegment(xL, yT, yM, half), mask & 32, colour);
    drawSegment(painter, verticalSegment(xR, yT, yM, half), mask & 2, colour);
    drawSegment(painter, verticalSegment(xL, yM, yB, half), mask & 16, colour);
    drawSegment(painter, verticalSegment(xR, yM, yB, half), mask & 4, colour);
}

void drawColon(QPainter &painter, const QRectF &cell, bool lit, const QColor &colour)
{
    const qreal diameter = qMax(0.1 * cell.height(), 4.0);
    const qreal centreX = cell.x() + cell.width() / 2;
    painter.setPen(Qt::NoPen);
    for (const qreal position : {0.32, 0.68}) {
        const QPointF centre(centreX, cell.y() + position * cell.height());
        const QRectF dot(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
        if (lit) {
            painter.setBrush(VfdStyle::withAlpha(colour, 60));
            painter.drawEllipse(dot.adjusted(-2, -2, 2, 2));
        }
        painter.setBrush(lit ? colour : VfdStyle::ghost);
        painter.drawEllipse(dot);
    }
}

void drawLamp(QPainter &painter, QRectF &line, const QString &text, bool lit, const QColor &colour,
              bool filled)
{
    painter.setFont(VfdStyle::captionFont());
    const qreal width = QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text) + 18;
    const QRectF lamp(line.left(), line.top(), width, line.height());

    painter.setPen(hairline(lit ? colour : VfdStyle::withAlpha(colour, 60)));
    if (filled && lit)
        painter.setBrush(VfdStyle::pillFill);
    else
        painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(lamp.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);

    painter.setPen(lit ? colour : VfdStyle::withAlpha(colour, 70));
    painter.drawText(lamp, alignCentre, text);

    line.setLeft(lamp.right() + 6);
}

void drawSegmentBar(QPainter &painter, const QRectF &row, const QString &caption, double value, bool zoned)
{
    painter.setFont(VfdStyle::barLabelFont());
    painter.setPen(VfdStyle::dim);
    painter.drawText(QRectF(row.x(), row.y(), 22, row.height()), alignLeft, caption);

    const qreal pitch = (row.width() - 26) / barSegments;
    const qreal segmentWidth = pitch - qMax(0.16 * pitch, 1.0);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < barSegments; ++i) {
        const double fraction = double(i + 1) / barSegments;
        // Written so that NaN counts as "no value" as a negative one does.
        const bool lit = value >= 0 && value + barTolerance >= fraction;
        const QColor colour = barSegmentColour(fraction, zoned);
        painter.setBrush(lit ? colour : VfdStyle::withAlpha(colour, 38));
        painter.drawRoundedRect(QRectF(row.x() + 26 + i * pitch, row.y(), segmentWidth, row.height()), 1, 1);
    }
}

SideBySide fitSideBySide(const QFontMetricsF &metrics, qreal width, const QString &left, const QString &right,
                         qreal gap)
{
    // elidedText() may overshoot the width it is given by a fraction of a
    // pixel; a pixel less keeps the texts clear of each other.
    width = std::max<qreal>(0, width - 1);
    const qreal leftWidth = metrics.horizontalAdvance(left);
    const qreal rightWidth = metrics.horizontalAdvance(right);
    if (left.isEmpty() || right.isEmpty() || leftWidth + gap + rightWidth <= width) {
        // Alone on the line, a text only has to fit the line.
        return {metrics.elidedText(left, Qt::ElideRight, width), metrics.elidedText(right, Qt::ElideRight, width)};
    }
    // The left text (what ran, what runs) keeps at least half of the line;
    // the right one (the next run, an error) gets the rest.
    const qreal leftShare = std::max(width / 2, width - gap - rightWidth);
    const QString shownLeft = metrics.elidedText(left, Qt::ElideRight, std::min(leftWidth, leftShare));
    const qreal rightRoom = width - gap - metrics.horizontalAdvance(shownLeft);
    return {shownLeft, metrics.elidedText(right, Qt::ElideRight, std::max<qreal>(0, rightRoom))};
}

QString cutAtWord(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    QString cut = text.left(maxLength - 1);
    // Only a word the cut runs through goes; a long one without a space
    // before it is cut where it is.
    const bool midWord = !text.at(maxLength - 1).isSpace();
    const int space = int(cut.lastIndexOf(QLatin1Char(' ')));
    if (midWord && space > maxLength / 2)
        cut.truncate(space);
    return cut.trimmed() + QStringLiteral("…");
}

} // namespace VfdPrimitives
