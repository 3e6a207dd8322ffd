#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

// A named colour as it appears on the display glass.
struct Look
{
    QString name;
    QColor colour;
};

// The colours of the panel, composited over the glass where they are
// translucent. Sets of them are used where they can be told apart.
namespace Looks {
QColor glass();
QColor onGlass(const QColor &translucent);
// A colour blended by a given coverage (antialiased edges) into the glass or
// another opaque base.
QColor mix(const QColor &colour, qreal coverage, const QColor &base = glass());

QList<Look> digit();    // Glass, Bright, Alarm, Ghost
QList<Look> bar();      // Mid, Amber, Alarm and the three at alpha 38
QList<Look> dayCell();  // next Bright, run Mid, past Mid/70, future Dim/40, Glass
QList<Look> surfaces(); // Case, Glass, Bezel, Pill fill
} // namespace Looks

// A text the panel should show: what, where, how aligned, in which font and colour.
struct ExpectedText
{
    QRectF rect;
    int alignment;
    QFont font;
    QColor colour;
    QString text;
};

// Reads a grabbed picture of the panel.
class PixelProbe
{
public:
    explicit PixelProbe(const QImage &image);

    const QImage &image() const { return m_image; }
    // The pixel whose area contains the point.
    QColor colourAt(const QPointF &point) const;
    // The name of the look within a few levels of the pixel, or "rgb(r,g,b)"
    // when none is that close.
    QString lookAt(const QPointF &point, const QList<Look> &looks) const;
    bool isNear(const QPointF &point, const QColor &expected, int tolerance) const;
    // The look of a shape, probed at its centre and at the outermost whole
    // pixels left, right, above and below it, so a shape that sits more than
    // about a pixel away from where it should does not pass. When the probes
    // disagree, all five findings joined by "|".
    QString lookOf(const QRectF &shape, const QList<Look> &looks) const;

    // Bit mask (1 a, 2 b, 4 c, 8 d, 16 e, 32 f, 64 g) of the segments of a
    // digit cell whose centre shows the look.
    int segmentsWithLook(const QRectF &cell, const QString &look) const;
    // Number of segments of a bar row whose centre shows the look.
    int barSegmentsWithLook(const QRectF &row, const QString &look) const;

    // Paints exactly the expected texts on a plain background over `area`
    // and counts the pixels of the area that differ from the grabbed picture.
    // Zero means the panel shows these texts there and nothing else.
    int textMismatches(const QRectF &area, const QColor &background, const QList<ExpectedText> &texts) const;

private:
    QImage m_image;
};
