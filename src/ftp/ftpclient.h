#pragma once

#include "remote/hostlookup.h"
#include "model/certificatedetails.h"
#include "model/certificatetrust.h"
#include "remote/interrupteddownload.h"
#include "remote/remoteentry.h"
#include "remote/remotesession.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>

class LeftoverDownloads;
class PartFile;
class QAbstractSocket;
class QHostAddress;
class QSslError;
class QSslSocket;
class QTcpSocket;
class RateLimiter;

// A small blocking FTP/FTPS client for download-only work: one control
// connection, passive data connections, explicit TLS (AUTH TLS) or implicit
// TLS (from the first byte). The control connection goes to whichever of the
// host's addresses answers first (see ConnectionRace). Every call
// blocks the calling thread until the server answers, a wait exceeds
// timeoutMs, the connection drops, or the owner's stop flag is seen before
// a wait. It needs no event loop of its own: it lives on the thread that
// drives it.
class FtpClient : public QObject
{
    Q_OBJECT

public:
    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // Set by the owner before connectAndLogin.
    const std::atomic<bool> *cancelFlag = nullptr; // read only; without one the client never cancels
    std::function<bool()> cancelCheck;             // asked as well, when set; must be cheap and thread-safe
    int timeoutMs = 30000;                         // bound of every single network wait
    bool useTls = false;                           // AUTH TLS after the greeting, protected data
    bool implicitTls = false;                      // with useTls: TLS from the first byte instead of AUTH TLS
    CertificateTrust certificateTrust;             // how the server's certificate is judged
    std::shared_ptr<RateLimiter> rateLimiter;      // shared by every connection of a run; null: no limit
    // Asked before each MDTM of a LIST listing: true, with entry.modified set,
    // when the owner already knows the file's time for certain.
    std::function<bool(const QString &folder, RemoteEntry &entry)> knownModificationTime;
    // Told when a time the server gave is not used because it cannot belong
    // to its file; the owner tells the user once per run.
    std::function<void(const QString &message)> timeDiscarded;
    // Asked once a transfer's data has all arrived: the request the next
    // download() or listDirectory() call will be for, which then goes out
    // before the current transfer's completion reply is read.
    std::function<bool(NextRequest &next)> nextRequest;
    // Leftovers of earlier runs a download may go on with; null: none.
    std::shared_ptr<LeftoverDownloads> leftovers;
    // Looks host names up; empty: the system's resolver. Only tests set it,
    // to stand in for name servers that are slow or give dead addresses.
    HostLookup::Resolver resolver;

    // What the current connection offers; cleared by close().
    bool hasMlsd = false;       // list with MLSD instead of "LIST -a"
    bool hasMdtm = false;       // ask MDTM for the times that LIST does not give
    bool hasRestStream = false; // REST STREAM offered: an interrupted download can be resumed
    bool binaryMode = false;    // TYPE I accepted
    bool dataProtected = false; // PROT P accepted: data connections must use TLS
    bool loginRefused = false;  // the last connectAndLogin failed because the server refused the login
    bool tooManyConnections = false; // ... because the server holds as many sessions as it allows

    // Closes any earlier connection, connects, optionally secures the control
    // channel, logs in and learns the server's features. `host` is a name,
    // an address, or an IPv6 address in brackets ("[::1]").
    bool connectAndLogin(const QString &host, quint16 port, const QString &user, const QString &password);
    // Polite QUIT and release of the control connection; safe to call anytime.
    void close();
    bool isConnected() const;

    // Sends one command and reads its whole reply. True when a complete reply
    // arrived, whatever its code. logText replaces the command in the log
    // (used to hide the password).
    bool sendCommand(const QString &command, int *code = nullptr, QString *replyText = nullptr,
                     const QString &logText = QString());
    // Sends one command without waiting for its reply.
    bool writeCommand(const QString &command, const QString &logText = QString());
    // Reads one complete reply and logs it.
    bool readLoggedReply(int *code = nullptr, QString *replyText = nullptr);
    // Reads one complete, possibly multi-line, reply.
    bool readReply(int *code = nullptr, QString *text = nullptr);
    // TYPE I, sent once per connection.
    bool ensureBinaryMode();

    void setError(const QString &message);
    QString lastError() const { return m_lastError; }

    // The certificate the server presented at the last login, with why the
    // system does not trust it, and how it was judged; null and Untrusted
    // before any TLS handshake.
    CertificateDetails presentedCertificate() const { return m_presented; }
    CertificateVerdict certificateVerdict() const { return m_verdict; }

    // A connected passive data connection, or nullptr: a QSslSocket, not yet
    // encrypted, while data is protected, else a plain QTcpSocket. When the
    // server is known to answer EPSV, transferCommand (if given) goes out
    // right behind it and *transferSent says so: its reply is the caller's
    // to read, also when no data connection came of it.
    std::unique_ptr<QTcpSocket> openDataConnection(const QString &transferCommand = QString(),
                                                   bool *transferSent = nullptr);
    // Once the transfer command has been accepted: secures a protected data
    // connection with TLS and checks its certificate. True at once for a
    // plain one.
    bool dataConnectionSecured(QTcpSocket *dataSocket);
    // Appends everything the data connection delivers until the server ends
    // it; fails once more than maxBytes have come.
    bool readDataToEnd(QTcpSocket *dataSocket, QByteArray &buffer, qint64 maxBytes);
    // Reads the completion reply of a transfer; true when it confirms success.
    bool finishTransfer();
    // Changes into path and lists it; on LIST servers with MDTM the file
    // times are asked with askModificationTimes.
    bool listDirectory(const QString &path, QList<RemoteEntry> &entries);
    // MDTM of an entry of the current directory into time, invalid when the
    // server gives none or one that its listing line contradicts. False when
    // no reply came, or the replies went out of step: the session has ended.
    bool modificationTime(const RemoteEntry &entry, QDateTime &time);
    // MDTM of several entries of the current directory (folder, for the
    // messages), asked in batches whose requests go out together. An entry
    // takes only a time that is surely its own: a batch whose replies are out
    // of step, or hold a time that its entry's listing line contradicts, is
    // asked again one file at a time. False, with the session ended, when
    // even those replies are out of step.
    bool askModificationTimes(const QList<RemoteEntry *> &unknown, const QString &folder = QString());
    // Downloads remotePath into a temporary file of our own beside localPath
    // (see PartFile), verifies the size on disk when expectedSize is 0 or
    // more, gives the file remoteTime when that is valid, then replaces
    // localPath with it. The previous localPath survives every failure.
    // A download cut off by the loss of the session is kept and resumed by
    // the next call for the same file with the same size and time, on this
    // or a new session.
    bool download(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                  const QDateTime &remoteTime);

signals:
    void logMessage(const QString &message);
    // Something the user should hear of although the operation succeeded.
    void warning(const QString &message);
    void transferProgress(qint64 received, qint64 total);

private:
    enum class ReplyWait { Complete, Cancelled, Closed, TimedOut, TooLong };
    // How a bounded wait ended.
    enum class WaitEnd { Ready, Cancelled, TimedOut, Ended };

    ReplyWait receiveReply(int waitMs, bool honourCancel, int *code, QString *text);
    // Calls step(sliceMs) until it reports readiness, for at most waitMs in
    // all, in slices short enough that a stop is seen promptly; ended() says
    // when waiting on is pointless.
    WaitEnd waitInSlices(int waitMs, bool honourCancel, const std::function<bool(int)> &step,
                         const std::function<bool()> &ended) const;
    // Waits for more data or the end of a data connection; false, with the
    // error set (timedOutError after the time-out), on a stop or a time-out.
    bool waitForData(QAbstractSocket *dataSocket, const QString &timedOutError);
    // Bytes of commands that have not left yet.
    qint64 unsentCommandBytes() const;
    // The control connection when it can carry TLS (useTls), else nullptr.
    QSslSocket *controlTls() const;
    bool waitUntilEncrypted(QSslSocket *sslSocket, const QString &failure);
    // The addresses of m_host: itself when it is one, else what the resolver
    // finds, waited for in slices so that a stop ends the wait.
    WaitEnd lookUpHost(QList<QHostAddress> &addresses, QString *reason);
    bool connectControlSocket(quint16 port, QString *reason);
    // Connects target to the first of addresses that answers. The reason of
    // a failure names each address with what went wrong when nameAddresses.
    WaitEnd connectTo(QAbstractSocket *target, const QList<QHostAddress> &addresses, quint16 port,
                      bool nameAddresses, QString *reason);
    bool logIn(const QString &host, quint16 port, const QString &user, const QString &password);
    void createControlSocket();
    bool readGreeting();
    static QString loginRefusal(const QString &user, const QString &reply);
    bool sendCredentials(const QString &user, const QString &password);
    bool learnFeatures();
    void takeFeatures(const QString &featReply);
    // TLS on the control connection: the handshake, then the certificate is
    // judged before anything else is sent.
    bool secureControlConnection();
    bool protectDataConnections();
    void dropControlSocket();
    bool portFromEpsvReply(const QString &text, quint16 &port);
    bool portFromPasvReply(const QString &text, quint16 &port);
    bool commandAccepted(const QString &command, std::initializer_list<int> acceptedCodes,
                         const QString &refusal, QString *replyText = nullptr);
    bool isCancelled() const;
    void releaseControlSocket();
    bool judgePresentedCertificate(const QList<QSslError> &errors);
    bool checkDataCertificate(QSslSocket *dataSocket, const QList<QSslError> &errors);
    void enableTlsSessionReuse();
    bool passivePort(quint16 &port, const QString &transferCommand, bool *transferSent);
    std::unique_ptr<QTcpSocket> connectDataSocket(quint16 port);
    // After a transfer command sent behind EPSV whose data connection could
    // not be opened: reads the server's refusal, or ends the session.
    void settleUnconnectedTransfer(const QString &refusal);
    // CWD into path and a data connection with the listing command sent;
    // see listDirectory.
    std::unique_ptr<QTcpSocket> openFolderListing(const QString &path, bool *listSent);
    void abandonTransfer(std::unique_ptr<QTcpSocket> dataSocket);
    void sendNextRequestAhead();
    // CWD, EPSV and the listing command, written without waiting.
    bool writeFolderListing(const QString &path);
    // MLSD where the server offers it, else LIST.
    QString listingCommand() const;
    QList<RemoteEntry *> timesToAsk(const QString &folder, QList<RemoteEntry> &entries);
    void endTransfersOutOfStep();
    bool replyAccepted(std::initializer_list<int> acceptedCodes, const QString &refusal,
                       QString *replyText = nullptr);
    // How much of what a data connection holds may be read now: at most
    // `most` bytes, and under a bandwidth limit what the limiter grants,
    // which may mean waiting for it. False on a stop while waiting.
    bool readAllowance(qint64 most, qint64 &allowed);
    void drainAbortedTransfer();
    // How the replies to a batch of MDTM requests came.
    enum class TimesAnswer { InStep, OutOfStep, Failed };
    // A command that ends a batch of MDTM requests, and the reply code that
    // tells its reply apart from theirs.
    struct Sentinel
    {
        QString command;
        int code = 0;
    };
    Sentinel nextSentinel();
    TimesAnswer askTimes(const QList<RemoteEntry *> &batch, QList<QDateTime> &times);
    bool readTimeReplies(int count, const Sentinel &sentinel, QList<QDateTime> &times, bool &sentinelSeen);
    bool settleReplies(int owed);
    bool takeTimes(const QList<RemoteEntry *> &batch, const QList<QDateTime> &times, const QString &folder);
    bool replyBytesWaiting();
    void endOutOfStepSession(const QString &reason);
    bool receiveToFile(QTcpSocket *dataSocket, PartFile &file, const QString &remotePath, qint64 expectedSize,
                       qint64 startedAt, qint64 &received);
    bool receiveFile(PartFile &part, const QString &remotePath, qint64 expectedSize);
    bool restartAt(PartFile &part, qint64 offset, const QString &remotePath, qint64 expectedSize);
    bool finishDownload(PartFile &part, const QString &remotePath, qint64 expectedSize, const QDateTime &remoteTime);
    void keepForResume(std::unique_ptr<PartFile> part, const QString &remotePath, const QString &localPath,
                       qint64 expectedSize, const QDateTime &remoteTime);

    // The control connection: a QSslSocket (plain until AUTH TLS succeeds)
    // when TLS is wanted, else a QTcpSocket.
    QTcpSocket *socket = nullptr;
    bool m_epsvRefused = false; // this session goes straight to PASV
    bool m_epsvAnswered = false; // the server has answered EPSV in this session
    int m_repliesUnread = 0; // replies still owed to commands nobody waits for
    QString m_transferAhead; // the first command of a request sent ahead of its call
    bool m_lastSentinelNoop = false; // the last batch of MDTM requests ended with NOOP
    QString m_host;               // as the user gave it, without brackets: the name certificates are checked against
    CertificateDetails m_presented;
    CertificateVerdict m_verdict = CertificateVerdict::Untrusted;
    // A download cut off with the session or stopped, kept for resuming.
    InterruptedDownload m_interrupted;
    QString m_lastError;
};
