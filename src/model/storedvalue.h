#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// How the settings file's values of a known kind are read, and which are
// nonsense. Empty values and every number are read as always (a number out
// of range is brought into range by its reader, a mode number without a
// name is kept); words are read where the kind has words, and anything
// else is refused rather than guessed at.
class StoredValue
{
public:
    enum class Kind {
        Boolean,      // yes/no, on/off, true/false (any case), or a number: 0 is false
        Number,       // a decimal number
        SyncMode,     // a number, or new-and-changed | new-only | full
        CompareBy,    // a number, or size-and-time | size | time
        ScheduleMode, // a number, or interval | set-times
        Protocol,     // ftp | ftps | implicit-ftps | sftp
    };

    // Whether `stored` means something for a key of this kind.
    static bool understood(const QVariant &stored, Kind kind);
    // What a key of this kind takes, for a message: "yes or no", ...
    static QString expected(Kind kind);

    // The value as a yes or no; `fallback` when none is stored. Nonsense
    // (refused by understood()) counts as yes, as it always did.
    static bool boolean(const QVariant &stored, bool fallback);
    // The number written, when it is one; nan and infinities are none.
    static std::optional<double> number(const QVariant &stored);
    // The stored text of a single value; "" for a list (a value with commas).
    static QString text(const QVariant &stored);
};
