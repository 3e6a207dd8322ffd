#pragma once

#include <QHostAddress>

// An address that takes connections but never completes them: a listener
// with a backlog of one that is already full. Connection attempts to it stay
// pending, as towards a host that drops packets.
class SilentListener
{
public:
    SilentListener(const QHostAddress &address, quint16 port);
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    bool isReady() const { return m_ready; }

private:
    int m_listener = -1;
    int m_filler = -1;
    bool m_ready = false;
};
