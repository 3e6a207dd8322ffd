/*
 * Runs a dbus-daemon from a generated config inside a temporary folder and, unless asked for the
 * bus alone, a gnome-keyring-daemon on that bus whose login keyring it unlocks with a password fed
 * on standard input. The constructor goes in a set order: folders, bus, environment variable,
 * keyring, then a wait until the default alias answers over a QDBusConnection named for this
 * instance. Only an object that got that far is pushed on a stack of running instances, which
 * runningAddress() reads and the destructor pops. Lock, unlock and the alias query reuse that
 * named connection, and secret-tool runs with the same child environment so it sees only this bus.
 * Shutdown resumes a frozen daemon, then signals each process group.
 */
#include "privatesecretservice.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <vector>

#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// These are the well-known name, object path and service interface of the Secret Service API that
// gnome-keyring serves.
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
// gnome-keyring's own call for unlocking with the password, without a prompt.
const QString kMasterInterface = QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
// The login keyring is created with this password and later unlocked by it. startKeyring writes it
// with no trailing newline.
const QByteArray kLoginPassword = QByteArrayLiteral("skerrypull-test-login");
// Daemon start-up, password writing and shutdown waits use 15 s. Single D-Bus calls, secret-tool
// runs and the /proc poll use 5 s.
constexpr int kStartTimeoutMs = 15000;
constexpr int kCallTimeoutMs = 5000;

// This is the top of a stack of live instances, linked through m_previouslyRunning.
PrivateSecretService *g_running = nullptr;
// These services are owned here until Qt's post routine runs at application end.
std::vector<std::unique_ptr<PrivateSecretService>> g_stoppedAtApplicationEnd;

void stopThoseLeftForTheEnd()
{
    // The last one started goes first: it may have put its bus over another's.
    while (!g_stoppedAtApplicationEnd.empty())
        g_stoppedAtApplicationEnd.pop_back();
}

// Listens in the fixture's folder only; no service files, so nothing is
// started on demand (an unlock prompt, above all, fails at once).
QByteArray busConfig(const QString &socketDir)
{
    // The socket folder is the only part that varies. EXTERNAL authentication admits clients by
    // their Unix credentials, and the default policy lets any client send, own names and
    // eavesdrop.
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=")
           + socketDir.toUtf8()
           + QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                               "  </policy>\n</busconfig>\n");
}

// Each daemon leads a process group of its own, so that stopping it also
// stops anything it started. It keeps none of the test's other open files
// (a lock the test runner holds, say), and goes when the test does, even
// when the test is killed before its destructors run.
void startInOwnGroup(QProcess &process)
{
    // The lambda runs in the child between fork and exec. setpgid(0, 0) makes the child a group
    // leader, so stop() can signal -pid. close_range marks every descriptor from 3 up
    // close-on-exec. PR_SET_PDEATHSIG makes the kernel kill the child when its parent thread dies.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

QDBusMessage secretsCall(const QString &path, const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(kSecrets, path, interface, method);
}

// SIGSTOP and SIGCONT take effect some time after kill() returns; waits until
// the process shows the state asked for ("T" is stopped).
bool waitForStopped(pid_t pid, bool stopped)
{
    // The loop polls every 5 ms for at most kCallTimeoutMs. A stat file that cannot be opened,
    // because the process is gone, returns false at once.
    QDeadlineTimer deadline(kCallTimeoutMs);
    do {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // The state follows the command name, which is in parentheses.
        const QByteArray line = stat.readAll();
        // The state letter sits two characters past the last ')', after a space. Searching from
        // the end means a ')' inside the command name does no harm. With no ')', lastIndexOf gives
        // -1 and state becomes 1, which the check below rejects. For example, "1234
        // (gnome-keyring-d) T 1 ..." yields 'T'.
        const qsizetype state = line.lastIndexOf(')') + 2;
        // When resuming, this waits until the letter is anything but 'T'.
        if (state >= 2 && state < line.size() && (line.at(state) == 'T') == stopped)
            return true;
        QThread::msleep(5);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace

PrivateSecretService::PrivateSecretService(Contents contents)
{
    // The counter numbers the connection names 1, 2, and so on. Named QDBusConnections are shared
    // process-wide, so each instance needs a name of its own.
    static int instances = 0;
    m_connectionName = QStringLiteral("private-secret-service-%1").arg(++instances);
    // On any failure m_error is set and the constructor returns early. Each step in the destructor
    // does nothing for a process that never ran.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    // These become HOME and the XDG data, config and runtime folders that childEnvironment() hands
    // to the keyring and to secret-tool.
    for (const char *sub : {"home", "data", "config", "run"})
        QDir(m_dir.path()).mkpath(QLatin1String(sub));
    // The folder is owner-only (0700), as the XDG base directory rules ask of XDG_RUNTIME_DIR. The
    // bus socket is created there too.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    if (!startBus())
        return;
    // The variable is set only once the bus has given an address, so it never names a bus that is
    // not listening.
    m_busVariable = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", m_address);
    // The && short-circuits, so the unlock wait runs only when the daemon started. After a failure
    // here the bus keeps running until destruction, but this object is not registered as running.
    if (contents == Contents::Keyring && !(startKeyring() && waitForUnlockedKeyring()))
        return;
    // This pushes the object on the running stack.
    m_previouslyRunning = g_running;
    g_running = this;
}

PrivateSecretService::~PrivateSecretService()
{
    // The previous instance is restored only when this object is the newest. Destroying instances
    // out of order leaves g_running alone.
    if (g_running == this)
        g_running = m_previouslyRunning;
    QDBusConnection::disconnectFromBus(m_connectionName);
    // A daemon stopped with SIGSTOP keeps SIGTERM pending, so stop() would wait its full 15 s and
    // then kill it. Resuming it first lets it end at once.
    setFrozen(false);
    // The keyring goes before the bus it is connected to, and the variable is restored last.
    stop(m_keyring);
    stop(m_bus);
    m_busVariable.reset();
}

QByteArray PrivateSecretService::runningAddress()
{
    return g_running ? g_running->m_address : QByteArray();
}

void PrivateSecretService::stopAtApplicationEnd(std::unique_ptr<PrivateSecretService> service)
{
    // Only the first service registers the post routine; later ones just join the vector.
    if (g_stoppedAtApplicationEnd.empty())
        qAddPostRoutine(stopThoseLeftForTheEnd);
    g_stoppedAtApplicationEnd.push_back(std::move(service));
}

bool PrivateSecretService::startBus()
{
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(busConfig(m_dir.filePath(QStringLiteral("run")))) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    config.close();

    startInOwnGroup(m_bus);
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon as the QProcess child, so its pid is the group made in
    // startInOwnGroup. --print-address=1 writes the address, ended by a newline, to standard
    // output.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_bus.errorString());
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    // The loop waits for a whole line and stops at the deadline or when the daemon exits. Each
    // waitForReadyRead gets whatever remains of the 15 s.
    while (!m_bus.canReadLine() && !deadline.hasExpired() && m_bus.state() == QProcess::Running)
        m_bus.waitForReadyRead(int(deadline.remainingTime()));
    // trimmed() drops the newline. An empty result, after a timeout or an early exit, is the
    // failure below, with standard error as the reason.
    m_address = m_bus.readLine().trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: %1")
                      .arg(QString::fromLocal8Bit(m_bus.readAllStandardError()));
        return false;
    }
    return true;
}

QProcessEnvironment PrivateSecretService::childEnvironment() const
{
    // The child starts from the whole system environment and overrides only the per-user folders
    // and the bus address, so PATH and the rest still reach it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
    // gnome-keyring must not find a desktop to ask for anything.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// --unlock with the password on standard input creates the login keyring
// when there is none, unlocked; the Secret Service takes "login" as its
// default collection when no other is named. No prompter is needed.
bool PrivateSecretService::startKeyring()
{
    startInOwnGroup(m_keyring);
    // --foreground keeps the daemon as the QProcess child, and --components=secrets starts only
    // its Secret Service part.
    m_keyring.setProcessEnvironment(childEnvironment());
    m_keyring.setProcessChannelMode(QProcess::SeparateChannels);
    m_keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: %1").arg(m_keyring.errorString());
        return false;
    }
    // The daemon reads the password until the end of its input; nothing
    // here runs an event loop to send it, so wait until it has gone.
    m_keyring.write(kLoginPassword);
    m_keyring.waitForBytesWritten(kStartTimeoutMs);
    m_keyring.closeWriteChannel();
    return true;
}

bool PrivateSecretService::waitForUnlockedKeyring()
{
    // The connection is opened under this instance's name and stays open until the destructor
    // disconnects it. defaultCollection, lockKeyring and unlockKeyring look it up by that name.
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(m_address), m_connectionName);
    if (!bus.isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus");
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    QString problem;
    // The loop polls every 50 ms while the daemon lives. An exit ends it early, with the last
    // D-Bus problem and the daemon's standard error as the reason.
    while (!deadline.hasExpired() && m_keyring.state() == QProcess::Running) {
        if (!defaultCollection(&problem).isEmpty())
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("gnome-keyring-daemon gave no default keyring (%1): %2")
                  .arg(problem, QString::fromLocal8Bit(m_keyring.readAllStandardError()));
    return false;
}

QString PrivateSecretService::defaultCollection(QString *problem) const
{
    // ReadAlias("default") answers with the default collection's object path, or "/" when there is
    // no such alias.
    QDBusMessage call = secretsCall(kSecretsPath, kServiceInterface, QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, kCallTimeoutMs);
    // With no arguments, value(0) is an invalid QVariant and gives an empty path, which counts as
    // failure below.
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (reply.type() != QDBusMessage::ReplyMessage || path.isEmpty() || path == QLatin1String("/")) {
        *problem =
            reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QStringLiteral("no alias");
        return QString();
    }
    return path;
}

bool PrivateSecretService::lockKeyring(QString *problem)
{
    // `problem` is written only on failure, so it must not be null.
    const QString collection = defaultCollection(problem);
    if (collection.isEmpty())
        return false;
    QDBusMessage call = secretsCall(kSecretsPath, kServiceInterface, QStringLiteral("Lock"));
    // Lock takes an array of object paths; the QList inside a QVariant goes out as that array.
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *problem = reply.errorMessage();
        return false;
    }
    return true;
}

bool PrivateSecretService::unlockKeyring(QString *problem)
{
    const QString collection = defaultCollection(problem);
    if (collection.isEmpty())
        return false;
    QDBusConnection bus(m_connectionName);
    QDBusMessage open = secretsCall(kSecretsPath, kServiceInterface, QStringLiteral("OpenSession"));
    // The "plain" algorithm takes an empty string variant as its input. Argument 1 of the reply is
    // the session path; argument 0, the algorithm's output, is unused.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage session = bus.call(open, QDBus::Block, kCallTimeoutMs);
    if (session.type() != QDBusMessage::ReplyMessage) {
        *problem = session.errorMessage();
        return false;
    }
    const QDBusObjectPath sessionPath = session.arguments().value(1).value<QDBusObjectPath>();

    // The secret is a struct (session, parameters, value, content type).
    QDBusArgument secret;
    secret.beginStructure();
    // The parameters are empty because "plain" needs none.
    secret << sessionPath << QByteArray() << kLoginPassword << QStringLiteral("text/plain");
    secret.endStructure();
    QDBusMessage unlock =
        secretsCall(kSecretsPath, kMasterInterface, QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(collection)) << QVariant::fromValue(secret);
    const QDBusMessage reply = bus.call(unlock, QDBus::Block, kCallTimeoutMs);

    // The session is closed whether or not unlocking worked. Its reply is ignored; only the unlock
    // reply decides the result.
    QDBusMessage close = QDBusMessage::createMethodCall(kSecrets, sessionPath.path(),
                                                        QStringLiteral("org.freedesktop.Secret.Session"),
                                                        QStringLiteral("Close"));
    bus.call(close, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *problem = reply.errorMessage();
        return false;
    }
    return true;
}

QString PrivateSecretService::lookup(const QString &service, const QString &key) const
{
    // secret-tool reaches the private bus through childEnvironment(). The attributes server, user
    // and type match those that store() writes.
    QProcess tool;
    tool.setProcessEnvironment(childEnvironment());
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key,
                QStringLiteral("type"), QStringLiteral("plaintext")});
    // A tool that hangs, as it does against a frozen keyring, is killed after 5 s and counts as no
    // entry. Otherwise its output is returned as is, and the exit code is not checked.
    if (!tool.waitForFinished(kCallTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool PrivateSecretService::store(const QString &service, const QString &key, const QString &secret) const
{
    QProcess tool;
    tool.setProcessEnvironment(childEnvironment());
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=") + key, QStringLiteral("server"), service,
                QStringLiteral("user"), key, QStringLiteral("type"), QStringLiteral("plaintext")});
    // secret-tool store reads the secret from standard input until the end of input, so the
    // channel is closed before waiting.
    tool.write(secret.toUtf8());
    tool.closeWriteChannel();
    if (!tool.waitForFinished(kCallTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    // Success needs a normal exit with code 0; a crash or a kill counts as failure.
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool PrivateSecretService::setFrozen(bool frozen)
{
    if (m_keyring.state() != QProcess::Running)
        return false;
    // Nothing is sent when the daemon is already in the state asked for. m_frozen follows the last
    // signal sent, not /proc.
    if (frozen == m_frozen)
        return true;
    const pid_t pid = pid_t(m_keyring.processId());
    if (::kill(pid, frozen ? SIGSTOP : SIGCONT) != 0)
        return false;
    // The state is recorded before the wait, so even when the wait times out the destructor still
    // sends SIGCONT.
    m_frozen = frozen;
    return waitForStopped(pid, frozen);
}

// The whole group goes, SIGTERM first and SIGKILL while its leader still
// holds on (never after: the group's number is only ours while it lives);
// QProcess reaps the daemon itself.
void PrivateSecretService::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // The pid is also the group id because startInOwnGroup made the child a group leader, so
    // kill(-group) reaches every member.
    const pid_t group = pid_t(process.processId());
    ::kill(-group, SIGTERM);
    // SIGKILL is sent only when the leader is still there after 15 s; waitForFinished also reaps
    // it.
    if (!process.waitForFinished(kStartTimeoutMs)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(kStartTimeoutMs);
    }
}
