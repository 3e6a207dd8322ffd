/*
 * Saves the variable's value and whether it was set at all, then unsets or overwrites it; the
 * destructor puts back whichever of the two it found.
 */
#include "scopedenvironmentvariable.h"

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char *name)
    : m_name(name)
    , m_previous(qgetenv(name))
    , m_hadPrevious(qEnvironmentVariableIsSet(name))
{
    qunsetenv(name);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char *name, const QByteArray &value)
    : m_name(name)
    , m_previous(qgetenv(name))
    , m_hadPrevious(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    // The flag decides, not an empty m_previous, so a variable that was set to an empty value
    // comes back set and empty.
    if (m_hadPrevious)
        qputenv(m_name, m_previous);
    else
        qunsetenv(m_name);
}

QByteArray ScopedEnvironmentVariable::unreachableBusAddress()
{
    // An abstract socket name that nothing binds: no file to clean up.
    return QByteArrayLiteral("unix:abstract=skerrypull-test-no-bus-listens-here");
}
