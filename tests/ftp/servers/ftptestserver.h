#pragma once

#include "testcertificate.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

// One real FTP server from Debian (vsftpd, pyftpdlib or ProFTPD) serving a
// folder read-only on 127.0.0.1 (pyftpdlib also on ::1) and a free port, for the lifetime of the
// object. Anonymous login ("anonymous" with any password) always works;
// pyftpdlib and ProFTPD also accept one user with a password (virtual users,
// no system account). With TLS the server offers explicit FTPS (AUTH TLS)
// with the shared test certificate and its own default for TLS session
// reuse on data connections (vsftpd and ProFTPD require it); vsftpd can
// offer implicit FTPS instead.
//
// The server and every process it forks are stopped when the object is
// destroyed, and die with the test process if that ends first.
class FtpTestServer
{
public:
    enum class Kind { Vsftpd, Pyftpdlib, Proftpd };

    struct Options
    {
        Kind kind = Kind::Pyftpdlib;
        QString rootPath; // the folder served as "/"
        bool tls = false;
        bool implicitTls = false; // with tls, vsftpd only: TLS from the first byte (implicit FTPS)
        // Where the server listens: 127.0.0.1, or ::1 (pyftpdlib only).
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        QString user; // empty: anonymous only
        QString password;
        bool tls12Only = false; // ProFTPD only: offer TLS 1.2 but not 1.3
        quint16 port = 0;       // 0: any free port
        TestCertificate::Kind certificate = TestCertificate::Kind::SelfSigned; // with TLS
        int sessionsPerAddress = 0; // sessions the server allows one client address at once; 0: any number
        bool transferLog = false;   // log every file sent, with the bytes sent (see bytesSent())
    };

    FtpTestServer() = default;
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    // Starts the server and waits until it greets; false with errorString()
    // when it cannot run. Makes rootPath readable for the servers'
    // unprivileged accounts.
    bool start(const Options &options);
    // Serves `root` read-only and anonymously on pyftpdlib: what most window
    // tests need.
    bool serveReadOnly(const QString &root);
    void stop();
    // Kills the server and every session process it forked at once, as a
    // crash would (vsftpd makes each session a process group of its own, so
    // the whole tree is looked up). Safe to call from any thread.
    void crash() const;
    // After a crash: the same server again, on the same port.
    bool startAgain();

    // The address it listens on, as an address ("127.0.0.1", "::1").
    QString host() const { return m_options.address.toString(); }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // What the server printed so far, for failure messages.
    QString output() const;
    // With Options::transferLog: the bytes each transfer of a file named
    // fileName sent, in the order the server logged them (vsftpd and ProFTPD
    // in their xferlog, pyftpdlib in its own log), a transfer that ended
    // early included.
    QList<qint64> bytesSent(const QString &fileName) const;

    static QString kindName(Kind kind);
    static bool supportsUserLogin(Kind kind) { return kind != Kind::Vsftpd; }
    // Gives everyone read access to the tree (and search access to folders),
    // as the anonymous accounts of the servers need it.
    static void makeWorldReadable(const QString &path);

private:
    bool startOnce(const Options &options);
    bool writeVsftpdConfig(const Options &options, QString &program, QStringList &arguments);
    bool writeProftpdConfig(const Options &options, QString &program, QStringList &arguments);
    bool writePyftpdlibArguments(const Options &options, QString &program, QStringList &arguments);
    bool waitForPyftpdlibPort();
    bool waitForGreeting();
    void waitForSessionsToEnd(QTcpSocket &probe) const;
    // The shell that started the server and every process below it.
    QList<qint64> processTree() const;
    bool writeFile(const QString &name, const QByteArray &content, bool ownerOnly = false);
    QString transferLogPath() const;

    std::unique_ptr<QTemporaryDir> m_workDir;
    std::unique_ptr<QProcess> m_process;
    std::atomic<qint64> m_processGroup{0};
    Options m_options;
    quint16 m_port = 0;
    QByteArray m_banner; // tells our server's greeting from any other's
    QString m_error;
    mutable QByteArray m_output;
};
