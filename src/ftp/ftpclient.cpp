#include "ftp/ftpclient.h"

#include "remote/connectionrace.h"
#include "ftp/listingparser.h"
#include "remote/partfile.h"
#include "remote/ratelimiter.h"
#include "ftp/tlscertificate.h"

#include <QDir>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QSslEllipticCurve>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include <unistd.h>

namespace {

// A reply that grows past this without ending is not an FTP reply; reading
// on would only fill memory.
constexpr qint64 maxReplyBytes = 1024 * 1024;
constexpr qint64 readChunkBytes = 65536;
constexpr qint64 dataReadBufferBytes = 1024 * 1024;
// A folder's listing is held whole while it is mirrored; a server that only
// has to keep talking must not be able to fill memory with one. Both bounds
// leave room for far larger folders than mirrors usually hold.
constexpr qint64 maxListingBytes = 64 * 1024 * 1024;
constexpr int maxListingEntries = 200000;
// MDTM requests sent together before their replies are read: a folder of a
// LIST server costs one round trip per batch instead of one per file, while
// what waits unread in either direction stays small.
constexpr int mdtmBatch = 32;
// After a transfer failed part-way the server still owes its completion or
// abort reply; it is waited for this long at most.
constexpr int abortedReplyWaitMs = 5000;
// Every wait is cut into slices of at most this length, so that a stop is
// seen within it in every state of a session.
constexpr int stopPollMs = 100;
// A polite QUIT at the end of a session is not waited for longer than this.
constexpr int quitWaitMs = 2000;

const QRegularExpression &replyLinePattern()
{
    // A bare code ("226" with its trailing space lost to trimming) ends a
    // reply like "226 ": some servers send one.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{3})([ -]|$)"));
    return pattern;
}

// The server ends the data by closing the connection. Over TLS that can be a
// close_notify alone, which Qt 6.4 reports only as RemoteHostClosedError on a
// socket that still says it is connected (see dataConnectionSecured).
// TLS errors are collected during a handshake instead of ending it: the
// certificate is judged once the handshake is done, before anything secret
// is sent. The list lives as long as the socket's connection to it.
std::shared_ptr<QList<QSslError>> collectTlsErrors(QSslSocket *sslSocket)
{
    auto errors = std::make_shared<QList<QSslError>>();
    QObject::connect(sslSocket, &QSslSocket::sslErrors, sslSocket,
                     [sslSocket, errors](const QList<QSslError> &found) {
                         errors->append(found);
                         sslSocket->ignoreSslErrors();
                     });
    return errors;
}

bool dataConnectionEnded(const QAbstractSocket *dataSocket)
{
    return dataSocket->state() == QAbstractSocket::UnconnectedState
           || dataSocket->error() == QAbstractSocket::RemoteHostClosedError;
}

// The groups offered for the TLS key exchange, the first with a key share in
// the hello. OpenSSL would lead with X25519, which vsftpd does not take (it
// allows P-256 alone): it would answer with a HelloRetryRequest, one more
// round trip on the control connection and on every protected data
// connection. Servers that prefer X25519 accept P-256 as well, and still may
// choose any of the others.
QList<QSslEllipticCurve> keyExchangeGroups()
{
    QList<QSslEllipticCurve> groups;
    for (const char *name : {"prime256v1", "X25519", "secp384r1", "X448", "secp521r1"}) {
        const QSslEllipticCurve group = QSslEllipticCurve::fromShortName(QString::fromLatin1(name));
        if (group.isValid())
            groups.append(group);
    }
    return groups;
}

// A line break (or a NUL, which some servers also end a line at) would end
// the command early and start another one.
bool breaksCommandLine(const QString &command)
{
    return command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n'))
           || command.contains(QChar(0));
}

// RFC 3659: a server that offers MLST also offers MLSD, and several list
// only "MLST <facts>" in their FEAT reply.
bool advertisesMlst(const QString &upperFeatures)
{
    const QStringList lines = upperFeatures.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString feature = line.trimmed();
        if (feature == QLatin1String("MLST") || feature.startsWith(QLatin1String("MLST ")))
            return true;
    }
    return false;
}

// Whether a refused greeting or login says the server is full, rather than
// that it is going away or that the user name or password is wrong: a 421 or
// 530 in the words servers use for it ("Too many users", "There are too many
// connections from your internet address", "the maximum number of clients
// ... already connected").
bool saysTooManyConnections(int code, const QString &text)
{
    static const QRegularExpression full(QStringLiteral("too many|maximum|limit|already connected"),
                                         QRegularExpression::CaseInsensitiveOption);
    return (code == 421 || code == 530) && full.match(text).hasMatch();
}

// A request sent ahead is recognised by its first command when its call
// comes: both are written by these.
QString changeFolderCommand(const QString &path)
{
    return QStringLiteral("CWD %1").arg(path);
}

QString retrieveCommand(const QString &path)
{
    return QStringLiteral("RETR %1").arg(path);
}

} // namespace

FtpClient::FtpClient(QObject *parent)
    : QObject(parent)
{
}

FtpClient::~FtpClient()
{
    releaseControlSocket();
}

bool FtpClient::isConnected() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

bool FtpClient::isCancelled() const
{
    return (cancelFlag && cancelFlag->load()) || (cancelCheck && cancelCheck());
}

void FtpClient::setError(const QString &message)
{
    m_lastError = message;
    emit logMessage(tr("ERROR: %1").arg(message));
}

FtpClient::ReplyWait FtpClient::receiveReply(int waitMs, bool honourCancel, int *code, QString *text)
{
    QString accumulated;
    QString firstCode;
    for (;;) {
        while (!socket->canReadLine()) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return ReplyWait::Closed;
            if (socket->bytesAvailable() > maxReplyBytes)
                return ReplyWait::TooLong;
            const WaitEnd end = waitInSlices(
                waitMs, honourCancel, [this](int sliceMs) { return socket->waitForReadyRead(sliceMs); },
                [this] { return socket->state() != QAbstractSocket::ConnectedState; });
            if (end == WaitEnd::Ready || socket->canReadLine())
                continue;
            switch (end) {
            case WaitEnd::Cancelled:
                return ReplyWait::Cancelled;
            case WaitEnd::TimedOut:
                return ReplyWait::TimedOut;
            default:
                return ReplyWait::Closed;
            }
        }
        while (socket->canReadLine()) {
            const QString line = QString::fromUtf8(socket->readLine()).trimmed();
            accumulated += line + QLatin1Char('\n');
            if (accumulated.size() > maxReplyBytes)
                return ReplyWait::TooLong;

            const QRegularExpressionMatch match = replyLinePattern().match(line);
            if (!match.hasMatch())
                continue;
            const QString lineCode = match.captured(1);
            const bool finalForm = match.captured(2) != QLatin1String("-");
            if (finalForm && (firstCode.isEmpty() || lineCode == firstCode)) {
                if (code)
                    *code = lineCode.toInt();
                if (text)
                    *text = accumulated.trimmed();
                return ReplyWait::Complete;
            }
            if (firstCode.isEmpty() && !finalForm)
                firstCode = lineCode;
        }
    }
}

FtpClient::WaitEnd FtpClient::waitInSlices(int waitMs, bool honourCancel, const std::function<bool(int)> &step,
                                           const std::function<bool()> &ended) const
{
    const QDeadlineTimer deadline(qMax(waitMs, 1));
    for (;;) {
        if (honourCancel && isCancelled())
            return WaitEnd::Cancelled;
        const int sliceMs = int(qBound(qint64(1), deadline.remainingTime(), qint64(stopPollMs)));
        if (step(sliceMs))
            return WaitEnd::Ready;
        if (ended())
            return WaitEnd::Ended;
        if (deadline.hasExpired())
            return WaitEnd::TimedOut;
    }
}

bool FtpClient::readReply(int *code, QString *text)
{
    if (!socket) {
        setError(tr("Not connected"));
        return false;
    }
    // Replies to commands whose answer nobody waited for come first.
    while (m_repliesUnread > 0) {
        --m_repliesUnread;
        QString unread;
        if (!readReply(nullptr, &unread))
            return false;
        emit logMessage(QStringLiteral("< %1").arg(unread));
    }
    switch (receiveReply(timeoutMs, true, code, text)) {
    case ReplyWait::Complete:
        return true;
    case ReplyWait::Cancelled:
        setError(tr("Cancelled"));
        return false;
    case ReplyWait::Closed:
        setError(tr("Control connection closed by the server"));
        return false;
    case ReplyWait::TimedOut:
        // A reply that comes late would be read as the answer to the next
        // command: the session cannot go on.
        // A server that stopped taking in our command is not one that is
        // slow to answer it.
        setError(unsentCommandBytes() > 0 ? tr("Timed out sending a command")
                                          : tr("Timed out waiting for a server reply"));
        socket->abort();
        return false;
    case ReplyWait::TooLong:
        // What follows cannot be told apart from the rest of this reply.
        socket->abort();
        setError(tr("The server's reply is longer than %1 bytes").arg(maxReplyBytes));
        return false;
    }
    return false;
}

bool FtpClient::writeCommand(const QString &command, const QString &logText)
{
    if (!isConnected()) {
        setError(tr("Not connected"));
        return false;
    }
    // A name from a listing could otherwise smuggle a second command to the
    // server. The command itself is not shown: it may hold the password.
    if (breaksCommandLine(command)) {
        setError(tr("Refusing to send a command that contains a line break"));
        return false;
    }
    emit logMessage(QStringLiteral("> %1").arg(logText.isEmpty() ? command : logText));

    // Not waited for here: the wait for the reply sends whatever the socket
    // could not send at once (Qt's waitForReadyRead writes pending data, and
    // QSslSocket's encrypts it first), and its time-out and stop cover a
    // command that cannot leave as well.
    socket->write(command.toUtf8() + "\r\n");
    return true;
}

bool FtpClient::sendCommand(const QString &command, int *code, QString *replyText, const QString &logText)
{
    return writeCommand(command, logText) && readLoggedReply(code, replyText);
}

bool FtpClient::readLoggedReply(int *code, QString *replyText)
{
    int replyCode = 0;
    QString text;
    if (!readReply(&replyCode, &text))
        return false;
    emit logMessage(QStringLiteral("< %1").arg(text));
    if (code)
        *code = replyCode;
    if (replyText)
        *replyText = text;
    return true;
}

qint64 FtpClient::unsentCommandBytes() const
{
    // Once encrypted, a QSslSocket counts only the plain text it has not yet
    // encrypted as bytesToWrite.
    const QSslSocket *tls = controlTls();
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

QSslSocket *FtpClient::controlTls() const
{
    return qobject_cast<QSslSocket *>(socket);
}

void FtpClient::enableTlsSessionReuse()
{
    // Data connections resume this session: vsftpd and ProFTPD insist on it,
    // and it proves that a data connection comes from the logged-in client.
    QSslSocket *tls = controlTls();
    QSslConfiguration configuration = tls->sslConfiguration();
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    tls->setSslConfiguration(configuration);
}

// A refusal text describes an answer the server gave. When no answer came at
// all, the reason (a stop, a time-out, a lost connection) stays the error:
// "Server refused ..." would send the user looking in the wrong place.
bool FtpClient::commandAccepted(const QString &command, std::initializer_list<int> acceptedCodes,
                                const QString &refusal, QString *replyText)
{
    return writeCommand(command) && replyAccepted(acceptedCodes, refusal, replyText);
}

bool FtpClient::replyAccepted(std::initializer_list<int> acceptedCodes, const QString &refusal, QString *replyText)
{
    int code = 0;
    if (!readLoggedReply(&code, replyText))
        return false;
    if (std::find(acceptedCodes.begin(), acceptedCodes.end(), code) != acceptedCodes.end())
        return true;
    setError(refusal);
    return false;
}

bool FtpClient::connectAndLogin(const QString &host, quint16 port, const QString &user,
                                const QString &password)
{
    close();
    if (logIn(host, port, user, password))
        return true;
    // A session that failed part-way must not pass for a logged-in one.
    dropControlSocket();
    return false;
}

bool FtpClient::logIn(const QString &host, quint16 port, const QString &user, const QString &password)
{
    m_host = HostLookup::bareHost(host);
    loginRefused = false;
    tooManyConnections = false;
    m_presented = CertificateDetails();
    m_verdict = CertificateVerdict::Untrusted;
    createControlSocket();

    emit logMessage(tr("Connecting to %1:%2 ...").arg(host).arg(port));
    QString reason;
    if (!connectControlSocket(port, &reason)) {
        setError(tr("Cannot connect to %1:%2 (%3)").arg(host).arg(port).arg(reason));
        return false;
    }
    // Implicit FTPS: even the greeting comes encrypted.
    if (useTls && implicitTls && !secureControlConnection())
        return false;
    if (!readGreeting())
        return false;
    if (useTls && !implicitTls
        && !(commandAccepted(QStringLiteral("AUTH TLS"), {234}, tr("Server refused AUTH TLS"))
             && secureControlConnection()))
        return false;
    if (!sendCredentials(user, password))
        return false;
    if (useTls && !protectDataConnections())
        return false;

    // A server that went away while answering is not fine.
    learnFeatures();
    return isConnected();
}

void FtpClient::createControlSocket()
{
    // A QSslSocket only where TLS may come: a plain one costs noticeably more
    // to make and to drive.
    if (useTls) {
        auto *tls = new QSslSocket(this);
        QSslConfiguration configuration = tls->sslConfiguration();
        configuration.setEllipticCurves(keyExchangeGroups());
        tls->setSslConfiguration(configuration);
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
    }
}

bool FtpClient::readGreeting()
{
    int code = 0;
    QString text;
    if (!readReply(&code, &text))
        return false;
    emit logMessage(QStringLiteral("< %1").arg(text));
    if (code != 220) {
        tooManyConnections = saysTooManyConnections(code, text);
        setError(tr("Unexpected greeting: %1").arg(text));
        return false;
    }
    return true;
}

bool FtpClient::sendCredentials(const QString &user, const QString &password)
{
    // PASS goes out right behind USER: the server reads it once it has
    // answered USER, and the login costs one round trip instead of two.
    if (!writeCommand(QStringLiteral("USER %1").arg(user))
        || !writeCommand(QStringLiteral("PASS %1").arg(password), QStringLiteral("PASS ********")))
        return false;
    int code = 0;
    QString text;
    if (!readLoggedReply(&code, &text))
        return false;
    if (code == 331) {
        if (!readLoggedReply(&code, &text))
            return false;
    } else if (code == 230) {
        // Logged in by USER alone: the reply to the PASS nobody asked for is
        // read here, so that it answers nothing else. After a refusal of
        // USER the session ends anyway.
        int unwanted = 0;
        if (!readLoggedReply(&unwanted))
            return false;
    }
    if (code != 230) {
        // A full server refuses this one connection, not the account: a
        // later login (a reconnect, once our old connection is gone) may
        // well get in.
        tooManyConnections = saysTooManyConnections(code, text);
        loginRefused = !tooManyConnections;
        setError(tooManyConnections ? tr("The server allows no more connections: %1").arg(text)
                                    : loginRefusal(user, text));
        return false;
    }
    return true;
}

// The server's own words say why (a wrong password, a locked account); a
// public server refuses an empty user name where it takes "anonymous".
QString FtpClient::loginRefusal(const QString &user, const QString &reply)
{
    const QString refused = tr("Login rejected by the server: %1").arg(reply);
    if (!user.trimmed().isEmpty())
        return refused;
    return refused + tr(" No user name was given: public servers take the user name 'anonymous'.");
}

bool FtpClient::secureControlConnection()
{
    enableTlsSessionReuse();
    QSslSocket *tls = controlTls();
    // The socket was connected by address: the certificate is checked
    // against, and the server told, the host name the user gave.
    tls->setPeerVerifyName(m_host);
    const auto errors = collectTlsErrors(tls);
    tls->startClientEncryption();
    if (!waitUntilEncrypted(tls, tr("TLS handshake failed: %1")))
        return false;
    emit logMessage(tr("Control channel secured with TLS."));
    return judgePresentedCertificate(*errors);
}

// Decides, before the user name and password go out, whether this is the
// server the job means to talk to.
bool FtpClient::judgePresentedCertificate(const QList<QSslError> &errors)
{
    m_presented = certificateDetailsOf(controlTls()->peerCertificate(), m_host, errors);
    const bool systemTrusted = errors.isEmpty() && !m_presented.isNull();
    m_verdict = judgeCertificate(certificateTrust, systemTrusted, m_presented.sha256);
    const QString presented = displayedFingerprint(m_presented.sha256);
    const QString problems = m_presented.problems.join(QStringLiteral("; "));
    switch (m_verdict) {
    case CertificateVerdict::SystemTrusted:
        emit logMessage(tr("The server's certificate is trusted by the system."));
        return true;
    case CertificateVerdict::Pinned:
        emit logMessage(tr("The server's certificate matches the stored fingerprint."));
        return true;
    case CertificateVerdict::FirstUse:
        emit warning(tr("Trusting the server's certificate on first use: SHA-256 %1").arg(presented));
        // A reconnect of this session must meet the same server again.
        certificateTrust.pinnedSha256 = m_presented.sha256;
        return true;
    case CertificateVerdict::Mismatch:
        setError(tr("The server's certificate does not match the stored one: expected SHA-256 %1, presented "
                    "SHA-256 %2. Nothing was sent; forget the stored certificate in the job's settings if the "
                    "change is expected.")
                     .arg(displayedFingerprint(certificateTrust.pinnedSha256), presented));
        return false;
    case CertificateVerdict::NeedsDecision:
    case CertificateVerdict::Untrusted:
        break;
    }
    setError(tr("The server's certificate is not trusted (%1): SHA-256 %2. Nothing was sent.")
                 .arg(problems.isEmpty() ? tr("no certificate") : problems, presented));
    return false;
}

// A data connection must come from the same server: the certificate of the
// control connection, or one that passes the same checks.
bool FtpClient::checkDataCertificate(QSslSocket *dataSocket, const QList<QSslError> &errors)
{
    const QString presented = certificateSha256(dataSocket->peerCertificate());
    if (!presented.isEmpty() && presented == m_presented.sha256)
        return true;
    CertificateTrust sameChecks = certificateTrust;
    sameChecks.unknown = UnknownCertificate::Refuse;
    if (!presented.isEmpty() && certificateAccepted(judgeCertificate(sameChecks, errors.isEmpty(), presented)))
        return true;
    setError(tr("The data connection presented another certificate (SHA-256 %1) than the control connection.")
                 .arg(presented.isEmpty() ? tr("none") : displayedFingerprint(presented)));
    return false;
}

bool FtpClient::protectDataConnections()
{
    // Both go out together: one round trip. Data in the clear on a session
    // the user asked to encrypt is never an acceptable fall-back.
    if (!writeCommand(QStringLiteral("PBSZ 0")) || !writeCommand(QStringLiteral("PROT P")))
        return false;
    for (int i = 0; i < 2; ++i) {
        int code = 0;
        QString reply;
        if (!readLoggedReply(&code, &reply))
            return false;
        if (code != 200) {
            setError(tr("The server refused to protect the data connection: %1").arg(reply));
            return false;
        }
    }
    dataProtected = true;
    return true;
}

bool FtpClient::waitUntilEncrypted(QSslSocket *sslSocket, const QString &failure)
{
    const WaitEnd end = waitInSlices(
        timeoutMs, true, [sslSocket](int sliceMs) { return sslSocket->waitForEncrypted(sliceMs); },
        [sslSocket] { return sslSocket->state() != QAbstractSocket::ConnectedState; });
    switch (end) {
    case WaitEnd::Ready:
        return true;
    case WaitEnd::Cancelled:
        setError(tr("Cancelled"));
        return false;
    case WaitEnd::TimedOut:
        setError(failure.arg(tr("Socket operation timed out")));
        return false;
    case WaitEnd::Ended:
        setError(failure.arg(sslSocket->errorString()));
        return false;
    }
    return false;
}

FtpClient::WaitEnd FtpClient::lookUpHost(QList<QHostAddress> &addresses, QString *reason)
{
    QHostAddress literal;
    if (literal.setAddress(m_host)) {
        addresses = {literal};
        return WaitEnd::Ready;
    }
    HostLookup lookup(m_host, resolver);
    const WaitEnd end = waitInSlices(
        timeoutMs, true, [&lookup](int sliceMs) { return lookup.waitForAnswer(sliceMs); }, [] { return false; });
    switch (end) {
    case WaitEnd::Ready:
        addresses = lookup.addresses();
        if (addresses.isEmpty()) {
            *reason = lookup.reason();
            return WaitEnd::Ended;
        }
        return WaitEnd::Ready;
    case WaitEnd::Cancelled:
        *reason = tr("Cancelled");
        break;
    case WaitEnd::TimedOut:
    case WaitEnd::Ended:
        *reason = tr("Timed out looking up the host name");
        break;
    }
    // The lookup's thread is left to end by itself.
    return end;
}

bool FtpClient::connectControlSocket(quint16 port, QString *reason)
{
    QList<QHostAddress> addresses;
    if (lookUpHost(addresses, reason) != WaitEnd::Ready)
        return false;
    // A host given as an address needs no list of what was tried.
    const bool givenAsAddress = !QHostAddress(m_host).isNull();
    return connectTo(socket, addresses, port, !givenAsAddress, reason) == WaitEnd::Ready;
}

// Qt's waitForConnected gives up the attempt when its wait ends, so it cannot
// be cut into slices; the connection is made on sockets of our own and the
// winner handed to Qt.
FtpClient::WaitEnd FtpClient::connectTo(QAbstractSocket *target, const QList<QHostAddress> &addresses, quint16 port,
                                        bool nameAddresses, QString *reason)
{
    ConnectionRace race(addresses, port, timeoutMs);
    const WaitEnd end = waitInSlices(
        race.longestMs(), true, [&race](int sliceMs) { return race.step(sliceMs); }, [&race] { return race.lost(); });
    switch (end) {
    case WaitEnd::Ready:
        break;
    case WaitEnd::Cancelled:
        *reason = tr("Cancelled");
        return end;
    case WaitEnd::TimedOut:
        *reason = tr("Socket operation timed out");
        return end;
    case WaitEnd::Ended:
        *reason = nameAddresses ? race.failures().join(QStringLiteral("; ")) : race.lastFailure();
        return end;
    }
    const int fd = race.takeConnectedSocket();
    if (!target->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        *reason = target->errorString();
        ::close(fd);
        return WaitEnd::Ended;
    }
    return WaitEnd::Ready;
}

void FtpClient::takeFeatures(const QString &featReply)
{
    const QString features = featReply.toUpper();
    hasMlsd = features.contains(QLatin1String("MLSD")) || advertisesMlst(features);
    hasMdtm = features.contains(QLatin1String("MDTM"));
    hasRestStream = features.contains(QLatin1String("REST STREAM"));
}

// FEAT and TYPE I go out together right after the login: every session
// needs binary mode, and the server answers both in one round trip. Where
// the server offers UTF8, OPTS UTF8 ON goes out behind them and its reply,
// which changes nothing we do, is read before the next command's.
bool FtpClient::learnFeatures()
{
    if (!writeCommand(QStringLiteral("FEAT")) || !writeCommand(QStringLiteral("TYPE I")))
        return false;
    int code = 0;
    QString text;
    if (!readLoggedReply(&code, &text))
        return false;
    // A server without FEAT is fine.
    if (code == 211)
        takeFeatures(text);
    int typeCode = 0;
    if (!readLoggedReply(&typeCode))
        return false;
    binaryMode = typeCode == 200;
    if (code == 211 && text.toUpper().contains(QLatin1String("UTF8")) && writeCommand(QStringLiteral("OPTS UTF8 ON")))
        ++m_repliesUnread;
    return true;
}

bool FtpClient::ensureBinaryMode()
{
    if (binaryMode)
        return true;
    binaryMode = commandAccepted(QStringLiteral("TYPE I"), {200}, tr("Server refused binary transfer mode"));
    return binaryMode;
}

void FtpClient::releaseControlSocket()
{
    if (!socket)
        return;
    // After a stop nothing is waited for, not even a polite goodbye.
    if (socket->state() == QAbstractSocket::ConnectedState && !isCancelled()) {
        socket->write("QUIT\r\n");
        socket->waitForBytesWritten(quitWaitMs);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(quitWaitMs);
    }
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

void FtpClient::dropControlSocket()
{
    if (socket)
        socket->abort();
    close();
}

void FtpClient::close()
{
    releaseControlSocket();
    hasMlsd = false;
    hasMdtm = false;
    hasRestStream = false;
    binaryMode = false;
    dataProtected = false;
    m_epsvRefused = false;
    m_epsvAnswered = false;
    m_transferAhead.clear();
    m_repliesUnread = 0;
    m_lastSentinelNoop = false;
}

// A transfer was asked for ahead, and something else came next: its
// replies would answer the wrong command.
void FtpClient::endTransfersOutOfStep()
{
    setError(tr("The commands sent to the server are out of step with the downloads"));
    dropControlSocket();
}

bool FtpClient::passivePort(quint16 &port, const QString &transferCommand, bool *transferSent)
{
    int code = 0;
    QString text;
    if (transferSent)
        *transferSent = false;
    // Sent already, behind the previous transfer: only the replies are owed.
    const bool sentAhead = !m_transferAhead.isEmpty();
    if (sentAhead) {
        if (!transferSent || transferCommand != m_transferAhead) {
            endTransfersOutOfStep();
            return false;
        }
        m_transferAhead.clear();
    }
    // A server that refused EPSV once is not asked again for every file.
    if (!m_epsvRefused) {
        // Once the server has answered EPSV, the transfer command goes out
        // right behind it: the server reads it after the EPSV, and its reply
        // comes once the data connection stands. One round trip less.
        const bool together = sentAhead || (m_epsvAnswered && transferSent && !transferCommand.isEmpty());
        if (!sentAhead && !writeCommand(QStringLiteral("EPSV")))
            return false;
        if (together) {
            if (!sentAhead && !writeCommand(transferCommand))
                return false;
            *transferSent = true;
        }
        if (!readLoggedReply(&code, &text))
            return false;
        if (code == 229) {
            m_epsvAnswered = true;
            return portFromEpsvReply(text, port);
        }
        m_epsvRefused = true;
        // The transfer command went out without a data port: its refusal is
        // read here and the command is sent again after PASV.
        if (together) {
            *transferSent = false;
            if (!readLoggedReply(&code, &text))
                return false;
        }
    }
    if (!commandAccepted(QStringLiteral("PASV"), {227}, tr("Server refused passive mode"), &text))
        return false;
    return portFromPasvReply(text, port);
}

// RFC 2428: "229 Entering Extended Passive Mode (|||port|)". A port outside
// 1-65535 is refused, never cut to 16 bits.
bool FtpClient::portFromEpsvReply(const QString &text, quint16 &port)
{
    static const QRegularExpression epsvReply(QStringLiteral("\\(\\s*\\|\\|\\|(\\d+)\\|\\s*\\)"));
    const QRegularExpressionMatch match = epsvReply.match(text);
    bool ok = false;
    const qint64 number = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    if (!ok || number < 1 || number > 65535) {
        setError(tr("The server's EPSV reply names no usable port: %1").arg(text));
        return false;
    }
    port = quint16(number);
    return true;
}

// RFC 959: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", each a byte.
bool FtpClient::portFromPasvReply(const QString &text, quint16 &port)
{
    static const QRegularExpression pasvReply(QStringLiteral(
        "(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)"));
    const QRegularExpressionMatch match = pasvReply.match(text);
    if (!match.hasMatch()) {
        setError(tr("Could not parse the PASV reply"));
        return false;
    }
    int octets[6] = {};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        octets[i] = match.captured(i + 1).toInt(&ok);
        if (!ok || octets[i] < 0 || octets[i] > 255) {
            setError(tr("The server's PASV reply names no usable address: %1").arg(text));
            return false;
        }
    }
    // The announced address is ignored (see openDataConnection), only the
    // port is taken.
    const int number = octets[4] * 256 + octets[5];
    if (number == 0) {
        setError(tr("The server's PASV reply names no usable address: %1").arg(text));
        return false;
    }
    port = quint16(number);
    return true;
}

std::unique_ptr<QTcpSocket> FtpClient::openDataConnection(const QString &transferCommand, bool *transferSent)
{
    quint16 port = 0;
    if (!passivePort(port, transferCommand, transferSent))
        return nullptr;
    return connectDataSocket(port);
}

void FtpClient::settleUnconnectedTransfer(const QString &refusal)
{
    // The server has either refused the command already (ProFTPD closes the
    // passive port when it refuses RETR) or still waits for the data
    // connection; in that case its reply would answer whatever is asked
    // next, and the session cannot go on.
    const QString connectError = m_lastError;
    int code = 0;
    if (readLoggedReply(&code) && code >= 400) {
        setError(refusal);
        return;
    }
    setError(connectError);
    dropControlSocket();
}

std::unique_ptr<QTcpSocket> FtpClient::connectDataSocket(quint16 port)
{
    if (isCancelled()) {
        setError(tr("Cancelled"));
        return nullptr;
    }

    // Always the control connection's peer: an address announced by the
    // server is often unreachable behind NAT, and a server must not be able
    // to send us to some other host.
    const QHostAddress address = socket->peerAddress();
    std::unique_ptr<QTcpSocket> dataSocket =
        dataProtected ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    // Without a bound Qt reads as fast as the network delivers, and a disk
    // slower than the link would see the whole file gather in memory.
    dataSocket->setReadBufferSize(dataReadBufferBytes);
    QString reason;
    const WaitEnd end = connectTo(dataSocket.get(), {address}, port, false, &reason);
    if (end == WaitEnd::Cancelled) {
        setError(tr("Cancelled"));
        return nullptr;
    }
    if (end != WaitEnd::Ready) {
        setError(tr("Cannot open the data connection to %1:%2 (%3)").arg(address.toString()).arg(port).arg(reason));
        return nullptr;
    }
    return dataSocket;
}

bool FtpClient::waitForData(QAbstractSocket *dataSocket, const QString &timedOutError)
{
    const WaitEnd end = waitInSlices(
        timeoutMs, true, [dataSocket](int sliceMs) { return dataSocket->waitForReadyRead(sliceMs); },
        [dataSocket] { return dataConnectionEnded(dataSocket); });
    if (end == WaitEnd::Cancelled) {
        setError(tr("Cancelled"));
        return false;
    }
    if (end == WaitEnd::TimedOut) {
        setError(timedOutError);
        return false;
    }
    return true;
}

// The handshake starts only once the transfer command has been accepted,
// although starting it while the command is on its way would save a round
// trip: pyftpdlib drops a data connection on which anything arrives before
// the transfer command, and over a real network the hello may overtake the
// command, which travels on the other connection.
bool FtpClient::dataConnectionSecured(QTcpSocket *dataSocket)
{
    auto *tls = qobject_cast<QSslSocket *>(dataSocket);
    if (!tls)
        return true;
    // Taken now rather than at AUTH TLS: under TLS 1.3 the resumable session
    // ticket only arrives after the first reply that followed the handshake.
    tls->setSslConfiguration(controlTls()->sslConfiguration());
    // The data connection goes to the control peer's address; its certificate
    // is the one of the host name the user gave.
    tls->setPeerVerifyName(m_host);
    if (isCancelled()) {
        setError(tr("Cancelled"));
        return false;
    }
    // Qt 6.4 reports a close_notify from a server that keeps the TCP
    // connection open (vsftpd does) as RemoteHostClosedError, leaves the
    // socket connected and lets waitForReadyRead run into its time-out. The
    // server has ended the data: close our side too, which ends the wait.
    connect(tls, &QAbstractSocket::errorOccurred, tls, [tls](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            tls->disconnectFromHost();
    });
    const auto errors = collectTlsErrors(tls);
    tls->startClientEncryption();
    return waitUntilEncrypted(tls, tr("Data channel TLS handshake failed: %1"))
        && checkDataCertificate(tls, *errors);
}

bool FtpClient::readAllowance(qint64 most, qint64 &allowed)
{
    allowed = most;
    if (!rateLimiter)
        return true;
    // What stays unread waits in the socket's buffers and, once they are
    // full, holds the server back through TCP's own flow control.
    allowed = rateLimiter->acquire(qMin(most, readChunkBytes), [this] { return isCancelled(); });
    if (allowed > 0)
        return true;
    setError(tr("Cancelled"));
    return false;
}

bool FtpClient::readDataToEnd(QTcpSocket *dataSocket, QByteArray &buffer, qint64 maxBytes)
{
    for (;;) {
        if (isCancelled()) {
            setError(tr("Cancelled"));
            return false;
        }
        if (dataSocket->bytesAvailable() > 0) {
            qint64 allowed = 0;
            if (!readAllowance(qMin(dataSocket->bytesAvailable(), maxBytes + 1 - buffer.size()), allowed))
                return false;
            buffer += dataSocket->read(allowed);
            if (buffer.size() > maxBytes) {
                setError(tr("More than %1 bytes on the data connection").arg(maxBytes));
                return false;
            }
            continue;
        }
        if (dataConnectionEnded(dataSocket))
            break;
        if (!waitForData(dataSocket, tr("Timed out reading from the data connection")))
            return false;
    }
    return true;
}

bool FtpClient::finishTransfer()
{
    int code = 0;
    QString text;
    if (!readReply(&code, &text))
        return false;
    emit logMessage(QStringLiteral("< %1").arg(text));
    if (code != 226 && code != 250) {
        setError(tr("Transfer did not complete cleanly: %1").arg(text));
        return false;
    }
    return true;
}

void FtpClient::drainAbortedTransfer()
{
    // The server still owes the reply to the aborted transfer; read it now so
    // that it is not taken for the answer to the next command. A stop ends
    // the session anyway, so it does not wait for this.
    if (isCancelled() || !isConnected())
        return;
    int code = 0;
    QString text;
    if (receiveReply(qMin(timeoutMs, abortedReplyWaitMs), true, &code, &text) == ReplyWait::Complete) {
        emit logMessage(QStringLiteral("< %1").arg(text));
        return;
    }
    // A reply still owed could arrive later and answer the wrong command.
    socket->abort();
}

// The folder is entered with CWD rather than named to the listing command:
// LIST takes a pattern on many servers, and a folder that went away would
// have its parent listed in its place. Once the server has answered EPSV,
// CWD, EPSV and the listing command go out together, one round trip for all
// three. The replies come in order, so a refused CWD is known before the
// listing is read: the listing of the folder we are still in is then left
// unread, and its replies are read so that they answer nothing else.
std::unique_ptr<QTcpSocket> FtpClient::openFolderListing(const QString &path, bool *listSent)
{
    *listSent = false;
    const QString changeFolder = changeFolderCommand(path);
    const QString refusal = tr("Cannot change to remote directory '%1'").arg(path);
    // Sent already, behind the previous transfer: only the replies are owed.
    const bool sentAhead = !m_transferAhead.isEmpty();
    if (sentAhead) {
        if (m_transferAhead != changeFolder) {
            endTransfersOutOfStep();
            return nullptr;
        }
        m_transferAhead.clear();
    } else if (m_epsvRefused || !m_epsvAnswered) {
        if (!commandAccepted(changeFolder, {250, 200}, refusal))
            return nullptr;
        return openDataConnection(listingCommand(), listSent);
    } else if (!writeFolderListing(path)) {
        return nullptr;
    }
    int code = 0;
    if (!readLoggedReply(&code))
        return nullptr;
    const bool entered = code == 250 || code == 200;
    QString text;
    quint16 port = 0;
    if (!readLoggedReply(&code, &text))
        return nullptr;
    if (code != 229 || !portFromEpsvReply(text, port)) {
        // Answered before and not now: the listing command's reply would
        // answer whatever came next. A new session starts afresh.
        if (code != 229)
            setError(tr("Server refused passive mode"));
        dropControlSocket();
        return nullptr;
    }
    std::unique_ptr<QTcpSocket> dataSocket = connectDataSocket(port);
    if (!entered) {
        if (dataSocket)
            abandonTransfer(std::move(dataSocket));
        else
            settleUnconnectedTransfer(refusal);
        if (isConnected())
            setError(refusal);
        return nullptr;
    }
    *listSent = true;
    return dataSocket;
}

bool FtpClient::writeFolderListing(const QString &path)
{
    return writeCommand(changeFolderCommand(path)) && writeCommand(QStringLiteral("EPSV"))
           && writeCommand(listingCommand());
}

QString FtpClient::listingCommand() const
{
    return hasMlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST -a");
}

// A transfer nobody wants: its data connection is closed unread, and the
// server's replies to it, however it ends, are read.
void FtpClient::abandonTransfer(std::unique_ptr<QTcpSocket> dataSocket)
{
    dataSocket->abort();
    dataSocket.reset();
    int code = 0;
    do {
        if (!readLoggedReply(&code)) {
            dropControlSocket();
            return;
        }
    } while (code >= 100 && code < 200);
}

bool FtpClient::listDirectory(const QString &path, QList<RemoteEntry> &entries)
{
    entries.clear();
    if (!ensureBinaryMode())
        return false;

    const bool useMlsd = hasMlsd;
    const QString listCommand = listingCommand();
    bool listSent = false;
    std::unique_ptr<QTcpSocket> dataSocket = openFolderListing(path, &listSent);
    const QString refusal = tr("Server refused the listing command");
    if (!dataSocket) {
        if (listSent)
            settleUnconnectedTransfer(refusal);
        return false;
    }
    if (!(listSent ? replyAccepted({150, 125}, refusal) : commandAccepted(listCommand, {150, 125}, refusal)))
        return false;
    if (!dataConnectionSecured(dataSocket.get())) {
        dataSocket.reset();
        drainAbortedTransfer();
        return false;
    }

    QByteArray listing;
    const bool complete = readDataToEnd(dataSocket.get(), listing, maxListingBytes);
    dataSocket.reset();
    if (!complete) {
        if (listing.size() > maxListingBytes)
            setError(tr("The listing of '%1' is larger than %2 MiB; folders this large are not mirrored")
                         .arg(path)
                         .arg(maxListingBytes / (1024 * 1024)));
        drainAbortedTransfer();
        return false;
    }
    entries = useMlsd ? parseMlsdListing(listing) : parseListListing(listing);
    listing.clear();
    const bool tooMany = entries.size() > maxListingEntries;
    QList<RemoteEntry *> unknown;
    if (!tooMany)
        unknown = timesToAsk(path, entries);
    // Nothing more to ask in this folder: the next request goes out before
    // the server confirms the listing.
    if (!tooMany && unknown.isEmpty())
        sendNextRequestAhead();
    if (!finishTransfer()) {
        entries.clear();
        return false;
    }
    if (tooMany) {
        entries.clear();
        setError(tr("The listing of '%1' has more than %2 entries; folders this large are not mirrored")
                     .arg(path)
                     .arg(maxListingEntries));
        return false;
    }
    if (!unknown.isEmpty() && !askModificationTimes(unknown, path)) {
        entries.clear();
        return false;
    }
    return true;
}

// The files of a LIST listing whose times must be asked with MDTM.
QList<RemoteEntry *> FtpClient::timesToAsk(const QString &folder, QList<RemoteEntry> &entries)
{
    QList<RemoteEntry *> unknown;
    if (hasMlsd || !hasMdtm)
        return unknown;
    for (RemoteEntry &entry : entries) {
        // A name that could break a command line is never sent. A link is
        // never mirrored, and MDTM gives the time of what it leads to, which
        // its own listed date rightly contradicts: asked in a batch it would
        // cost every file of the batch a question alone.
        if (entry.isDir || entry.isLink || !isSafeRemoteName(entry.name))
            continue;
        if (knownModificationTime && knownModificationTime(folder, entry))
            continue;
        unknown.append(&entry);
    }
    return unknown;
}

// Batches save round trips, but a server that answers one request twice,
// skips one or answers in another order would hand files each other's times.
// So a file keeps only a time that is surely its own: every batch ends with
// a sentinel (see nextSentinel) and must be answered exactly in step, and its
// times must agree with the listing. Otherwise none of the batch's times is
// kept and its files are asked again one at a time, each request closed by a
// sentinel of its own. Should even a file asked alone get replies out of
// step, the session is ended and the listing fails: the owner's recovery
// lists again on a new session, rather than this one guessing which reply is
// whose.
bool FtpClient::askModificationTimes(const QList<RemoteEntry *> &unknown, const QString &folder)
{
    for (qsizetype first = 0; first < unknown.size(); first += mdtmBatch) {
        const QList<RemoteEntry *> batch = unknown.mid(first, mdtmBatch);
        if (isCancelled()) {
            setError(tr("Cancelled"));
            return false;
        }
        // No answer at all (a time-out, a lost connection, a stop) fails;
        // an answer that gives no time leaves the time unknown.
        QList<QDateTime> times;
        const TimesAnswer answer = askTimes(batch, times);
        if (answer == TimesAnswer::Failed)
            return false;
        // A file asked alone that gets a time its listing contradicts only
        // loses that time: asking again would bring the same.
        if (answer == TimesAnswer::InStep && (takeTimes(batch, times, folder) || batch.size() == 1))
            continue;
        emit logMessage(tr("The replies to these %1 MDTM requests cannot be matched to their files; asking "
                           "again one file at a time.")
                            .arg(batch.size()));
        for (RemoteEntry *entry : batch) {
            if (!askModificationTimes({entry}, folder))
                return false;
        }
    }
    return true;
}

// Every batch of MDTM requests ends with a harmless command whose reply code
// no MDTM gets, so its reply shows where the batch's replies end, with one
// too many or too few before it. Consecutive batches alternate between two
// such commands: the unread end of an earlier batch (its last MDTM reply and
// its sentinel's) would otherwise pass for the replies to a later one. Both
// are commands every server has: NOOP is among the few RFC 959 requires, and
// clients ask PWD on every login.
FtpClient::Sentinel FtpClient::nextSentinel()
{
    m_lastSentinelNoop = !m_lastSentinelNoop;
    return m_lastSentinelNoop ? Sentinel{QStringLiteral("NOOP"), 200} : Sentinel{QStringLiteral("PWD"), 257};
}

// Sends MDTM for each entry of batch and the sentinel behind them, all
// together, and reads the replies into times in order (invalid where a reply
// gives no time). InStep when exactly one MDTM reply per request came, then
// the sentinel's reply, and nothing after it. Otherwise a batch of several
// is OutOfStep once its replies have been read to their end, so that the
// next request starts in step; a file asked alone ends the session. Failed,
// with the error set, when the session has ended.
FtpClient::TimesAnswer FtpClient::askTimes(const QList<RemoteEntry *> &batch, QList<QDateTime> &times)
{
    times.clear();
    // A reply that is here before anything was asked answers nobody knows what.
    if (replyBytesWaiting()) {
        endOutOfStepSession(tr("The server sent a reply that nothing asked for"));
        return TimesAnswer::Failed;
    }
    const Sentinel sentinel = nextSentinel();
    for (const RemoteEntry *entry : batch) {
        if (!writeCommand(QStringLiteral("MDTM %1").arg(entry->name)))
            return TimesAnswer::Failed;
    }
    if (!writeCommand(sentinel.command))
        return TimesAnswer::Failed;
    bool sentinelSeen = false;
    if (!readTimeReplies(int(batch.size()), sentinel, times, sentinelSeen))
        return TimesAnswer::Failed;
    if (sentinelSeen && times.size() == batch.size() && !replyBytesWaiting())
        return TimesAnswer::InStep;
    if (batch.size() > 1)
        return settleReplies(int(batch.size())) ? TimesAnswer::OutOfStep : TimesAnswer::Failed;
    // Asked alone and left unanswered, an MDTM is waited for like any other
    // command, which ends the session when nothing comes; a reply that does
    // come answers out of order.
    if (sentinelSeen && times.isEmpty() && !readLoggedReply())
        return TimesAnswer::Failed;
    endOutOfStepSession(tr("The server's replies to MDTM are out of step with the requests"));
    return TimesAnswer::Failed;
}

// Reads MDTM replies into times until the sentinel's reply comes, or a reply
// that cannot be one of count MDTM replies: one of another kind, or one too
// many. False when no reply came at all.
bool FtpClient::readTimeReplies(int count, const Sentinel &sentinel, QList<QDateTime> &times,
                                bool &sentinelSeen)
{
    sentinelSeen = false;
    for (;;) {
        int code = 0;
        QString text;
        if (!readLoggedReply(&code, &text))
            return false;
        if (code == sentinel.code) {
            sentinelSeen = true;
            return true;
        }
        // MDTM is answered with 213 and a time, or refused (no such file, a
        // folder, not now): nothing else answers it.
        const bool answersMdtm = code == 213 || (code >= 400 && code < 600);
        if (!answersMdtm || times.size() == count)
            return true;
        times.append(code == 213 ? parseMdtmTime(text.mid(4).trimmed()) : QDateTime());
    }
}

// After a batch's replies went out of step: sends one more sentinel and
// reads every reply up to its own, so that the next request starts in step.
// Its reply code is not the batch's sentinel's, so neither that reply nor
// one that looks like it ends the reading early. False, with the session
// ended, when more replies come than the batch could owe.
bool FtpClient::settleReplies(int owed)
{
    const Sentinel sentinel = nextSentinel();
    if (!writeCommand(sentinel.command))
        return false;
    // Every request answered twice over is more than a server does by mistake.
    for (int budget = 2 * (owed + 1) + 1; budget > 0; --budget) {
        int code = 0;
        if (!readLoggedReply(&code))
            return false;
        if (code == sentinel.code)
            return true;
    }
    endOutOfStepSession(tr("The server sent more replies than it was asked for"));
    return false;
}

// Gives each entry of batch its time, unless a time contradicts its entry's
// listing line: that time cannot be the file's, so the batch's replies may
// belong to each other's files, and none is taken (false).
bool FtpClient::takeTimes(const QList<RemoteEntry *> &batch, const QList<QDateTime> &times,
                          const QString &folder)
{
    bool consistent = true;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const RemoteEntry &entry = *batch.at(i);
        if (agreesWithListedStamp(entry.listedStamp, times.at(i)))
            continue;
        consistent = false;
        // In a batch the contradiction only shows the replies may be each
        // other's: the files are asked again one at a time. Asked alone, the
        // time itself is the server's, and wrong.
        if (batch.size() > 1)
            continue;
        QString path = entry.name;
        if (!folder.isEmpty())
            path.prepend(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
        const QString message =
            tr("The server gives '%1' the time %2 UTC, which its listing (%3) contradicts; "
               "the time is not used.")
                .arg(path, times.at(i).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     listedStampText(entry.listedStamp));
        emit logMessage(message);
        if (timeDiscarded)
            timeDiscarded(message);
    }
    if (!consistent)
        return false;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (times.at(i).isValid())
            batch.at(i)->modified = times.at(i);
    }
    return true;
}

// Whether reply bytes are here that nothing has read yet, those that have
// only just arrived included.
bool FtpClient::replyBytesWaiting()
{
    if (!socket)
        return false;
    if (socket->bytesAvailable() == 0 && socket->state() == QAbstractSocket::ConnectedState)
        socket->waitForReadyRead(0);
    return socket->bytesAvailable() > 0;
}

// Once it is unclear which request a reply answers, no later reply can be
// trusted either.
void FtpClient::endOutOfStepSession(const QString &reason)
{
    if (socket)
        socket->abort();
    setError(tr("%1; the session was ended").arg(reason));
}

bool FtpClient::modificationTime(const RemoteEntry &entry, QDateTime &time)
{
    time = QDateTime();
    if (!hasMdtm)
        return true;
    RemoteEntry asked = entry;
    asked.modified = QDateTime();
    if (!askModificationTimes({&asked}))
        return false;
    time = asked.modified;
    return true;
}

bool FtpClient::receiveToFile(QTcpSocket *dataSocket, PartFile &file, const QString &remotePath,
                              qint64 expectedSize, qint64 startedAt, qint64 &received)
{
    received = 0;
    for (;;) {
        if (isCancelled()) {
            setError(tr("Cancelled"));
            return false;
        }
        if (dataSocket->bytesAvailable() > 0) {
            qint64 allowed = 0;
            if (!readAllowance(qMin(dataSocket->bytesAvailable(), readChunkBytes), allowed))
                return false;
            const QByteArray chunk = dataSocket->read(allowed);
            if (!file.write(chunk)) {
                setError(file.errorString());
                return false;
            }
            received += chunk.size();
            emit transferProgress(startedAt + received, expectedSize);
            continue;
        }
        if (dataConnectionEnded(dataSocket))
            return true;
        if (!waitForData(dataSocket, tr("Timed out receiving '%1'").arg(remotePath)))
            return false;
    }
}

bool FtpClient::download(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                         const QDateTime &remoteTime)
{
    if (!ensureBinaryMode())
        return false;
    // Removed on every failure below, unless kept to be resumed.
    QString error;
    std::unique_ptr<PartFile> part =
        m_interrupted.takeOrCreate(remotePath, localPath, expectedSize, remoteTime, leftovers.get(), &error);
    if (!part) {
        setError(error);
        return false;
    }
    if (receiveFile(*part, remotePath, expectedSize))
        return finishDownload(*part, remotePath, expectedSize, remoteTime);
    keepForResume(std::move(part), remotePath, localPath, expectedSize, remoteTime);
    return false;
}

bool FtpClient::receiveFile(PartFile &part, const QString &remotePath, qint64 expectedSize)
{
    // REST must come before RETR: a resumed download sends RETR on its own.
    qint64 offset = part.sizeOnDisk();
    const QString retrieve = retrieveCommand(remotePath);
    if (offset > 0 && m_transferAhead == retrieve) {
        // Asked for from its start already, behind the previous transfer.
        if (!part.truncate()) {
            setError(part.errorString());
            return false;
        }
        offset = 0;
    }
    bool retrieveSent = false;
    std::unique_ptr<QTcpSocket> dataSocket = openDataConnection(offset > 0 ? QString() : retrieve, &retrieveSent);
    const QString refusal = tr("Server refused to send '%1'").arg(remotePath);
    if (!dataSocket) {
        if (retrieveSent)
            settleUnconnectedTransfer(refusal);
        return false;
    }
    if (offset > 0 && !restartAt(part, offset, remotePath, expectedSize))
        return false;
    if (!(retrieveSent ? replyAccepted({150, 125}, refusal) : commandAccepted(retrieve, {150, 125}, refusal)))
        return false;

    const qint64 startedAt = part.sizeOnDisk();
    qint64 received = 0;
    const bool complete = dataConnectionSecured(dataSocket.get())
                          && receiveToFile(dataSocket.get(), part, remotePath, expectedSize, startedAt, received);
    // Closed at once: vsftpd and ProFTPD send the completion reply only once
    // our side of the data connection has closed.
    dataSocket.reset();
    if (!complete) {
        drainAbortedTransfer();
        return false;
    }
    sendNextRequestAhead();
    if (!finishTransfer())
        return false;
    // The file on disk, not the count of bytes received, is what the next
    // run will compare.
    const qint64 written = part.sizeOnDisk();
    if (written != startedAt + received) {
        setError(tr("Cannot write to '%1': it holds %2 bytes, %3 were received")
                     .arg(part.path())
                     .arg(written)
                     .arg(startedAt + received));
        return false;
    }
    return true;
}

// The data has all arrived; the server confirms it only after seeing our
// side of the data connection close, a round trip later. Servers read their
// commands in order, so the session's next request (a file's EPSV and RETR,
// or a folder's CWD, EPSV and listing command) goes out now and is answered
// right behind that confirmation: about a third less waiting per small file
// or folder. Not while a download cut off earlier waits to be resumed: its
// RETR must follow a REST.
void FtpClient::sendNextRequestAhead()
{
    if (!nextRequest || !m_epsvAnswered || m_epsvRefused || !m_transferAhead.isEmpty() || m_interrupted.holdsFile())
        return;
    NextRequest next;
    if (!nextRequest(next))
        return;
    // Should a write fail, the session is lost, and the next call says so.
    if (next.isListing) {
        if (writeFolderListing(next.remotePath))
            m_transferAhead = changeFolderCommand(next.remotePath);
        return;
    }
    const QString retrieve = retrieveCommand(next.remotePath);
    if (writeCommand(QStringLiteral("EPSV")) && writeCommand(retrieve))
        m_transferAhead = retrieve;
}

// Asks the server to send the rest of a file from offset (RFC 3659 REST in
// stream mode). A server that will not is asked for the whole file again.
bool FtpClient::restartAt(PartFile &part, qint64 offset, const QString &remotePath, qint64 expectedSize)
{
    int code = 0;
    if (hasRestStream) {
        if (!sendCommand(QStringLiteral("REST %1").arg(offset), &code))
            return false;
        if (code == 350) {
            emit warning(tr("Resuming '%1' at %2 of %3 bytes.").arg(remotePath).arg(offset).arg(expectedSize));
            return true;
        }
    }
    if (!part.truncate()) {
        setError(part.errorString());
        return false;
    }
    emit warning(tr("Downloading '%1' again from the start: the server cannot resume it.").arg(remotePath));
    return true;
}

bool FtpClient::finishDownload(PartFile &part, const QString &remotePath, qint64 expectedSize,
                               const QDateTime &remoteTime)
{
    QString timeWarning;
    const bool done = part.finishDownload(remotePath, expectedSize, remoteTime, timeWarning);
    if (!timeWarning.isEmpty())
        emit warning(timeWarning);
    if (!done)
        setError(part.errorString());
    return done;
}

// A download cut off with the session or stopped is kept, so that the same
// file can be resumed once the session is back, or by a later run. A failure
// on a session that goes on (a refusal, a local failure) leaves nothing worth
// resuming.
void FtpClient::keepForResume(std::unique_ptr<PartFile> part, const QString &remotePath, const QString &localPath,
                              qint64 expectedSize, const QDateTime &remoteTime)
{
    if (isConnected() && !isCancelled())
        part.reset();
    m_interrupted.keep(std::move(part), remotePath, localPath, expectedSize, remoteTime);
}
