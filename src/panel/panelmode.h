#pragma once

// What the status panel's mode line says: no schedule running, a run started
// by hand, or AUTO mode.
enum class PanelMode : int {
    Off = 0,
    Manual = 1,
    Auto = 2,
};
