#pragma once

#include <QByteArray>

// Sets (or removes) one environment variable for the lifetime of the object
// and restores its previous value, or its absence, afterwards.
class ScopedEnvironmentVariable
{
public:
    // Removes the variable.
    explicit ScopedEnvironmentVariable(const char *name);
    ScopedEnvironmentVariable(const char *name, const QByteArray &value);
    ~ScopedEnvironmentVariable();

    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

    // A D-Bus address at which no bus listens: connections to it are refused
    // at once.
    static QByteArray unreachableBusAddress();

private:
    const char *m_name;
    QByteArray m_previous;
    bool m_hadPrevious;
};
