/*
 * Reads colours back out of a grabbed panel picture and names them against sets of expected
 * colours. Looks supplies those sets, with translucent colours composited over the glass by `mix`,
 * so they can be compared with opaque pixels. PixelProbe builds on single-pixel reads: lookAt
 * names one pixel, lookOf probes five points of a shape, the segment methods count shapes with a
 * given look, and textMismatches repaints the expected texts onto a copy of the picture and counts
 * the pixels that differ. Every comparison is per channel within a small tolerance, and alpha is
 * never compared.
 */
#include "pixelprobe.h"

#include "panelgeometry.h"

#include <QPainter>
#include <QStringList>

#include <cmath>
#include <cstdlib>

namespace {
// Rounding in the rasteriser's blending can move a channel by a level or two.
constexpr int lookTolerance = 3;
// This is tighter than lookTolerance because the reference is painted by the same rasteriser, so
// correct text differs by a level or so at most.
constexpr int textTolerance = 2;

// These must match the panel's own palette. The test file keeps its own copy of the same values.
const QColor bright(86, 240, 226);
const QColor mid(57, 160, 151);
const QColor dim(28, 102, 106);
const QColor amber(204, 146, 53);
const QColor alarm(229, 72, 56);

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// Alpha is left out, and each of the three channels may differ by up to `tolerance`, inclusive.
bool channelsNear(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}
} // namespace

namespace Looks {

QColor glass()
{
    return QColor(9, 11, 12);
}

QColor onGlass(const QColor &translucent)
{
    return mix(translucent, 1.0);
}

QColor mix(const QColor &colour, qreal coverage, const QColor &base)
{
    // Coverage scales the colour's own alpha, so a 50% edge of a colour at alpha 60 blends at
    // about 0.118. The result is opaque. For example, Ghost (bright at alpha 26, about 0.102) over
    // the glass gives about (17, 34, 34).
    const qreal alpha = colour.alphaF() * coverage;
    auto blend = [alpha](int top, int bottom) {
        // Rounded to nearest, in line with the rasteriser's own blending up to the tolerance.
        return int(std::lround(top * alpha + bottom * (1 - alpha)));
    };
    return QColor(blend(colour.red(), base.red()), blend(colour.green(), base.green()),
                  blend(colour.blue(), base.blue()));
}

QList<Look> digit()
{
    // lookAt returns the first look within tolerance, so the order of each list decides ties
    // between near colours.
    return {{QStringLiteral("Glass"), glass()},
            {QStringLiteral("Bright"), bright},
            {QStringLiteral("Alarm"), alarm},
            {QStringLiteral("Ghost"), onGlass(withAlpha(bright, 26))}};
}

QList<Look> bar()
{
    return {{QStringLiteral("Mid"), mid},
            {QStringLiteral("Amber"), amber},
            {QStringLiteral("Alarm"), alarm},
            {QStringLiteral("Mid/38"), onGlass(withAlpha(mid, 38))},
            {QStringLiteral("Amber/38"), onGlass(withAlpha(amber, 38))},
            {QStringLiteral("Alarm/38"), onGlass(withAlpha(alarm, 38))}};
}

QList<Look> dayCell()
{
    // Past is Mid at alpha 70 over the glass, and Future is Dim at alpha 40, so the two stay
    // further apart than the tolerance.
    return {{QStringLiteral("Next"), bright},
            {QStringLiteral("Run"), mid},
            {QStringLiteral("Past"), onGlass(withAlpha(mid, 70))},
            {QStringLiteral("Future"), onGlass(withAlpha(dim, 40))},
            {QStringLiteral("Glass"), glass()}};
}

QList<Look> surfaces()
{
    return {{QStringLiteral("Case"), QColor(20, 22, 23)},
            {QStringLiteral("Glass"), glass()},
            {QStringLiteral("Bezel"), QColor(28, 62, 59)},
            {QStringLiteral("PillFill"), QColor(21, 47, 45)}};
}

} // namespace Looks

PixelProbe::PixelProbe(const QImage &image)
    : m_image(image.convertToFormat(QImage::Format_RGB32))
{
}

QColor PixelProbe::colourAt(const QPointF &point) const
{
    // Floors both coordinates: (6.9, 100.2) reads pixel (6, 100). A point on a pixel border
    // belongs to the pixel right of or below it.
    return m_image.pixelColor(int(std::floor(point.x())), int(std::floor(point.y())));
}

QString PixelProbe::lookAt(const QPointF &point, const QList<Look> &looks) const
{
    const QColor actual = colourAt(point);
    // The first look within lookTolerance wins, in list order.
    for (const Look &look : looks) {
        if (channelsNear(actual, look.colour, lookTolerance))
            return look.name;
    }
    // The raw colour goes into failure messages when no look is that close.
    return QStringLiteral("rgb(%1,%2,%3)").arg(actual.red()).arg(actual.green()).arg(actual.blue());
}

QString PixelProbe::lookOf(const QRectF &shape, const QList<Look> &looks) const
{
    const QPointF centre = shape.center();
    // ceil(left) + 0.5 is the centre of the first pixel lying wholly inside the shape. A left edge
    // at 10.2 probes x 11.5, and a right edge at 20.8 probes x 19.5.
    const QList<QPointF> probes = {centre, QPointF(std::ceil(shape.left()) + 0.5, centre.y()),
                                   QPointF(std::floor(shape.right()) - 0.5, centre.y()),
                                   QPointF(centre.x(), std::ceil(shape.top()) + 0.5),
                                   QPointF(centre.x(), std::floor(shape.bottom()) - 0.5)};
    QStringList found;
    for (const QPointF &probe : probes)
        found.append(lookAt(probe, looks));
    // All five agree gives one name. Otherwise a result such as
    // "Bright|Bright|Glass|Bright|Bright" shows which probe differed, in the order centre, left,
    // right, top, bottom.
    if (found.count(found.first()) == found.size())
        return found.first();
    return found.join(QLatin1Char('|'));
}

bool PixelProbe::isNear(const QPointF &point, const QColor &expected, int tolerance) const
{
    return channelsNear(colourAt(point), expected, tolerance);
}

int PixelProbe::segmentsWithLook(const QRectF &cell, const QString &look) const
{
    // Bit i stands for the i-th segment from A to G, which gives the header's values 1 to 64.
    // Shapes are always named against the digit looks.
    const PanelGeometry::Segment order[7] = {PanelGeometry::A, PanelGeometry::B, PanelGeometry::C,
                                             PanelGeometry::D, PanelGeometry::E, PanelGeometry::F,
                                             PanelGeometry::G};
    int mask = 0;
    for (int bit = 0; bit < 7; ++bit) {
        if (lookOf(PanelGeometry::segmentShape(cell, order[bit]), Looks::digit()) == look)
            mask |= 1 << bit;
    }
    return mask;
}

int PixelProbe::barSegmentsWithLook(const QRectF &row, const QString &look) const
{
    int count = 0;
    // Always 26 segments, the count barSegment divides a row into.
    for (int i = 0; i < 26; ++i) {
        if (lookOf(PanelGeometry::barSegment(row, i), Looks::bar()) == look)
            ++count;
    }
    return count;
}

int PixelProbe::textMismatches(const QRectF &area, const QColor &background,
                               const QList<ExpectedText> &texts) const
{
    // Only pixels wholly inside the area, so antialiased borders of
    // neighbouring shapes do not count.
    const QRect pixels(QPoint(int(std::ceil(area.left())), int(std::ceil(area.top()))),
                       QPoint(int(std::floor(area.right())) - 1, int(std::floor(area.bottom())) - 1));

    // The reference starts as a copy, so pixels outside the area stay identical to the grab.
    QImage reference = m_image.copy();
    {
        // The painter lives in its own block so that painting on the reference has finished before
        // its pixels are read below.
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        // The clip keeps texts that overflow their rectangles from changing the reference outside
        // the compared pixels.
        painter.setClipRect(pixels);
        // The plain fill means anything the panel drew in the area, other than these texts, shows
        // up as a mismatch.
        painter.fillRect(pixels, background);
        for (const ExpectedText &text : texts) {
            painter.setFont(text.font);
            painter.setPen(text.colour);
            // Each text is drawn in its own rectangle with its own alignment, so the expected
            // rectangle must match the panel's layout to the sub-pixel, not just the text.
            painter.drawText(text.rect, text.alignment, text.text);
        }
    }

    int mismatches = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (!channelsNear(m_image.pixelColor(x, y), reference.pixelColor(x, y), textTolerance))
                ++mismatches;
        }
    }
    return mismatches;
}
