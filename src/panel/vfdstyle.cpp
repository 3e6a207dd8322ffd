#include "panel/vfdstyle.h"

namespace VfdStyle {

namespace {
QFont panelFont(qreal pointSize, int weight)
{
    // The look was designed around Segoe UI. Where it is missing the
    // sans-serif hint lets the font database pick a plain sans-serif instead
    // of whatever the desktop's default happens to be.
    QFont font(QStringLiteral("Segoe UI"));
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

QFont captionFont() { return panelFont(7, 600); }
QFont barLabelFont() { return panelFont(6, 600); }
QFont scaleFont() { return panelFont(6, 400); }

} // namespace VfdStyle
