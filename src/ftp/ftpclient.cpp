#include "ftp/ftpclient.h"

#include "ftp/listingparser.h"
#include "ftp/partfile.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace {

// A reply that grows past this without ending is not an FTP reply; reading
// on would only fill memory.
constexpr qint64 maxReplyBytes = 1024 * 1024;
constexpr qint64 readChunkBytes = 65536;
// After a transfer failed part-way the server still owes its completion or
// abort reply; it is waited for this long at most.
constexpr int abortedReplyWaitMs = 5000;

const QRegularExpression &replyLinePattern()
{
    // A bare code ("226" with its trailing space lost to trimming) ends a
    // reply like "226 ": some servers send one.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{3})([ -]|$)"));
    return pattern;
}

// The server ends the data by closing the connection. Over TLS that can be a
// close_notify alone, which Qt 6.4 reports only as RemoteHostClosedError on a
// socket that still says it is connected (see secureDataConnection).
bool dataConnectionEnded(const QSslSocket *dataSocket)
{
    return dataSocket->state() == QAbstractSocket::UnconnectedState
           || dataSocket->error() == QAbstractSocket::RemoteHostClosedError;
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
    return cancelFlag && cancelFlag->load();
}

void FtpClient::setError(const QString &message)
{
    m_lastError = message;
    emit logMessage(tr("ERROR: %1").arg(message));
}

void FtpClient::ignoreTlsErrorsOf(QSslSocket *sslSocket) const
{
    if (!ignoreTlsErrors)
        return;
    connect(sslSocket, &QSslSocket::sslErrors, sslSocket, [sslSocket] { sslSocket->ignoreSslErrors(); });
}

FtpClient::ReplyWait FtpClient::receiveReply(int waitMs, bool honourCancel, int *code, QString *text)
{
    QString accumulated;
    QString firstCode;
    for (;;) {
        while (!socket->canReadLine()) {
            if (honourCancel && isCancelled())
                return ReplyWait::Cancelled;
            if (socket->state() != QAbstractSocket::ConnectedState)
                return ReplyWait::Closed;
            if (socket->bytesAvailable() > maxReplyBytes)
                return ReplyWait::TooLong;
            if (!socket->waitForReadyRead(waitMs)) {
                if (socket->canReadLine())
                    break;
                return socket->state() == QAbstractSocket::ConnectedState ? ReplyWait::TimedOut
                                                                          : ReplyWait::Closed;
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

bool FtpClient::readReply(int *code, QString *text)
{
    if (!socket) {
        setError(tr("Not connected"));
        return false;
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
        setError(tr("Timed out waiting for a server reply"));
        return false;
    case ReplyWait::TooLong:
        // What follows cannot be told apart from the rest of this reply.
        socket->abort();
        setError(tr("The server's reply is longer than %1 bytes").arg(maxReplyBytes));
        return false;
    }
    return false;
}

bool FtpClient::sendCommand(const QString &command, int *code, QString *replyText, const QString &logText)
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

    socket->write(command.toUtf8() + "\r\n");
    if (!socket->waitForBytesWritten(timeoutMs)) {
        // A server that has gone away is not a slow one.
        setError(socket->state() == QAbstractSocket::ConnectedState
                     ? tr("Timed out sending a command")
                     : tr("Control connection closed by the server"));
        return false;
    }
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

void FtpClient::enableTlsSessionReuse()
{
    // Data connections resume this session: vsftpd and ProFTPD insist on it,
    // and it proves that a data connection comes from the logged-in client.
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    socket->setSslConfiguration(configuration);
}

// A refusal text describes an answer the server gave. When no answer came at
// all, the reason (a stop, a time-out, a lost connection) stays the error:
// "Server refused ..." would send the user looking in the wrong place.
bool FtpClient::commandAccepted(const QString &command, std::initializer_list<int> acceptedCodes,
                                const QString &refusal, QString *replyText)
{
    int code = 0;
    if (!sendCommand(command, &code, replyText))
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

    socket = new QSslSocket(this);
    ignoreTlsErrorsOf(socket);

    emit logMessage(tr("Connecting to %1:%2 ...").arg(host).arg(port));
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket->waitForConnected(timeoutMs)) {
        setError(tr("Cannot connect to %1:%2 (%3)").arg(host).arg(port).arg(socket->errorString()));
        return false;
    }

    int code = 0;
    QString text;
    if (!readReply(&code, &text))
        return false;
    emit logMessage(QStringLiteral("< %1").arg(text));
    if (code != 220) {
        setError(tr("Unexpected greeting: %1").arg(text));
        return false;
    }

    if (useTls) {
        if (!sendCommand(QStringLiteral("AUTH TLS"), &code) || code != 234) {
            setError(tr("Server refused AUTH TLS"));
            return false;
        }
        enableTlsSessionReuse();
        socket->startClientEncryption();
        if (!socket->waitForEncrypted(timeoutMs)) {
            setError(tr("TLS handshake failed: %1").arg(socket->errorString()));
            return false;
        }
        emit logMessage(tr("Control channel secured with TLS."));
    }

    if (!sendCommand(QStringLiteral("USER %1").arg(user), &code))
        return false;
    if (code == 331
        && !sendCommand(QStringLiteral("PASS %1").arg(password), &code, nullptr,
                        QStringLiteral("PASS ********")))
        return false;
    if (code != 230) {
        setError(tr("Login rejected by the server"));
        return false;
    }

    if (useTls) {
        sendCommand(QStringLiteral("PBSZ 0"));
        if (sendCommand(QStringLiteral("PROT P"), &code) && code == 200)
            dataProtected = true;
        else
            emit logMessage(
                tr("WARNING: server would not protect the data channel; transfers will be in the clear."));
    }

    queryFeatures();
    return true;
}

bool FtpClient::queryFeatures()
{
    int code = 0;
    QString text;
    if (!sendCommand(QStringLiteral("FEAT"), &code, &text) || code != 211)
        return false;

    const QString features = text.toUpper();
    hasMlsd = features.contains(QLatin1String("MLSD")) || advertisesMlst(features);
    hasMdtm = features.contains(QLatin1String("MDTM"));
    if (features.contains(QLatin1String("UTF8")))
        sendCommand(QStringLiteral("OPTS UTF8 ON"));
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
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write("QUIT\r\n");
        socket->waitForBytesWritten(2000);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(2000);
    }
    socket->deleteLater();
    socket = nullptr;
}

void FtpClient::close()
{
    releaseControlSocket();
    hasMlsd = false;
    hasMdtm = false;
    binaryMode = false;
    dataProtected = false;
}

bool FtpClient::passivePort(quint16 &port)
{
    int code = 0;
    QString text;
    if (!sendCommand(QStringLiteral("EPSV"), &code, &text))
        return false;
    if (code == 229) {
        static const QRegularExpression epsvReply(QStringLiteral("\\(\\s*\\|\\|\\|(\\d+)\\|\\s*\\)"));
        const QRegularExpressionMatch match = epsvReply.match(text);
        bool ok = false;
        const uint number = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
        port = ok ? quint16(number & 0xffff) : 0;
        if (port != 0)
            return true;
    }

    if (!commandAccepted(QStringLiteral("PASV"), {227}, tr("Server refused passive mode"), &text))
        return false;
    static const QRegularExpression pasvReply(QStringLiteral(
        "(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})"
        "\\s*,\\s*(\\d{1,3})"));
    const QRegularExpressionMatch match = pasvReply.match(text);
    if (!match.hasMatch()) {
        setError(tr("Could not parse the PASV reply"));
        return false;
    }
    // The announced address is ignored (see openDataConnection), only the
    // port is taken.
    port = quint16((match.captured(5).toUInt() * 256 + match.captured(6).toUInt()) & 0xffff);
    return true;
}

QSslSocket *FtpClient::openDataConnection()
{
    quint16 port = 0;
    if (!passivePort(port))
        return nullptr;
    if (isCancelled()) {
        setError(tr("Cancelled"));
        return nullptr;
    }

    // Always the control connection's peer: an address announced by the
    // server is often unreachable behind NAT, and a server must not be able
    // to send us to some other host.
    const QHostAddress address = socket->peerAddress();
    auto dataSocket = std::make_unique<QSslSocket>();
    ignoreTlsErrorsOf(dataSocket.get());
    dataSocket->connectToHost(address, port, QIODevice::ReadWrite);
    if (!dataSocket->waitForConnected(timeoutMs)) {
        setError(tr("Cannot open the data connection to %1:%2 (%3)")
                     .arg(address.toString())
                     .arg(port)
                     .arg(dataSocket->errorString()));
        return nullptr;
    }
    return dataSocket.release();
}

bool FtpClient::secureDataConnection(QSslSocket *dataSocket)
{
    // Taken now rather than at AUTH TLS: under TLS 1.3 the resumable session
    // ticket only arrives after the first reply that followed the handshake.
    dataSocket->setSslConfiguration(socket->sslConfiguration());
    // The data connection goes to the control peer's address; its certificate
    // is the one of the host name the user gave.
    dataSocket->setPeerVerifyName(socket->peerName());
    if (isCancelled()) {
        setError(tr("Cancelled"));
        return false;
    }
    // Qt 6.4 reports a close_notify from a server that keeps the TCP
    // connection open (vsftpd does) as RemoteHostClosedError, leaves the
    // socket connected and lets waitForReadyRead run into its time-out. The
    // server has ended the data: close our side too, which ends the wait.
    connect(dataSocket, &QAbstractSocket::errorOccurred, dataSocket,
            [dataSocket](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError)
                    dataSocket->disconnectFromHost();
            });
    dataSocket->startClientEncryption();
    if (!dataSocket->waitForEncrypted(timeoutMs)) {
        setError(tr("Data channel TLS handshake failed: %1").arg(dataSocket->errorString()));
        return false;
    }
    return true;
}

bool FtpClient::readDataToEnd(QSslSocket *dataSocket, QByteArray &buffer)
{
    for (;;) {
        if (isCancelled()) {
            setError(tr("Cancelled"));
            return false;
        }
        if (dataSocket->bytesAvailable() > 0) {
            buffer += dataSocket->readAll();
            continue;
        }
        if (dataConnectionEnded(dataSocket))
            break;
        if (!dataSocket->waitForReadyRead(timeoutMs) && !dataConnectionEnded(dataSocket)) {
            setError(tr("Timed out reading from the data connection"));
            return false;
        }
    }
    buffer += dataSocket->readAll();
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
    if (receiveReply(qMin(timeoutMs, abortedReplyWaitMs), false, &code, &text) == ReplyWait::Complete)
        emit logMessage(QStringLiteral("< %1").arg(text));
}

bool FtpClient::listDirectory(const QString &path, QList<RemoteEntry> &entries)
{
    entries.clear();
    if (!commandAccepted(QStringLiteral("CWD %1").arg(path), {250, 200},
                         tr("Cannot change to remote directory '%1'").arg(path)))
        return false;
    if (!ensureBinaryMode())
        return false;

    const bool useMlsd = hasMlsd;
    const QString listCommand = useMlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST -a");
    std::unique_ptr<QSslSocket> dataSocket(openDataConnection());
    if (!dataSocket)
        return false;
    if (!commandAccepted(listCommand, {150, 125}, tr("Server refused the listing command")))
        return false;
    if (dataProtected && !secureDataConnection(dataSocket.get())) {
        dataSocket.reset();
        drainAbortedTransfer();
        return false;
    }

    QByteArray listing;
    const bool complete = readDataToEnd(dataSocket.get(), listing);
    dataSocket.reset();
    if (!complete) {
        drainAbortedTransfer();
        return false;
    }
    if (!finishTransfer())
        return false;

    entries = useMlsd ? parseMlsdListing(listing) : parseListListing(listing);
    if (!useMlsd && hasMdtm) {
        for (RemoteEntry &entry : entries) {
            // A name that could break a command line is never sent.
            if (entry.isDir || isCancelled() || !isSafeRemoteName(entry.name))
                continue;
            const QDateTime modified = modificationTime(entry);
            if (modified.isValid())
                entry.modified = modified;
        }
    }
    return true;
}

QDateTime FtpClient::modificationTime(const RemoteEntry &entry)
{
    if (!hasMdtm)
        return QDateTime();
    int code = 0;
    QString text;
    if (!sendCommand(QStringLiteral("MDTM %1").arg(entry.name), &code, &text) || code != 213)
        return QDateTime();
    return parseMdtmTime(text.mid(4).trimmed());
}

bool FtpClient::receiveToFile(QSslSocket *dataSocket, PartFile &file, const QString &remotePath,
                              qint64 expectedSize, qint64 &received)
{
    received = 0;
    for (;;) {
        if (isCancelled()) {
            setError(tr("Cancelled"));
            return false;
        }
        if (dataSocket->bytesAvailable() > 0) {
            const QByteArray chunk = dataSocket->read(readChunkBytes);
            if (!file.write(chunk)) {
                setError(file.errorString());
                return false;
            }
            received += chunk.size();
            emit transferProgress(received, expectedSize);
            continue;
        }
        if (dataConnectionEnded(dataSocket))
            return true;
        if (!dataSocket->waitForReadyRead(timeoutMs) && !dataConnectionEnded(dataSocket)) {
            setError(tr("Timed out receiving '%1'").arg(remotePath));
            return false;
        }
    }
}

bool FtpClient::download(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                         const QDateTime &remoteTime)
{
    if (!ensureBinaryMode())
        return false;
    QDir().mkpath(QFileInfo(localPath).absolutePath());

    PartFile part; // removed on every failure below
    if (!part.create(localPath)) {
        setError(part.errorString());
        return false;
    }
    std::unique_ptr<QSslSocket> dataSocket(openDataConnection());
    if (!dataSocket)
        return false;
    if (!commandAccepted(QStringLiteral("RETR %1").arg(remotePath), {150, 125},
                         tr("Server refused to send '%1'").arg(remotePath)))
        return false;

    qint64 received = 0;
    const bool complete = (!dataProtected || secureDataConnection(dataSocket.get()))
                          && receiveToFile(dataSocket.get(), part, remotePath, expectedSize, received);
    dataSocket.reset();
    if (!complete) {
        drainAbortedTransfer();
        return false;
    }
    if (!finishTransfer())
        return false;
    // The file on disk, not the count of bytes received, is what the next
    // run will compare.
    const qint64 written = part.sizeOnDisk();
    if (written != received) {
        setError(tr("Cannot write to '%1': it holds %2 bytes, %3 were received")
                     .arg(part.path())
                     .arg(written)
                     .arg(received));
        return false;
    }
    if (expectedSize >= 0 && written != expectedSize) {
        setError(tr("Size mismatch for '%1': expected %2 bytes, got %3")
                     .arg(remotePath)
                     .arg(expectedSize)
                     .arg(written));
        return false;
    }
    if (remoteTime.isValid() && !part.setModificationTime(remoteTime))
        emit logMessage(tr("WARNING: %1").arg(part.errorString()));
    if (!part.commit()) {
        setError(part.errorString());
        return false;
    }
    return true;
}
