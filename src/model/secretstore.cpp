#include "model/secretstore.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <memory>

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
// QtKeychain talks to KWallet through its own interface when KWallet runs
// without offering the Secret Service one.
const QStringList kWalletServices = {QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};

QString tr(const char *text)
{
    return QCoreApplication::translate("SecretStore", text);
}

SecretStore::Result resultWith(SecretStore::Outcome outcome, const QString &reason)
{
    SecretStore::Result result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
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
// too long for something asked at start-up.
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

SecretStore::Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStore::Outcome::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Outcome::NotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return SecretStore::Outcome::Refused;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretStore::Outcome::NoService;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretStore::Outcome::Failed;
}

QString reasonFor(SecretStore::Outcome outcome, const QString &detail)
{
    switch (outcome) {
    case SecretStore::Outcome::Ok:
        return QString();
    case SecretStore::Outcome::NotFound:
        return tr("the keyring holds no password for it");
    case SecretStore::Outcome::NoService:
        return tr("no keyring is available: %1").arg(detail);
    case SecretStore::Outcome::Refused:
        return tr("the keyring refused the request: %1").arg(detail);
    case SecretStore::Outcome::Failed:
        break;
    }
    return tr("the keyring failed: %1").arg(detail);
}

} // namespace

SecretStore::SecretStore(const QString &service, int timeoutMs)
    : m_service(service)
    , m_timeoutMs(timeoutMs)
{
}

SecretStore::~SecretStore()
{
    closeBus();
}

SecretStore::Result SecretStore::availability()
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

SecretStore::Result SecretStore::read(const QString &key)
{
    return run(Operation::Read, key, QString());
}

SecretStore::Result SecretStore::write(const QString &key, const QString &secret)
{
    return run(Operation::Write, key, secret);
}

SecretStore::Result SecretStore::remove(const QString &key)
{
    Result result = run(Operation::Remove, key, QString());
    if (result.outcome == Outcome::NotFound)
        result = Result{Outcome::Ok, QString(), QString()};
    return result;
}

// The answer to "is there a keyring" comes from the bus itself, so that a
// machine without one costs two quick bus calls, or nothing at all without
// a bus, rather than a time-out per password.
SecretStore::Result SecretStore::probe()
{
    if (!QCoreApplication::instance())
        return resultWith(Outcome::NoService, tr("no application object to wait for the keyring with"));
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return resultWith(Outcome::NoService, tr("there is no D-Bus session bus"));

    static QAtomicInt connections;
    m_busName = QStringLiteral("skerrypull-secretstore-%1").arg(connections.fetchAndAddRelaxed(1));
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_busName);
    if (!bus.isConnected())
        return resultWith(Outcome::NoService,
                          tr("the D-Bus session bus cannot be reached (%1)").arg(bus.lastError().message()));

    QStringList names = busNames(bus, QStringLiteral("ListNames"), m_timeoutMs);
    names += busNames(bus, QStringLiteral("ListActivatableNames"), m_timeoutMs);
    m_hasSecretService = names.contains(kSecretsService);
    const bool hasWallet = std::any_of(kWalletServices.cbegin(), kWalletServices.cend(),
                                       [&names](const QString &name) { return names.contains(name); });
    if (!m_hasSecretService && !hasWallet)
        return resultWith(
            Outcome::NoService,
            tr("no Secret Service (such as GNOME Keyring or KWallet) runs on the D-Bus session bus"));
    return Result{Outcome::Ok, QString(), QString()};
}

// A locked default keyring is reported before QtKeychain is asked: asked,
// it would either find nothing (a lookup skips locked items) or wait for
// an unlock prompt that may never come.
// Once per object, which lives for one load or save of the settings: not
// two more bus calls for every password.
SecretStore::Result SecretStore::lockState()
{
    if (!m_lockChecked) {
        m_lock = askLockState();
        m_lockChecked = true;
    }
    return m_lock;
}

SecretStore::Result SecretStore::askLockState()
{
    const Result ok{Outcome::Ok, QString(), QString()};
    if (!m_hasSecretService || m_busName.isEmpty())
        return ok;
    QDBusConnection bus(m_busName);
    QDBusMessage aliasCall = QDBusMessage::createMethodCall(kSecretsService, kSecretsPath,
                                                            QStringLiteral("org.freedesktop.Secret.Service"),
                                                            QStringLiteral("ReadAlias"));
    aliasCall << QStringLiteral("default");
    const QDBusMessage alias = callWithTimeout(bus, aliasCall, m_timeoutMs);
    if (alias.type() != QDBusMessage::ReplyMessage)
        return resultWith(Outcome::Failed, reasonFor(Outcome::Failed, alias.errorMessage()));
    const QString collection = alias.arguments().value(0).value<QDBusObjectPath>().path();
    // No default keyring yet: the service creates one when asked to store.
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return ok;

    QDBusMessage lockedCall = QDBusMessage::createMethodCall(
        kSecretsService, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    lockedCall << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = callWithTimeout(bus, lockedCall, m_timeoutMs);
    if (locked.type() != QDBusMessage::ReplyMessage)
        return resultWith(Outcome::Failed, reasonFor(Outcome::Failed, locked.errorMessage()));
    if (unwrapped(locked.arguments().value(0)).toBool())
        return resultWith(Outcome::Refused, tr("the keyring is locked"));
    return ok;
}

SecretStore::Result SecretStore::run(Operation operation, const QString &key, const QString &secret)
{
    const Result available = availability();
    if (!available.isOk())
        return available;
    if (!m_stalledReason.isEmpty())
        return resultWith(Outcome::Failed, m_stalledReason);
    const Result lock = lockState();
    if (!lock.isOk())
        return lock;

    std::unique_ptr<QKeychain::Job> job;
    switch (operation) {
    case Operation::Read:
        job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
        break;
    case Operation::Write: {
        auto writing = std::make_unique<QKeychain::WritePasswordJob>(m_service);
        writing->setTextData(secret);
        job = std::move(writing);
        break;
    }
    case Operation::Remove:
        job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
        break;
    }
    job->setAutoDelete(false);
    job->setKey(key);

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(m_timeoutMs);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        // The job may still answer later. It then deletes itself; nothing
        // here refers to it any more (the connection ends with `loop`).
        job.release()->setAutoDelete(true);
        m_stalledReason =
            reasonFor(Outcome::Failed, tr("no answer within %1 seconds").arg(m_timeoutMs / 1000.0));
        return resultWith(Outcome::Failed, m_stalledReason);
    }

    const Outcome outcome = outcomeOf(job->error());
    Result result = resultWith(outcome, reasonFor(outcome, job->errorString()));
    if (outcome == Outcome::Ok && operation == Operation::Read)
        result.secret = static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
    return result;
}

void SecretStore::closeBus()
{
    if (m_busName.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(m_busName);
    m_busName.clear();
}
