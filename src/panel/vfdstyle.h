#pragma once

#include <QColor>
#include <QFont>

// The colours and fonts of the status panel's vacuum-fluorescent look.
// Colours are opaque unless they carry an alpha; other translucent variants
// are made with withAlpha().
namespace VfdStyle {

constexpr QColor caseColour(20, 22, 23);
constexpr QColor glass(9, 11, 12);
constexpr QColor bezel(28, 62, 59);
constexpr QColor dim(28, 102, 106);
constexpr QColor mid(57, 160, 151);
constexpr QColor bright(86, 240, 226);
constexpr QColor amber(204, 146, 53);
constexpr QColor alarm(229, 72, 56);
constexpr QColor pillFill(21, 47, 45);
// Unlit digit segments and colon dots: faintly visible whatever the state.
constexpr QColor ghost(86, 240, 226, 26);

QColor withAlpha(const QColor &colour, int alpha);

// Every caption and text not covered by the two smaller variants.
QFont captionFont();
// "FILE" and "RATE" beside the segment bars.
QFont barLabelFont();
// The rate-bar scale and the day-strip hour labels.
QFont scaleFont();

} // namespace VfdStyle
