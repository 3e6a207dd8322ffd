#pragma once

#include <QColor>
#include <QPen>
#include <QRectF>
#include <QString>

class QFontMetricsF;
class QPainter;

// The drawing elements the status panel is assembled from. Each takes the
// painter in whatever state the previous element left it and sets the pen,
// brush and font it needs itself.
namespace VfdPrimitives {

// The four ways a panel text sits in its rectangle.
constexpr int alignLeft = int(Qt::AlignLeft) | int(Qt::AlignVCenter);
constexpr int alignRight = int(Qt::AlignRight) | int(Qt::AlignVCenter);
constexpr int alignCentre = int(Qt::AlignCenter);
constexpr int alignTopCentre = int(Qt::AlignHCenter) | int(Qt::AlignTop);

// Value shown by a digit cell as a dash; any value outside 0..9 other than
// this one leaves every segment unlit.
constexpr int dashDigit = -2;

// The 1 px solid outline used for frames and markers.
QPen hairline(const QColor &colour);

// Segment bits of a value: 1 top, 2 upper right, 4 lower right, 8 bottom,
// 16 lower left, 32 upper left, 64 middle.
int segmentMask(int value);

// One seven-segment digit filling the cell; lit segments glow in `colour`.
void drawDigit(QPainter &painter, const QRectF &cell, int value, const QColor &colour);

// The two dots between hours, minutes and seconds.
void drawColon(QPainter &painter, const QRectF &cell, bool lit, const QColor &colour);

// A framed caption at the left end of `line`, as tall as the line. Afterwards
// `line` starts 6 px right of the lamp, ready for the next one.
void drawLamp(QPainter &painter, QRectF &line, const QString &text, bool lit, const QColor &colour,
              bool filled);

// A captioned bar of 26 segments lit up to `value` (0..1; negative: none).
// A zoned bar turns amber and then red towards its top end.
void drawSegmentBar(QPainter &painter, const QRectF &row, const QString &caption, double value, bool zoned);

// Two texts on one line, one at each end: what each shows so that they keep
// `gap` apart within `width`. Each keeps its whole text when both fit; the
// left one is shortened first down to its share, then the right one, each
// ending in "…" where it was cut.
struct SideBySide
{
    QString left;
    QString right;
};
SideBySide fitSideBySide(const QFontMetricsF &metrics, qreal width, const QString &left, const QString &right,
                         qreal gap);

// A text cut to at most `maxLength` characters at the last word boundary
// that fits, ending in "…"; whole when it is short enough.
QString cutAtWord(const QString &text, int maxLength);

} // namespace VfdPrimitives
