#pragma once

#include <QString>

// The program's entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, ~/.config/autostart by default), which
// desktops following the XDG autostart rules read at login. The entry starts
// the program hidden in the tray.
class AutostartEntry
{
public:
    // `program` is what the entry starts: this program by default.
    explicit AutostartEntry(QString program = QString());

    // Where the entry is, whether or not it exists.
    QString path() const;
    // Whether the entry exists and the desktop will act on it: an entry the
    // user switched off in the desktop's own settings (Hidden=true or
    // X-GNOME-Autostart-enabled=false) does not count.
    bool isEnabled() const;
    // Writes or removes the entry; false with the reason in `error`.
    bool setEnabled(bool enabled, QString *error) const;
    // Writes the entry again when the program it starts is no longer found
    // (the program was moved or installed elsewhere); true when it did.
    bool repairIfStale() const;

    // The entry's Exec line: the program by name when that name on PATH is
    // this program, else by its full path, quoted as desktop entries want.
    QString execLine() const;

private:
    // The program the entry's Exec line starts, unquoted; empty when none.
    QString startedProgram() const;

    QString m_program;
};
