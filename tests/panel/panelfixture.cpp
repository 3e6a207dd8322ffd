/*
 * Builds a panel whose clock reads the fixture's own `now`, so a test moves time just by assigning
 * to it, and grabs the panel as a PixelProbe.
 */
#include "panelfixture.h"

#include <QTimer>

PanelFixture::PanelFixture(int width)
    : now(defaultNow())
{
    panel.setClock([this] { return now; });
    // The height comes from the panel's size hint, so fixtures differ only in width.
    panel.resize(width, panel.sizeHint().height());
}

QDateTime PanelFixture::defaultNow()
{
    return QDateTime(QDate(2024, 5, 15), QTime(10, 40, 0));
}

PixelProbe PanelFixture::grab()
{
    return PixelProbe(panel.grab().toImage());
}

QTimer *PanelFixture::blinkTimer() const
{
    return panel.findChild<QTimer *>();
}
