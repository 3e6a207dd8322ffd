#pragma once

#include <QMetaType>

// The state of a run's connection as the status panel's lamps show it.
enum class ConnectionStatus : int {
    Idle = 0,
    Connecting = 1,
    Connected = 2,
    Transferring = 3,
    Error = 4,
};

Q_DECLARE_METATYPE(ConnectionStatus)
