#include "panel/vfdstyle.h"

namespace VfdStyle {

namespace {
QFont panelFont(qreal pointSize, int weight)
{
    // The look was designed around Segoe UI. Open Sans, by the same designer,
    // has nearly its proportions and a true semi-bold, so captions such as
    // "RATE" still fit the room left for them. Without either, the sans-serif
    // hint lets the font database pick a plain sans-serif rather than the
    // desktop's default.
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Open Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Weight(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}
} // namespace

QColor withAlpha(const QColor &colour, int alpha)
{
    QColor result = colour;
    result.setAlpha(alpha);
    return result;
}

QFont captionFont()
{
    return panelFont(7, 600);
}
QFont barLabelFont()
{
    return panelFont(6, 600);
}
QFont scaleFont()
{
    return panelFont(6, 400);
}

} // namespace VfdStyle
