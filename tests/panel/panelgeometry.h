#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QStringList>

// Where the status panel puts things, worked out from the published layout
// figures independently of the widget's own code, so probes can look there.
class PanelGeometry
{
public:
    explicit PanelGeometry(const QSize &size);

    // The seven segments of a digit, named as on a data sheet.
    enum Segment { A, B, C, D, E, F, G };

    QRectF glass;
    QPointF origin;
    qreal contentWidth;
    qreal leftColumn;

    QRectF clock;
    QRectF transferMeter;
    QRectF modeLine;
    QRectF dayStrip;
    QRectF statusLine;

    // 0 hours tens, 1 hours units, ... 5 seconds units.
    QRectF digitCell(int index) const;
    // 0 between hours and minutes, 1 between minutes and seconds.
    QRectF colonCell(int index) const;
    static QPointF segmentCentre(const QRectF &cell, Segment segment);
    // The middle 4 px of a segment's length across its full thickness.
    static QRectF segmentShape(const QRectF &cell, Segment segment);
    // The square holding the upper dot (0) or the lower dot (1) of a colon cell.
    static QRectF colonDot(const QRectF &cell, int dot);

    QRectF clockHeader() const;
    QRectF transferHeader() const;
    QRectF fileBarRow() const;
    QRectF rateBarRow() const;
    static QRectF barSegment(const QRectF &row, int index);
    QRectF barCaptionRect(const QRectF &row) const;

    // The lamps "AUTO", "MANUAL", "OFF", "ERR" and then the transfer-mode pill.
    QList<QRectF> lampRects(const QString &pillText) const;

    QRectF dayCell(int index) const;

    // The fonts the panel is meant to draw with.
    static QFont captionFont();
    static QFont barLabelFont();
    static QFont scaleFont();
};
