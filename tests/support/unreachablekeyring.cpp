#include "unreachablekeyring.h"

#include <QFile>

UnreachableKeyring::UnreachableKeyring(Way way)
{
    switch (way) {
    case Way::NoBusAddress:
        m_address = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS");
        // Without the variable, a per-user bus in the runtime folder is used.
        m_runtimeDir = std::make_unique<ScopedEnvironmentVariable>(
            "XDG_RUNTIME_DIR", QFile::encodeName(m_emptyRuntimeDir.path()));
        break;
    case Way::NothingListens:
        m_address = std::make_unique<ScopedEnvironmentVariable>(
            "DBUS_SESSION_BUS_ADDRESS", ScopedEnvironmentVariable::unreachableBusAddress());
        break;
    case Way::BusWithoutKeyring:
        m_bus = std::make_unique<PrivateSecretService>(PrivateSecretService::Contents::BusOnly);
        break;
    }
}

// The bus goes first: it set its address over whatever was there.
UnreachableKeyring::~UnreachableKeyring()
{
    m_bus.reset();
    m_runtimeDir.reset();
    m_address.reset();
}
