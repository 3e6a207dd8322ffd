#pragma once

#include <QString>

struct SettingsSnapshot;

// Whether a settings file, as read, is one this version can use: it holds
// at least one key of this program, and every value of a key this version
// knows means something (see StoredValue). Used before a load takes the
// file and before a save writes over it, so that neither guesses.
class SettingsCheck
{
public:
    // "" when usable; otherwise why not, naming `fileName`, the job, the key
    // and the value.
    static QString problemOf(const SettingsSnapshot &snapshot, const QString &fileName);
};
