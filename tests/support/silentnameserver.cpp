/*
 * The object and every resolver it hands out share one State; a resolver records the ask, then
 * blocks until the destructor releases it and returns no addresses.
 */
#include "silentnameserver.h"

SilentNameServer::SilentNameServer()
    : m_state(std::make_shared<State>())
{
}

SilentNameServer::~SilentNameServer()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->released = true;
    m_state->release.notify_all();
}

HostLookup::Resolver SilentNameServer::resolver() const
{
    // The captured shared_ptr keeps the State alive even if the resolver outlives the object.
    return [state = m_state](const QString &, QString *reason) {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->asked = true;
        state->release.wait(lock, [&state] { return state->released; });
        *reason = QStringLiteral("released");
        return QList<QHostAddress>();
    };
}

bool SilentNameServer::asked() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->asked;
}
