#pragma once

#include <QByteArray>

// Sets the process time zone (TZ) for the lifetime of the object and restores
// the previous one afterwards. Local date-times made while it lives follow the
// given IANA zone, for example "Europe/Berlin".
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QByteArray &ianaId);
    ~ScopedTimeZone();

    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    static void apply(const QByteArray &value, bool present);

    QByteArray m_previous;
    bool m_hadPrevious;
};
