#include "ftptestserver.h"

#include "testcertificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Attempts per start(): a port taken between freeLoopbackPort() and the server's bind costs one
// attempt.
constexpr int startAttempts = 3;
// Limit in milliseconds for each wait on the server: the process start, pyftpdlib's port
// announcement and the greeting.
constexpr int startTimeoutMs = 15000;

// A port nobody listens on right now. Another process may take it before the
// server binds it; start() then tries again with a new one.
quint16 freeLoopbackPort()
{
    // Port 0 lets the system pick any free port; 0 is returned if even that fails, and the probe's
    // socket closes when the function returns.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString proftpdRoot()
{
    // Folder set at build time; ProFTPD's binary, modules and bundled libraries are all looked up
    // under it.
    return QStringLiteral(SKERRYPULL_PROFTPD_ROOT);
}

// Runs openssl passwd -6, which gives a SHA-512 crypt hash for the passwd file, and feeds it the
// password on standard input so it never appears on a command line. On failure it sets error and
// returns an empty array, which the caller takes as failure.
QByteArray sha512Crypt(const QString &password, QString &error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    openssl.write(password.toUtf8() + '\n');
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl passwd failed");
        return QByteArray();
    }
    // Trimming drops openssl's trailing newline, leaving the bare hash for one passwd field.
    return openssl.readAllStandardOutput().trimmed();
}

} // namespace

// Stopping here means that a test that never calls stop() still leaves no server processes behind.
FtpTestServer::~FtpTestServer()
{
    stop();
}

QString FtpTestServer::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Vsftpd:
        return QStringLiteral("vsftpd");
    case Kind::Pyftpdlib:
        return QStringLiteral("pyftpdlib");
    case Kind::Proftpd:
        return QStringLiteral("proftpd");
    }
    return QString();
}

// Adds read permission for everyone, and search permission on folders, to the root and everything
// under it, keeping the bits already set. The servers may read files under other user ids, such as
// ProFTPD's nobody and uid 65533. Symlinks are skipped because setting permissions through one
// changes its target, which may lie outside the root.
void FtpTestServer::makeWorldReadable(const QString &path)
{
    const auto open = [](const QString &file, bool searchable) {
        QFile::Permissions permissions =
            QFile::permissions(file) | QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        if (searchable)
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QFile::setPermissions(file, permissions);
    };
    // The iterator never yields the root itself, so it is opened here.
    open(path, true);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        if (!info.isSymLink())
            open(file, info.isDir());
    }
}

// Appends whatever the merged channel holds unread, so each call returns all output so far.
// m_output must be mutable for a const method to grow it.
QString FtpTestServer::output() const
{
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromLocal8Bit(m_output);
}

// Uses pyftpdlib with the default options, serving the given root.
bool FtpTestServer::serveReadOnly(const QString &root)
{
    Options options;
    options.kind = Kind::Pyftpdlib;
    options.rootPath = root;
    return start(options);
}

bool FtpTestServer::start(const Options &options)
{
    // Any running server is stopped first, so one object can be started again and again.
    stop();
    if (options.rootPath.isEmpty() || !QFileInfo(options.rootPath).isDir()) {
        m_error = QStringLiteral("no root folder to serve");
        return false;
    }
    // All option checks come before any file is touched; each sets m_error and returns false.
    if (!options.user.isEmpty() && !supportsUserLogin(options.kind)) {
        m_error = QStringLiteral("%1 here serves anonymous logins only").arg(kindName(options.kind));
        return false;
    }
    if (options.implicitTls && (!options.tls || options.kind != Kind::Vsftpd)) {
        m_error = QStringLiteral("implicit FTPS needs tls and vsftpd here");
        return false;
    }
    if (options.address != QHostAddress(QHostAddress::LocalHost) && options.kind != Kind::Pyftpdlib) {
        m_error = QStringLiteral("only pyftpdlib listens elsewhere than on 127.0.0.1 here");
        return false;
    }
    if (options.tls && !TestCertificate::of(options.certificate).isValid()) {
        m_error = TestCertificate::of(options.certificate).errorString();
        return false;
    }
    // Done once, before the attempts, because the root stays the same across them.
    makeWorldReadable(options.rootPath);

    // Each failed attempt is stopped, which removes its work folder and processes. The next
    // attempt then gets a new folder, and a new port unless options.port fixes one. The error
    // returned is that of the last attempt.
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        if (startOnce(options))
            return true;
        const QString failure = m_error;
        stop();
        m_error = failure;
    }
    return false;
}

bool FtpTestServer::startOnce(const Options &options)
{
    m_output.clear();
    // The random 64-bit hex suffix makes this attempt's banner unique, which lets
    // waitForGreeting() tell this server from any other that answers on the port.
    m_banner = "Skerrypull test server " + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // A new folder each attempt for the configuration, password files and logs; stop() removes it.
    m_workDir = std::make_unique<QTemporaryDir>();
    if (!m_workDir->isValid()) {
        m_error = QStringLiteral("cannot create a work folder");
        return false;
    }
    QString program;
    QStringList arguments;
    bool prepared = false;
    switch (options.kind) {
    case Kind::Vsftpd:
        prepared = writeVsftpdConfig(options, program, arguments);
        break;
    case Kind::Proftpd:
        prepared = writeProftpdConfig(options, program, arguments);
        break;
    case Kind::Pyftpdlib:
        prepared = writePyftpdlibArguments(options, program, arguments);
        break;
    }
    // Each writer has already set m_error when it fails.
    if (!prepared)
        return false;

    m_process = std::make_unique<QProcess>();
    // Merged channels let output() capture the server's error messages along with its normal
    // output.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_workDir->path());
    const pid_t testProcess = getpid();
    // The modifier runs in the child between fork and exec. setsid() makes the child leader of a
    // new session and group whose id is its pid, the group stop() signals. The getppid() check
    // covers a test process that died before prctl() took effect: the child then has another
    // parent and exits at once.
    m_process->setChildProcessModifier([testProcess] {
        // Its own process group, so that stop() reaches every session process
        // the server forks.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != testProcess)
            _exit(1);
    });
    if (options.kind == Kind::Proftpd) {
        // Libraries that came with the unpacked packages, if any.
        QStringList libraryPaths;
        // Folders such as x86_64-linux-gnu under the unpacked /usr/lib are put ahead of any
        // LD_LIBRARY_PATH already set.
        const QDir libraries(proftpdRoot() + QStringLiteral("/usr/lib"));
        for (const QString &folder : libraries.entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs))
            libraryPaths << libraries.filePath(folder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (environment.contains(QStringLiteral("LD_LIBRARY_PATH")))
            libraryPaths << environment.value(QStringLiteral("LD_LIBRARY_PATH"));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPaths.join(QLatin1Char(':')));
        m_process->setProcessEnvironment(environment);
    }
    // A small shell keeps watch: when the test process dies, however it dies,
    // its end of the shell's standard input closes and the shell kills the
    // whole process group. (PR_SET_PDEATHSIG alone is not enough: ProFTPD
    // changes its user id, which clears it.)
    const QString watch = QStringLiteral("exec 3<&0\n"
                                         "\"$@\" 3<&- &\n"
                                         "server=$!\n"
                                         "{ read -r _ <&3; kill -KILL 0; } &\n"
                                         "watcher=$!\n"
                                         "wait \"$server\"\n"
                                         "status=$?\n"
                                         "kill \"$watcher\" 2>/dev/null\n"
                                         "exit \"$status\"\n");
    // With -c, the word "sh" becomes $0 and the program with its arguments becomes "$@".
    // Descriptor 3 duplicates the test's end of standard input and is closed for the server, so
    // only the watcher reads it. The shell waits for the server, kills the watcher and exits with
    // the server's status.
    m_process->start(QStringLiteral("/bin/sh"),
                     QStringList{QStringLiteral("-c"), watch, QStringLiteral("sh"), program} + arguments);
    if (!m_process->waitForStarted(startTimeoutMs)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process->errorString());
        return false;
    }
    // The shell's pid, also its group id after setsid(); processTree() and stop() start from it.
    m_processGroup = m_process->processId();
    // Kept for waitForGreeting() and for startAgain().
    m_options = options;
    // pyftpdlib's port is only known once the script announces it, so the greeting cannot be
    // awaited before.
    if (options.kind == Kind::Pyftpdlib && !waitForPyftpdlibPort())
        return false;
    return waitForGreeting();
}

namespace {

// The parent of every process, read from /proc.
QHash<qint64, qint64> parentsOfAllProcesses()
{
    QHash<qint64, qint64> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process may exit between the listing of /proc and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // Example: for "42 (a) b) S 7 ...", the text after the last ')' and its space is "S 7
        // ...", so field 1 gives the parent pid 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    return parents;
}

} // namespace

// Walks breadth-first from the shell. Each pass over the parent table appends the children of
// tree[i] not yet listed, and the list grows while it is walked, so grandchildren are reached too.
// Returns an empty list when no server was started or it was stopped.
QList<qint64> FtpTestServer::processTree() const
{
    const qint64 root = m_processGroup;
    if (root <= 0)
        return {};
    const QHash<qint64, qint64> parents = parentsOfAllProcesses();
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i) {
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == tree.at(i) && !tree.contains(it.key()))
                tree.append(it.key());
        }
    }
    return tree;
}

// Kills the whole tree without waiting and leaves m_process and the work folder in place, so a
// later stop() or startAgain() still cleans up.
void FtpTestServer::crash() const
{
    for (qint64 pid : processTree())
        ::kill(pid_t(pid), SIGKILL);
}

// Restarts with the last options on the port the server had, so clients can reconnect to the same
// address. After stop() m_port is 0, and a new port is chosen unless the options fixed one.
bool FtpTestServer::startAgain()
{
    Options options = m_options;
    options.port = m_port;
    return start(options);
}

void FtpTestServer::stop()
{
    // Looked up first: once the shell is gone, its descendants no longer
    // lead back to it.
    const QList<qint64> tree = processTree();
    // Zeroed here, so processTree() is empty and crash() does nothing once stop() has run.
    m_processGroup = 0;
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            // The shell is the leader of the group: a polite request first,
            // then nothing of the group may outlive this call.
            const pid_t group = pid_t(m_process->processId());
            ::kill(-group, SIGTERM);
            // Up to 3 s for the group to obey SIGTERM before SIGKILL, then up to 3 s more.
            m_process->waitForFinished(3000);
            ::kill(-group, SIGKILL);
            m_process->waitForFinished(3000);
        }
        // Session processes that made themselves a session of their own
        // (vsftpd's do) are not in the group.
        for (qint64 pid : tree)
            ::kill(pid_t(pid), SIGKILL);
        // Collects the last output before the QProcess goes, so output() still shows it after
        // stop().
        m_output += m_process->readAll();
        m_process.reset();
    }
    // Removes the configuration, password and log files with the folder.
    m_workDir.reset();
    m_port = 0;
}

// Dereferences m_workDir unchecked, so it may only be called while a work folder exists.
QString FtpTestServer::transferLogPath() const
{
    return m_workDir->filePath(QStringLiteral("transfers.log"));
}

namespace {

// The file and the bytes of one line of a transfer log; bytes -1 when the
// line tells of no transfer. xferlog: "<date of 5 fields> <seconds> <host>
// <bytes> <file> ..."; pyftpdlib: "... RETR <file> completed=<0|1> bytes=<n> ...".
QPair<QString, qint64> transferOf(const QString &line)
{
    // Example: "... RETR /srv/a.bin completed=1 bytes=1024 ..." gives ("/srv/a.bin", 1024). The
    // greedy capture and the required trailing space tie the match to the last bytes= field.
    static const QRegularExpression pyftpdlib(QStringLiteral("RETR (.+) completed=[01] bytes=([0-9]+) "));
    const QRegularExpressionMatch match = pyftpdlib.match(line);
    if (match.hasMatch())
        return {match.captured(1), match.captured(2).toLongLong()};
    // xferlog fields: date 0-4, seconds 5, host 6, bytes 7, file 8, then direction 11, which must
    // be "o" for a file sent. A line with fewer than 12 fields, a bytes field that is not a
    // number, or another direction gives -1.
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool isNumber = false;
    const qint64 bytes = fields.value(7).toLongLong(&isNumber);
    if (fields.size() < 12 || !isNumber || fields.value(11) != QLatin1String("o"))
        return {QString(), -1};
    return {fields.value(8), bytes};
}

} // namespace

// One count per transfer logged for a file whose path ends in "/" plus fileName, in log order.
// Files of that name in any folder match. The list is empty when there is no work folder or no
// log.
QList<qint64> FtpTestServer::bytesSent(const QString &fileName) const
{
    QList<qint64> sent;
    if (!m_workDir)
        return sent;
    QFile log(transferLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return sent;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QPair<QString, qint64> transfer = transferOf(QString::fromUtf8(line));
        if (transfer.second >= 0 && transfer.first.endsWith(QLatin1Char('/') + fileName))
            sent.append(transfer.second);
    }
    return sent;
}

// Fails on a short write as well as on a failed open. ownerOnly then restricts the file to the
// owner's read and write.
bool FtpTestServer::writeFile(const QString &name, const QByteArray &content, bool ownerOnly)
{
    QFile file(m_workDir->filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.close();
    if (ownerOnly)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool FtpTestServer::writeVsftpdConfig(const Options &options, QString &program, QStringList &arguments)
{
    // The fixed port if one was given, else one probed free.
    m_port = options.port != 0 ? options.port : freeLoopbackPort();
    // vsftpd's secure_chroot_dir must name an empty folder, so one is made inside the work folder.
    const QString emptyDir = m_workDir->filePath(QStringLiteral("empty"));
    QDir().mkpath(emptyDir);
    // background=NO keeps vsftpd in the foreground, so the shell's wait follows it.
    // use_localtime=NO keeps its times in UTC, and the banner is the one waitForGreeting() looks
    // for.
    QByteArray config = "listen=YES\n"
                        "listen_ipv6=NO\n"
                        "background=NO\n"
                        "listen_address=127.0.0.1\n"
                        "listen_port="
                        + QByteArray::number(m_port)
                        + "\n"
                          "anonymous_enable=YES\n"
                          "no_anon_password=NO\n"
                          "local_enable=NO\n"
                          "write_enable=NO\n"
                          "anon_root="
                        + QFile::encodeName(options.rootPath)
                        + "\n"
                          "secure_chroot_dir="
                        + QFile::encodeName(emptyDir)
                        + "\n"
                          "pasv_enable=YES\n"
                          "pasv_address=127.0.0.1\n"
                          "seccomp_sandbox=NO\n"
                          "dirmessage_enable=NO\n"
                          "use_localtime=NO\n"
                          "max_per_ip="
                        + QByteArray::number(options.sessionsPerAddress)
                        + "\n"
                          "ftpd_banner="
                        + m_banner + "\n";
    // Standard xferlog format is the layout transferOf() parses.
    if (options.transferLog)
        config += "xferlog_enable=YES\nxferlog_std_format=YES\nxferlog_file=" + QFile::encodeName(transferLogPath())
                  + "\n";
    else
        config += "xferlog_enable=NO\n";
    // TLS is offered to anonymous users but not forced on control or data connections.
    if (options.tls) {
        const TestCertificate &certificate = TestCertificate::of(options.certificate);
        config += "ssl_enable=YES\n"
                  "allow_anon_ssl=YES\n"
                  "force_anon_logins_ssl=NO\n"
                  "force_anon_data_ssl=NO\n"
                  "ssl_ciphers=HIGH\n"
                  "rsa_cert_file="
                  + QFile::encodeName(certificate.certificatePath())
                  + "\n"
                    "rsa_private_key_file="
                  + QFile::encodeName(certificate.keyPath()) + "\n";
        if (options.implicitTls)
            config += "implicit_ssl=YES\n";
    }
    // The configuration is written owner-only before vsftpd is given its path as its only
    // argument.
    if (!writeFile(QStringLiteral("vsftpd.conf"), config, true))
        return false;
    program = QStringLiteral("/usr/sbin/vsftpd");
    arguments = {m_workDir->filePath(QStringLiteral("vsftpd.conf"))};
    return true;
}

bool FtpTestServer::writeProftpdConfig(const Options &options, QString &program, QStringList &arguments)
{
    program = proftpdRoot() + QStringLiteral("/usr/sbin/proftpd");
    if (!QFileInfo(program).isExecutable()) {
        m_error = QStringLiteral("%1 is missing: scripts/setup unpacks ProFTPD there").arg(program);
        return false;
    }
    // The program is checked first, so a missing ProFTPD fails without choosing a port.
    m_port = options.port != 0 ? options.port : freeLoopbackPort();
    const QByteArray root = QFile::encodeName(options.rootPath);
    const QByteArray work = QFile::encodeName(m_workDir->path());

    // Virtual users in a passwd-format file of our own. The anonymous account
    // needs a different uid from the named user: ProFTPD tells them apart by it.
    QByteArray passwd = "skerryanon:*:65533:65534::" + root + ":/bin/false\n";
    // A named user gets uid 65532, unlike the anonymous 65533, and the same home, the served root.
    if (!options.user.isEmpty()) {
        const QByteArray hash = sha512Crypt(options.password, m_error);
        if (hash.isEmpty())
            return false;
        passwd += options.user.toUtf8() + ':' + hash + ":65532:65534::" + root + ":/bin/false\n";
    }
    // The group file's gid 65534 is the one both passwd entries carry.
    if (!writeFile(QStringLiteral("passwd"), passwd, true)
        || !writeFile(QStringLiteral("group"), "skerrygroup:x:65534:\n", true))
        return false;

    // DefaultRoot ~ confines each login to its home, the served root. TimesGMT keeps times in UTC.
    // The <Limit WRITE> blocks refuse writes both outside and inside the anonymous section.
    // MaxClientsPerHost is written only for a positive limit.
    QByteArray config = "ServerType standalone\n"
                        "ServerName \"skerrypull test\"\n"
                        "DefaultAddress 127.0.0.1\n"
                        "SocketBindTight on\n"
                        "UseIPv6 off\n"
                        "Port "
                        + QByteArray::number(m_port)
                        + "\n"
                          "User nobody\n"
                          "Group nogroup\n"
                          "PidFile "
                        + work
                        + "/proftpd.pid\n"
                          "ScoreboardFile "
                        + work
                        + "/proftpd.scoreboard\n"
                          "DelayTable none\n"
                          "WtmpLog off\n"
                          "UseReverseDNS off\n"
                          "ServerIdent on \""
                        + m_banner
                        + "\"\n"
                          "ModulePath "
                        + QFile::encodeName(proftpdRoot())
                        + "/usr/lib/proftpd\n"
                          "AuthOrder mod_auth_file.c\n"
                          "AuthUserFile "
                        + work
                        + "/passwd\n"
                          "AuthGroupFile "
                        + work
                        + "/group\n"
                          "RequireValidShell off\n"
                          "DefaultRoot ~\n"
                          "TimesGMT on\n"
                          "MaxInstances 30\n"
                        + (options.sessionsPerAddress > 0
                               ? "MaxClientsPerHost " + QByteArray::number(options.sessionsPerAddress) + "\n"
                               : QByteArray())
                        + "<IfModule mod_delay.c>\n  DelayEngine off\n</IfModule>\n"
                          "<Limit WRITE>\n  DenyAll\n</Limit>\n"
                          "<Anonymous "
                        + root
                        + ">\n"
                          "  User skerryanon\n"
                          "  Group skerrygroup\n"
                          "  UserAlias anonymous skerryanon\n"
                          "  RequireValidShell off\n"
                          "  <Limit WRITE>\n    DenyAll\n  </Limit>\n"
                          "</Anonymous>\n";
    if (options.transferLog)
        config += "TransferLog " + QFile::encodeName(transferLogPath()) + "\n";
    // mod_tls is loaded from ModulePath, and tls12Only narrows the protocols to TLS 1.2.
    if (options.tls) {
        const TestCertificate &certificate = TestCertificate::of(options.certificate);
        config += "LoadModule mod_tls.c\n"
                  "<IfModule mod_tls.c>\n"
                  "  TLSEngine on\n"
                  "  TLSLog "
                  + work
                  + "/tls.log\n"
                    "  TLSProtocol "
                  + QByteArray(options.tls12Only ? "TLSv1.2" : "TLSv1.2 TLSv1.3")
                  + "\n"
                    "  TLSRSACertificateFile "
                  + QFile::encodeName(certificate.certificatePath())
                  + "\n"
                    "  TLSRSACertificateKeyFile "
                  + QFile::encodeName(certificate.keyPath())
                  + "\n"
                    "  TLSRequired off\n"
                    "  TLSVerifyClient off\n"
                    "</IfModule>\n";
    }
    if (!writeFile(QStringLiteral("proftpd.conf"), config, true))
        return false;
    // -n keeps ProFTPD in the foreground, so the shell's wait follows it.
    arguments = {QStringLiteral("-n"), QStringLiteral("-c"),
                 m_workDir->filePath(QStringLiteral("proftpd.conf"))};
    return true;
}

bool FtpTestServer::writePyftpdlibArguments(const Options &options, QString &program, QStringList &arguments)
{
    // Debian's interpreter: the one first on PATH may not see Debian's modules.
    program = QStringLiteral("/usr/bin/python3");
    // The banner is hex added to ASCII text, so Latin-1 conversion keeps it unchanged.
    arguments = {QStringLiteral(SKERRYPULL_PYFTPDLIB_SCRIPT), QStringLiteral("--root"), options.rootPath,
                 QStringLiteral("--banner"), QString::fromLatin1(m_banner),
                 QStringLiteral("--address"), options.address.toString()};
    // Without a port the script picks one and announces it, as read by waitForPyftpdlibPort().
    if (options.port != 0)
        arguments << QStringLiteral("--port") << QString::number(options.port);
    if (options.sessionsPerAddress > 0)
        arguments << QStringLiteral("--sessions-per-address") << QString::number(options.sessionsPerAddress);
    if (options.transferLog)
        arguments << QStringLiteral("--transfer-log") << transferLogPath();
    if (!options.user.isEmpty()) {
        // Through a file, not the command line, which every process can read.
        if (!writeFile(QStringLiteral("password"), options.password.toUtf8(), true))
            return false;
        arguments << QStringLiteral("--user") << options.user << QStringLiteral("--password-file")
                  << m_workDir->filePath(QStringLiteral("password"));
    }
    if (options.tls) {
        const TestCertificate &certificate = TestCertificate::of(options.certificate);
        arguments << QStringLiteral("--certificate") << certificate.certificatePath()
                  << QStringLiteral("--key") << certificate.keyPath();
    }
    return true;
}

// Every line read is kept in m_output, so output() still shows the script's early messages. For
// "PORT 2121" m_port becomes 2121; a number that does not parse gives 0 and failure.
bool FtpTestServer::waitForPyftpdlibPort()
{
    // The script binds port 0 and announces what it got: no race for a port.
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine();
            m_output += line;
            if (line.startsWith("PORT ")) {
                m_port = quint16(line.mid(5).trimmed().toUInt());
                return m_port != 0;
            }
        }
        // Checked after the reads, so a port announced just before the script exited is not lost.
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("pyftpdlib exited: %1").arg(output());
            return false;
        }
        // Waits up to 100 ms for more output before the next round.
        m_process->waitForReadyRead(100);
    }
    m_error = QStringLiteral("pyftpdlib announced no port: %1").arg(output());
    return false;
}

// Reads until the server closes the probe after QUIT or 1 s passes in silence. Then it polls the
// process tree every 5 ms, for at most 2 s, while it counts more than one process.
void FtpTestServer::waitForSessionsToEnd(QTcpSocket &probe) const
{
    // A server that limits the sessions of an address still counts the
    // probe's until the process that served it is gone.
    while (probe.state() == QAbstractSocket::ConnectedState && probe.waitForReadyRead(1000))
        probe.readAll();
    const QDeadlineTimer deadline(2000);
    while (processTree().size() > 1 && !deadline.hasExpired())
        QThread::msleep(5);
}

bool FtpTestServer::waitForGreeting()
{
    // Each round uses a new probe, until the deadline or the server's exit.
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("the server exited: %1").arg(output());
            return false;
        }
        // Implicit FTPS greets inside TLS; the probe trusts whatever
        // certificate it meets, as it only looks for our banner.
        QSslSocket probe;
        probe.setPeerVerifyMode(QSslSocket::VerifyNone);
        // m_options and m_port were set by startOnce() before this call.
        if (m_options.implicitTls)
            probe.connectToHostEncrypted(m_options.address.toString(), m_port);
        else
            probe.connectToHost(m_options.address, m_port);
        if (m_options.implicitTls ? probe.waitForEncrypted(2000) : probe.waitForConnected(1000)) {
            // The empty body waits for a whole line, giving up after 2 s without data.
            while (!probe.canReadLine() && probe.waitForReadyRead(2000)) {
            }
            // Our own banner: another server that took the port first would
            // greet as well.
            const QByteArray greeting = probe.readLine();
            // 220 is FTP's ready reply; the banner must follow it on the same line.
            if (greeting.startsWith("220") && greeting.contains(m_banner)) {
                probe.write("QUIT\r\n");
                probe.waitForBytesWritten(1000);
                // Only a server with a session limit needs the probe's session gone before tests
                // connect.
                if (m_options.sessionsPerAddress > 0)
                    waitForSessionsToEnd(probe);
                return true;
            }
        }
        // Pauses up to 100 ms between attempts and notices a server that exits meanwhile.
        m_process->waitForFinished(100);
    }
    // The port and all the output so far go into the error, to show why no greeting came.
    m_error = QStringLiteral("the server did not greet on port %1: %2").arg(m_port).arg(output());
    return false;
}
