#pragma once

#include <QColor>
#include <QFont>

// The colours and fonts of the status panel's vacuum-fluorescent look.
// Every colour is opaque; translucent variants are made with withAlpha().
namespace VfdStyle {

inline QColor caseColour() { return QColor(20, 22, 23); }
inline QColor glass() { return QColor(9, 11, 12); }
inline QColor bezel() { return QColor(28, 62, 59); }
inline QColor dim() { return QColor(28, 102, 106); }
inline QColor mid() { return QColor(57, 160, 151); }
inline QColor bright() { return QColor(86, 240, 226); }
inline QColor amber() { return QColor(204, 146, 53); }
inline QColor alarm() { return QColor(229, 72, 56); }
inline QColor pillFill() { return QColor(21, 47, 45); }
// Unlit digit segments and colon dots: faintly visible whatever the state.
inline QColor ghost() { return QColor(86, 240, 226, 26); }

QColor withAlpha(const QColor &colour, int alpha);

// Every caption and text not covered by the two smaller variants.
QFont captionFont();
// "FILE" and "RATE" beside the segment bars.
QFont barLabelFont();
// The rate-bar scale and the day-strip hour labels.
QFont scaleFont();

} // namespace VfdStyle
