#pragma once

#include <QLatin1String>
#include <QString>

#include <cstddef>
#include <optional>

// A mode and the word a person writes for it. Each kind of mode keeps one
// table of these, so that a name and its mode cannot drift apart.
template <typename Mode>
struct ModeName
{
    Mode mode;
    const char *name;
};

// The word for `mode`; "" for a mode the table has no word for.
template <typename Mode, std::size_t N>
QString nameOfMode(const ModeName<Mode> (&names)[N], Mode mode)
{
    for (const ModeName<Mode> &entry : names) {
        if (entry.mode == mode)
            return QLatin1String(entry.name);
    }
    return QString();
}

// The mode a word names, ignoring case and surrounding spaces.
template <typename Mode, std::size_t N>
std::optional<Mode> modeNamed(const ModeName<Mode> (&names)[N], const QString &name)
{
    const QString wanted = name.trimmed();
    for (const ModeName<Mode> &entry : names) {
        if (wanted.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.mode;
    }
    return std::nullopt;
}
