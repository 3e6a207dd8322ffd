#include "model/secretservicebus.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

using Outcome = SecretStore::Outcome;
using Result = SecretStore::Result;

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
// QtKeychain talks to KWallet through its own interface when KWallet runs
// without offering the Secret Service one.
const QStringList kWalletServices = {QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};

QString tr(const char *text)
{
    return QCoreApplication::translate("SecretServiceBus", text);
}

Result ok()
{
    return Result{Outcome::Ok, QString(), QString()};
}

Result noService(const QString &reason)
{
    return Result{Outcome::NoService, QString(), reason};
}

// Where a program in this session finds its session bus: the variable, or
// the per-user bus of systemd (the rule libdbus and GLib follow too).
QString sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString userBus = runtimeDir + QStringLiteral("/bus");
    if (!runtimeDir.isEmpty() && QFileInfo::exists(userBus))
        return QStringLiteral("unix:path=") + userBus;
    return QString();
}

// A method call with our own time-out: Qt's default of 25 seconds is far
// too long for something asked before every batch of passwords.
QDBusMessage callWithTimeout(QDBusConnection &bus, const QDBusMessage &call, int timeoutMs)
{
    return bus.call(call, QDBus::Block, timeoutMs);
}

QStringList busNames(QDBusConnection &bus, const QString &method, int timeoutMs)
{
    const QDBusMessage reply = callWithTimeout(
        bus, QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method), timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList()
                                                      : QStringList();
}

// A property comes back as a variant wrapped in a QDBusVariant.
QVariant unwrapped(const QVariant &value)
{
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

} // namespace

SecretServiceBus::SecretServiceBus(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

SecretServiceBus::~SecretServiceBus()
{
    closeBus();
}

Result SecretServiceBus::availability()
{
    if (!m_probed) {
        m_availability = probe();
        m_probed = true;
        // Nothing more is asked of a bus without a keyring.
        if (!m_availability.isOk())
            closeBus();
    }
    return m_availability;
}

// A locked default keyring is reported before QtKeychain is asked: asked,
// it would either find nothing (a lookup skips locked items) or wait for
// an unlock prompt that may never come.
Result SecretServiceBus::lockState()
{
    if (!m_lockChecked) {
        m_lock = availability().isOk() ? askLockState() : m_availability;
        m_lockChecked = true;
    }
    return m_lock;
}

// The answer to "is there a keyring" comes from the bus itself, so that a
// machine without one costs two quick bus calls, or nothing at all without
// a bus, rather than a time-out per password.
Result SecretServiceBus::probe()
{
    if (!QCoreApplication::instance())
        return noService(tr("no application object to wait for the keyring with"));
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return noService(tr("there is no D-Bus session bus"));

    static QAtomicInt connections;
    m_busName = QStringLiteral("skerrypull-secretstore-%1").arg(connections.fetchAndAddRelaxed(1));
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_busName);
    if (!bus.isConnected())
        return noService(tr("the D-Bus session bus cannot be reached (%1)").arg(bus.lastError().message()));

    QStringList names = busNames(bus, QStringLiteral("ListNames"), m_timeoutMs);
    names += busNames(bus, QStringLiteral("ListActivatableNames"), m_timeoutMs);
    m_hasSecretService = names.contains(kSecretsService);
    const bool hasWallet = std::any_of(kWalletServices.cbegin(), kWalletServices.cend(),
                                       [&names](const QString &name) { return names.contains(name); });
    if (!m_hasSecretService && !hasWallet)
        return noService(
            tr("no Secret Service (such as GNOME Keyring or KWallet) runs on the D-Bus session bus"));
    return ok();
}

Result SecretServiceBus::askLockState()
{
    if (!m_hasSecretService || m_busName.isEmpty())
        return ok();
    QDBusConnection bus(m_busName);
    QDBusMessage aliasCall = QDBusMessage::createMethodCall(kSecretsService, kSecretsPath,
                                                            QStringLiteral("org.freedesktop.Secret.Service"),
                                                            QStringLiteral("ReadAlias"));
    aliasCall << QStringLiteral("default");
    const QDBusMessage alias = callWithTimeout(bus, aliasCall, m_timeoutMs);
    if (alias.type() != QDBusMessage::ReplyMessage)
        return failedCall(alias);
    const QString collection = alias.arguments().value(0).value<QDBusObjectPath>().path();
    // No default keyring yet: the service creates one when asked to store.
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return ok();

    QDBusMessage lockedCall = QDBusMessage::createMethodCall(
        kSecretsService, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    lockedCall << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = callWithTimeout(bus, lockedCall, m_timeoutMs);
    if (locked.type() != QDBusMessage::ReplyMessage)
        return failedCall(locked);
    if (unwrapped(locked.arguments().value(0)).toBool())
        return Result{Outcome::Refused, QString(), tr("the keyring is locked")};
    return ok();
}

// A keyring that lets the time-out pass is told the same way whether it
// kept this call or a QtKeychain job waiting.
Result SecretServiceBus::failedCall(const QDBusMessage &reply) const
{
    const QDBusError::ErrorType error = QDBusError(reply).type();
    if (error == QDBusError::NoReply || error == QDBusError::Timeout)
        return SecretStore::unanswered(m_timeoutMs);
    return SecretStore::resultFor(Outcome::Failed, reply.errorMessage());
}

void SecretServiceBus::closeBus()
{
    if (m_busName.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(m_busName);
    m_busName.clear();
}
