/*
 * Swaps TZ for the object's lifetime and restores the previous value, or its absence, afterwards.
 */
#include "scopedtimezone.h"

#include <QtGlobal>

#include <time.h>

ScopedTimeZone::ScopedTimeZone(const QByteArray &ianaId)
    : m_previous(qgetenv("TZ"))
    , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
{
    apply(ianaId, true);
}

ScopedTimeZone::~ScopedTimeZone()
{
    apply(m_previous, m_hadPrevious);
}

void ScopedTimeZone::apply(const QByteArray &value, bool present)
{
    if (present)
        qputenv("TZ", value);
    else
        qunsetenv("TZ");
    // tzset makes the C library reread TZ; without it, local time would stay in the old zone.
    tzset();
}
