#pragma once

#include "panel/vfdpanel.h"
#include "panelgeometry.h"
#include "pixelprobe.h"

#include <QDateTime>

class QTimer;

// A status panel whose clock stands still at `now` until the test moves it,
// sized as given and ready to be grabbed.
class PanelFixture
{
public:
    explicit PanelFixture(int width = 740);

    PanelFixture(const PanelFixture &) = delete;
    PanelFixture &operator=(const PanelFixture &) = delete;

    // Wednesday 15 May 2024, 10:40:00 local time: half hour 21 of the day.
    static QDateTime defaultNow();

    PixelProbe grab();
    PanelGeometry geometry() const { return PanelGeometry(panel.size()); }
    QTimer *blinkTimer() const;

    QDateTime now;
    VfdPanel panel;
};
