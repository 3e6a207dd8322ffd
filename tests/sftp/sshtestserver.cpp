#include "sshtestserver.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");

// Listening on port 0 lets the system pick a free port, which is released when the probe is
// destroyed on return. If listen fails, serverPort gives 0.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

SshTestServer::SshTestServer()
    : m_port(freePort())
{
}

SshTestServer::~SshTestServer()
{
    stop();
}

QString SshTestServer::user() const
{
    // The name of the account running the tests; empty when getpwuid finds no entry.
    const struct passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString SshTestServer::servedRoot() const
{
    return m_dir.filePath(QStringLiteral("served"));
}

QString SshTestServer::clientKeyFile() const
{
    return m_dir.filePath(QStringLiteral("client_key"));
}

QString SshTestServer::hostKeyPath(const QString &hostKey) const
{
    return m_dir.filePath(QStringLiteral("host_key_") + hostKey);
}

// Succeeds only when the program ends within 30 s with a normal exit and code 0; otherwise its
// stderr goes into m_error. stdout is copied only when output is given.
bool SshTestServer::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool SshTestServer::makeKey(const QString &path)
{
    // An existing key is reused, so the host key stays the same across starts and the fingerprint
    // helpers match the running server.
    if (QFile::exists(path))
        return true;
    // An empty -N gives a key with no passphrase, which the tests can use without a prompt.
    return run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                             QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                                             QStringLiteral("skerrypull-test"), QStringLiteral("-f"), path});
}

bool SshTestServer::prepare()
{
    if (!m_dir.isValid() || !QDir().mkpath(servedRoot())) {
        m_error = QStringLiteral("cannot make the server's folders");
        return false;
    }
    if (!makeKey(clientKeyFile()))
        return false;
    // QFile::copy does not overwrite an existing file, so the old authorized_keys is removed
    // first.
    QFile::remove(m_dir.filePath(QStringLiteral("authorized_keys")));
    return QFile::copy(clientKeyFile() + QStringLiteral(".pub"), m_dir.filePath(QStringLiteral("authorized_keys")));
}

bool SshTestServer::writeConfig(const QString &hostKey)
{
    QFile config(m_dir.filePath(QStringLiteral("sshd_config")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Only public-key login is allowed, using the authorized_keys in the temporary folder.
    // StrictModes is off, so sshd skips its ownership and permission checks on the user's files.
    // DEBUG3 logging makes sshd write the transfer lines that bytesSent reads. m_extraConfig is
    // appended after the fixed lines.
    const QString text = QStringLiteral("Port %1\n"
                                        "ListenAddress 127.0.0.1\n"
                                        "HostKey %2\n"
                                        "PidFile none\n"
                                        "UsePAM no\n"
                                        "StrictModes no\n"
                                        "PermitRootLogin prohibit-password\n"
                                        "PubkeyAuthentication yes\n"
                                        "PasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\n"
                                        "AuthorizedKeysFile %3\n"
                                        "Subsystem sftp internal-sftp\n"
                                        "LogLevel DEBUG3\n")
                                 .arg(m_port)
                                 .arg(hostKeyPath(hostKey), m_dir.filePath(QStringLiteral("authorized_keys")))
                             + m_extraConfig;
    // The write counts as a success only when every byte of the config is written.
    return config.write(text.toUtf8()) == text.toUtf8().size();
}

bool SshTestServer::start(const QString &hostKey)
{
    stop();
    // As root sshd insists on its privilege separation folder.
    if (::getuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd"));
    if (!makeKey(hostKeyPath(hostKey)) || !writeConfig(hostKey))
        return false;
    // The old log is removed so that log() and bytesSent cover only this run of sshd.
    const QString logFile = m_dir.filePath(QStringLiteral("sshd.log"));
    QFile::remove(logFile);
    // -D keeps sshd in the foreground, so m_sshd is the daemon itself; -E sends its log to the
    // file.
    m_sshd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sshd.start(kSshd, {QStringLiteral("-D"), QStringLiteral("-f"), m_dir.filePath(QStringLiteral("sshd_config")),
                         QStringLiteral("-E"), logFile});
    if (!m_sshd.waitForStarted(10000)) {
        m_error = QStringLiteral("sshd did not start: %1").arg(m_sshd.errorString());
        return false;
    }
    return waitUntilListening();
}

bool SshTestServer::waitUntilListening()
{
    // This is at most 100 rounds of a 200 ms connect attempt and a 100 ms pause, about 30 s in
    // all. It stops early with sshd's log if sshd has exited.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (m_sshd.state() != QProcess::Running) {
            m_error = QStringLiteral("sshd ended: %1").arg(QString::fromLocal8Bit(log()));
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("sshd does not listen on port %1").arg(m_port);
    return false;
}

void SshTestServer::stop()
{
    if (m_sshd.state() == QProcess::NotRunning)
        return;
    // SIGTERM comes first; SIGKILL follows only if sshd has not ended within 5 s.
    m_sshd.terminate();
    if (!m_sshd.waitForFinished(5000)) {
        m_sshd.kill();
        m_sshd.waitForFinished(5000);
    }
}

int SshTestServer::dropSessions()
{
    const qint64 pid = m_sshd.processId();
    // On Linux this file lists the direct child pids of sshd's main thread, separated by spaces.
    // Killing those children drops their sessions while the listening daemon stays up. The return
    // value is the number killed, and 0 when the pid is unknown or the file cannot be read.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (pid <= 0 || !children.open(QIODevice::ReadOnly))
        return 0;
    int dropped = 0;
    // simplified strips the trailing newline; an empty file gives one empty element, whose toInt
    // of 0 is skipped.
    for (const QByteArray &child : children.readAll().simplified().split(' ')) {
        const int childPid = child.toInt();
        if (childPid > 0 && ::kill(childPid, SIGKILL) == 0)
            ++dropped;
    }
    return dropped;
}

QByteArray SshTestServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("sshd.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 SshTestServer::bytesSent() const
{
    // "Transferred: sent <n>, received <m> bytes", as each connection ends.
    static const QByteArray marker = "Transferred: sent ";
    qint64 total = 0;
    // "Transferred: sent 3456, received 789 bytes" adds 3456; the total covers every connection
    // logged since this start.
    for (const QByteArray &line : log().split('\n')) {
        const int at = line.indexOf(marker);
        if (at >= 0)
            total += line.mid(at + marker.size()).split(',').value(0).toLongLong();
    }
    return total;
}

QString SshTestServer::hostKeyOpenSsh(const QString &hostKey)
{
    QByteArray output;
    // Returns an empty string if the key cannot be made or ssh-keygen fails.
    if (!makeKey(hostKeyPath(hostKey))
        || !run(QStringLiteral("ssh-keygen"),
                {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                 hostKeyPath(hostKey) + QStringLiteral(".pub")},
                &output))
        return QString();
    // "256 SHA256:<base64> comment (ED25519)"
    return QString::fromLatin1(output.split(' ').value(1));
}

QString SshTestServer::hostKeySha256Hex(const QString &hostKey)
{
    const QString openSsh = hostKeyOpenSsh(hostKey);
    if (!openSsh.startsWith(QLatin1String("SHA256:")))
        return QString();
    // mid(7) skips "SHA256:"; the base64 decodes to the 32-byte digest, which gives 64 hex
    // characters.
    return QString::fromLatin1(QByteArray::fromBase64(openSsh.mid(7).toLatin1()).toHex());
}

QByteArray SshTestServer::knownHostsLine(const QString &hostKey)
{
    QFile publicKey(hostKeyPath(hostKey) + QStringLiteral(".pub"));
    if (!makeKey(hostKeyPath(hostKey)) || !publicKey.open(QIODevice::ReadOnly))
        return QByteArray();
    const QList<QByteArray> fields = publicKey.readAll().trimmed().split(' ');
    // The address is bracketed with the port, as known_hosts lines are for a port other than 22.
    // Only the key type and key are kept; the comment field is dropped.
    return QStringLiteral("[127.0.0.1]:%1 ").arg(m_port).toLatin1() + fields.value(0) + ' ' + fields.value(1) + '\n';
}
