#pragma once

#include <QMetaType>

// How much a line of the activity log matters. The numbers are the ones the
// log has always used (colours, the protocol filter).
enum class LogLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
    Protocol = 3, // the FTP conversation, shown only when asked for
};

Q_DECLARE_METATYPE(LogLevel)
