/*
 * Runs a small FTP server whose answers come from a script of handlers: the public object edits a
 * shared script behind one mutex from the test's thread, while a QTcpServer core on its own thread
 * reads control lines, asks the matching handler for a reply and sends it. A reply that carries a
 * transfer is parked as pending until a passive data connection exists and, after an accepted
 * "PROT P", has finished its TLS handshake; whichever of these events comes last sends the
 * payload. The constructor installs the default handlers before the thread starts and returns only
 * once the core is listening; the destructor shuts the sockets down on the server thread before
 * stopping it.
 */
#include "scriptedftpserver.h"

#include "testcertificate.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

struct ScriptedFile
{
    QByteArray content;
    QDateTime modified;
};

// Waits (on the server's own thread) until everything written has left.
void flushCompletely(QTcpSocket *socket)
{
    // The body is empty: each round waits up to 5 s, and the loop ends when nothing is left, the
    // socket is no longer connected, or a wait fails, so it can return with bytes still unsent.
    while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState
           && socket->waitForBytesWritten(5000)) {
    }
}

// "P", "C", ... as the client wrote it, whatever the case or spacing.
QString protectionLevel(const QString &argument)
{
    // For example " p " and "P" both give "P".
    return argument.trimmed().toUpper();
}

// Starts the server side of a TLS handshake with the test certificate. False
// when the certificate cannot be read: the socket then stays plain.
bool startServerTls(QSslSocket *socket, TestCertificate::Kind kind)
{
    const TestCertificate &certificate = TestCertificate::of(kind);
    QFile certificateFile(certificate.certificatePath());
    QFile keyFile(certificate.keyPath());
    // Only unreadable files return false; the certificate and key are not checked, and the key is
    // read as PEM RSA.
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    socket->setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    socket->setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    // Returns at once; the handshake goes on as the socket's events are processed, and the caller
    // learns of its end through encrypted().
    socket->startServerEncryption();
    return true;
}

// Hands out its connections as QSslSockets, so that a data connection can
// start TLS on the very socket that accepted it.
class ScriptedDataServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket is parented to this data server and deleted at once if it cannot take the
        // descriptor.
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

// Everything both threads touch, behind one lock.
struct ScriptedFtpScript
{
    // Mutable so that the const file() can lock it; it is not recursive, so code that holds it
    // must not call file().
    mutable QMutex mutex;
    ScriptedReply greeting = ScriptedReply("220 Scripted server ready.\r\n");
    QHash<QString, ScriptedFtpServer::Handler> handlers;
    QByteArray listing;
    QHash<QString, ScriptedFile> files;
    QString currentDirectory = QStringLiteral("/");
    QStringList commands;
    int sessions = 0;
    bool tls = false;
    TestCertificate::Kind certificate = TestCertificate::Kind::SelfSigned;
    // Left empty, data connections use the control certificate.
    std::optional<TestCertificate::Kind> dataCertificate; // when not the control connection's
    int protectedDataConnections = 0;

    // Resolves a name against the current directory by plain concatenation, e.g. "a.txt" in "/pub"
    // gives "/pub/a.txt", and in "/" gives "/a.txt"; ".." and doubled slashes are not normalised,
    // and the match is exact. The file is returned as a copy taken under the lock.
    std::optional<ScriptedFile> file(const QString &pathOrName) const
    {
        QMutexLocker locker(&mutex);
        QString path = pathOrName;
        if (!path.startsWith(QLatin1Char('/')))
            path = (currentDirectory.endsWith(QLatin1Char('/')) ? currentDirectory
                                                                : currentDirectory + QLatin1Char('/'))
                   + path;
        const auto it = files.constFind(path);
        if (it == files.constEnd())
            return std::nullopt;
        return *it;
    }
};

// Lives on the server thread; one control connection at a time.
class ScriptedFtpServerCore : public QTcpServer
{
public:
    explicit ScriptedFtpServerCore(std::shared_ptr<ScriptedFtpScript> script)
        : m_script(std::move(script))
    {
    }

    void shutdown()
    {
        // Data first, then control, then stop listening; the data server goes with the core as its
        // child.
        if (m_data)
            m_data->abort();
        if (m_control)
            m_control->abort();
        close();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // A new connection replaces the old one, and the per-session state (pending transfer, held
        // replies, protection level) is reset so nothing leaks into it.
        if (m_control)
            m_control->abort();
        auto *control = new QSslSocket(this);
        control->setSocketDescriptor(descriptor);
        m_control = control;
        m_pending.reset();
        m_held.clear();
        m_protectData = false;
        connect(control, &QSslSocket::readyRead, this, [this, control] { onCommandsArrived(control); });
        connect(control, &QSslSocket::disconnected, control, &QObject::deleteLater);
        ScriptedReply greeting;
        {
            QMutexLocker locker(&m_script->mutex);
            greeting = m_script->greeting;
            // Counted even when the greeting's text is empty and nothing is sent.
            ++m_script->sessions;
        }
        answer(greeting);
    }

private:
    void onCommandsArrived(QSslSocket *control)
    {
        // Stops as soon as another connection has become the control one, so lines still buffered
        // on a replaced socket are not answered.
        while (control == m_control && control->canReadLine()) {
            const QString line =
                QString::fromUtf8(control->readLine()).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
            // Only the verb is upper-cased, so "retr /a b.txt" gives verb "RETR" and argument "/a
            // b.txt"; a line with no space gets an empty argument.
            const int space = line.indexOf(QLatin1Char(' '));
            const QString verb = (space < 0 ? line : line.left(space)).toUpper();
            const QString argument = space < 0 ? QString() : line.mid(space + 1);
            ScriptedFtpServer::Handler handler;
            {
                QMutexLocker locker(&m_script->mutex);
                m_script->commands.append(line);
                // The handler is copied out and run after the lock is released, so handlers can
                // take the lock themselves.
                handler = m_script->handlers.value(verb);
            }
            // A fresh port is opened before the handler runs, whatever it answers, so even a
            // custom or refusing reply refers to the new port.
            if (verb == QLatin1String("EPSV") || verb == QLatin1String("PASV"))
                openDataPort();
            ScriptedReply reply = handler ? handler(argument) : ScriptedReply("502 Not implemented.\r\n");
            // Every reply is substituted once a data server exists, not only EPSV and PASV. For
            // port 50000, %P1% is 195 and %P2% is 80, since 195 × 256 + 80 = 50000.
            if (m_dataServer) {
                const quint16 port = m_dataServer->serverPort();
                reply.text.replace("%PORT%", QByteArray::number(port));
                reply.text.replace("%P1%", QByteArray::number(port / 256));
                reply.text.replace("%P2%", QByteArray::number(port % 256));
            }
            followProtectionLevel(verb, argument, reply.text);
            answer(reply);
        }
    }

    // Whoever wrote the answer, data is protected only after "PROT P" was
    // accepted: a script that refuses PROT keeps its data connections plain.
    void followProtectionLevel(const QString &verb, const QString &argument, const QByteArray &replyText)
    {
        // Any 200 to PROT sets the level: "P" turns protection on, any other argument (such as
        // "C") turns it off.
        if (verb == QLatin1String("PROT") && replyText.startsWith("200"))
            m_protectData = protectionLevel(argument) == QLatin1String("P");
    }

    TestCertificate::Kind certificateKind(bool forData = false) const
    {
        QMutexLocker locker(&m_script->mutex);
        return forData ? m_script->dataCertificate.value_or(m_script->certificate) : m_script->certificate;
    }

    void answer(const ScriptedReply &reply)
    {
        // Guarded, since the control socket may already have been deleted after a disconnect.
        QPointer<QSslSocket> control = m_control;
        if (!control)
            return;
        if (reply.heldBack) {
            m_held.prepend(reply.text);
            return;
        }
        // m_held is newest first and join() adds no separator: with A and B held and then C
        // answered, B, A and C go out as one write.
        const QByteArray text = m_held.join() + reply.text;
        m_held.clear();
        if (!text.isEmpty()) {
            control->write(text);
            flushCompletely(control);
        }
        // After the plain reply, so "234" reaches the client before the handshake; with an
        // unreadable certificate the connection stays plain.
        if (reply.startTls)
            startServerTls(control, certificateKind());
        if (reply.closeAfter) {
            control->disconnectFromHost();
            return;
        }
        if (reply.hangAfter) {
            // Lines still waiting in the buffer are not processed either, since readyRead no
            // longer reaches this core.
            disconnect(control, &QSslSocket::readyRead, this, nullptr);
            // Nor is anything more taken in: what the client writes backs up
            // in the network's buffers and then in its own.
            control->setReadBufferSize(1);
            return;
        }
        if (reply.transfer) {
            // Replaces any transfer still waiting for its data connection.
            m_pending = reply.transfer;
            startTransferWhenReady();
        }
    }

    void dropData()
    {
        if (m_data) {
            m_data->abort();
            m_data->deleteLater();
            m_data = nullptr;
        }
    }

    void openDataPort()
    {
        // A new passive port means a new data connection: one left over from a
        // command that never used it must not receive the next transfer.
        dropData();
        delete m_dataServer;
        // Deleting the old server closes its port; the new one listens on any free local port.
        m_dataServer = new ScriptedDataServer(this);
        m_dataServer->listen(QHostAddress::LocalHost, 0);
        // The lambda captures its own server, so it does not depend on m_dataServer pointing at
        // it.
        connect(m_dataServer, &QTcpServer::newConnection, this, [this, server = m_dataServer] {
            // The cast holds because ScriptedDataServer only queues QSslSockets.
            auto *data = qobject_cast<QSslSocket *>(server->nextPendingConnection());
            if (data)
                acceptData(data);
        });
    }

    void acceptData(QSslSocket *data)
    {
        // A second connection on the same port replaces the first.
        dropData();
        m_data = data;
        // Reparented so that deleting the data server at the next EPSV or PASV does not delete
        // this socket with it.
        data->setParent(this);
        // Protection is decided when the connection arrives, from the level in force at that
        // moment.
        if (m_protectData)
            protectData(data);
        // Works in either order: if the transfer is already pending it starts now, otherwise
        // answer() starts it later.
        startTransferWhenReady();
    }

    void protectData(QSslSocket *data)
    {
        // Queued: the payload's blocking writes must not run inside the
        // socket's own handshake processing.
        connect(
            data, &QSslSocket::encrypted, this,
            [this, data = QPointer<QSslSocket>(data)] {
                {
                    QMutexLocker locker(&m_script->mutex);
                    ++m_script->protectedDataConnections;
                }
                // A connection replaced meanwhile is counted but sends nothing.
                if (data && data == m_data)
                    startTransferWhenReady();
            },
            Qt::QueuedConnection);
        // Never fall back to sending the payload in the clear.
        if (!startServerTls(data, certificateKind(true)))
            dropData();
    }

    // A protected connection carries nothing before its handshake is done.
    static bool readyForPayload(const QSslSocket *data)
    {
        // A plain connection is ready at once; a server-mode socket becomes encrypted only after
        // its handshake.
        return data->mode() == QSslSocket::UnencryptedMode || data->isEncrypted();
    }

    void startTransferWhenReady()
    {
        // Called from answer(), acceptData() and the encrypted handler; it proceeds only for the
        // last of them.
        if (!m_pending || !m_data || !readyForPayload(m_data))
            return;
        const ScriptedTransfer transfer = *m_pending;
        m_pending.reset();
        QPointer<QSslSocket> data = m_data;
        // Both are taken out of the members so that a following EPSV, whose dropData() aborts
        // m_data, cannot cut off this transfer.
        m_data = nullptr;

        // The completion reply waits for the data connection to close: at once with CloseData,
        // only when the client closes it with KeepDataOpen, never with CloseEverything.
        if (transfer.then != ScriptedTransfer::Then::CloseEverything) {
            const QByteArray completion = transfer.completion;
            // A client that stopped may have ended the session first.
            connect(data, &QSslSocket::disconnected, this, [this, completion] {
                if (m_control && m_control->state() == QAbstractSocket::ConnectedState
                    && !completion.isEmpty()) {
                    m_control->write(completion);
                    flushCompletely(m_control);
                }
            });
            connect(data, &QSslSocket::disconnected, data, &QObject::deleteLater);
        }

        // With a payload of 10 bytes and pauseAt 4, only the first 4 bytes go out, then onPause
        // runs and afterPause is sent; the other 6 payload bytes are never sent.
        data->write(transfer.pauseAt < 0 ? transfer.payload : transfer.payload.left(transfer.pauseAt));
        flushCompletely(data);
        if (transfer.pauseAt >= 0) {
            // Runs on the server thread and blocks it while it runs; the socket may be gone
            // afterwards, hence the checks on data.
            if (transfer.onPause)
                transfer.onPause();
            if (data && !transfer.afterPause.isEmpty()) {
                data->write(transfer.afterPause);
                flushCompletely(data);
            }
        }
        if (!data)
            return;
        switch (transfer.then) {
        case ScriptedTransfer::Then::CloseData:
            // A graceful close after pending writes, which in turn triggers the completion reply
            // above.
            data->disconnectFromHost();
            break;
        case ScriptedTransfer::Then::KeepDataOpen:
            break;
        case ScriptedTransfer::Then::CloseEverything:
            // Abort sends nothing further, and no completion handler was connected.
            data->abort();
            data->deleteLater();
            if (m_control)
                m_control->abort();
            break;
        }
    }

    // Shared with the public object, which outlives the core.
    std::shared_ptr<ScriptedFtpScript> m_script;
    QPointer<QSslSocket> m_control;
    QPointer<QTcpServer> m_dataServer;
    QPointer<QSslSocket> m_data;
    std::optional<ScriptedTransfer> m_pending;
    QByteArrayList m_held;      // replies held back, the next to send first
    bool m_protectData = false; // this session's data connections use TLS
};

ScriptedFtpServer::ScriptedFtpServer()
    : m_script(std::make_shared<ScriptedFtpScript>())
{
    on(QStringLiteral("USER"), "331 Password required.\r\n");
    on(QStringLiteral("PASS"), "230 Logged in.\r\n");
    on(QStringLiteral("FEAT"), "211-Features:\r\n MDTM\r\n EPSV\r\n211 End\r\n");
    on(QStringLiteral("OPTS"), "200 OK.\r\n");
    on(QStringLiteral("TYPE"), "200 Type set.\r\n");
    on(QStringLiteral("PBSZ"), "200 PBSZ=0.\r\n");
    // Reads the TLS flag under the lock; "536" without TLS, "504" for levels other than P or C,
    // otherwise the level normalised, e.g. " p" gives "200 Protection level set to P.".
    on(QStringLiteral("PROT"), [this](const QString &argument) {
        QMutexLocker locker(&m_script->mutex);
        if (!m_script->tls)
            return ScriptedReply("536 Data protection is not offered here.\r\n");
        const QString level = protectionLevel(argument);
        if (level != QLatin1String("P") && level != QLatin1String("C"))
            return ScriptedReply("504 Protection level not supported.\r\n");
        return ScriptedReply("200 Protection level set to " + level.toLatin1() + ".\r\n");
    });
    // The argument is ignored, so any AUTH gets "234" once TLS is enabled.
    on(QStringLiteral("AUTH"), [this](const QString &) {
        QMutexLocker locker(&m_script->mutex);
        ScriptedReply reply(m_script->tls ? "234 Proceed.\r\n" : "500 AUTH not understood.\r\n");
        reply.startTls = m_script->tls;
        return reply;
    });
    on(QStringLiteral("CWD"), [this](const QString &argument) {
        QMutexLocker locker(&m_script->mutex);
        // Stored exactly as given, unchecked; relative names in file() resolve against this text.
        m_script->currentDirectory = argument;
        return ScriptedReply("250 Directory changed.\r\n");
    });
    on(QStringLiteral("PWD"), [this](const QString &) {
        QMutexLocker locker(&m_script->mutex);
        return ScriptedReply("257 \"" + m_script->currentDirectory.toUtf8()
                             + "\" is the current directory.\r\n");
    });
    on(QStringLiteral("NOOP"), "200 NOOP ok.\r\n");
    on(QStringLiteral("EPSV"), "229 Entering Extended Passive Mode (|||%PORT%|)\r\n");
    on(QStringLiteral("PASV"), "227 Entering Passive Mode (127,0,0,1,%P1%,%P2%).\r\n");
    const Handler listing = [this](const QString &) {
        ScriptedReply reply("150 Here comes the listing.\r\n");
        ScriptedTransfer transfer;
        QMutexLocker locker(&m_script->mutex);
        // Copied when the command arrives, so a later setListing affects only later listings.
        transfer.payload = m_script->listing;
        reply.transfer = transfer;
        return reply;
    };
    on(QStringLiteral("LIST"), listing);
    on(QStringLiteral("MLSD"), listing);
    on(QStringLiteral("RETR"), [this](const QString &path) {
        // No lock here: file() takes it itself, and the mutex cannot be locked twice by one
        // thread. Relative paths resolve against the current directory.
        const std::optional<ScriptedFile> file = m_script->file(path);
        if (!file)
            return ScriptedReply("550 No such file.\r\n");
        ScriptedReply reply("150 Opening BINARY mode data connection.\r\n");
        ScriptedTransfer transfer;
        transfer.payload = file->content;
        reply.transfer = transfer;
        return reply;
    });
    on(QStringLiteral("MDTM"), [this](const QString &path) {
        const std::optional<ScriptedFile> file = m_script->file(path);
        // A file added without a time gets "550"; otherwise the time goes out in UTC as 14 digits,
        // year to second.
        if (!file || !file->modified.isValid())
            return ScriptedReply("550 Could not get file modification time.\r\n");
        return ScriptedReply(
            "213 " + file->modified.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "\r\n");
    });
    on(QStringLiteral("QUIT"), [](const QString &) {
        ScriptedReply reply("221 Goodbye.\r\n");
        reply.closeAfter = true;
        return reply;
    });

    // The core is built on this thread and then moved, so its sockets and timers belong to the
    // server thread.
    m_thread = new QThread;
    m_core = new ScriptedFtpServerCore(m_script);
    m_core->moveToThread(m_thread);
    m_thread->start();
    ScriptedFtpServerCore *core = m_core;
    // Blocking, so serverPort() below reads a port that is already listening.
    QMetaObject::invokeMethod(
        m_core, [core] { core->listen(QHostAddress::LocalHost, 0); }, Qt::BlockingQueuedConnection);
    m_port = m_core->serverPort();
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    ScriptedFtpServerCore *core = m_core;
    // The sockets live on the server thread, so they are shut down there before the thread stops;
    // the core is deleted only after its thread has finished.
    QMetaObject::invokeMethod(
        m_core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_core;
    delete m_thread;
}

void ScriptedFtpServer::setGreeting(const ScriptedReply &greeting)
{
    QMutexLocker locker(&m_script->mutex);
    m_script->greeting = greeting;
}

void ScriptedFtpServer::on(const QString &verb, const Handler &handler)
{
    QMutexLocker locker(&m_script->mutex);
    // The key is upper-cased to match the parsed verb, and replaces any earlier handler for it.
    m_script->handlers.insert(verb.toUpper(), handler);
}

void ScriptedFtpServer::on(const QString &verb, const ScriptedReply &reply)
{
    // The same reply is returned for every command.
    on(verb, [reply](const QString &) { return reply; });
}

void ScriptedFtpServer::setListing(const QByteArray &listing)
{
    QMutexLocker locker(&m_script->mutex);
    m_script->listing = listing;
}

void ScriptedFtpServer::addFile(const QString &path, const QByteArray &content, const QDateTime &modifiedUtc)
{
    QMutexLocker locker(&m_script->mutex);
    // Keyed by the exact path; adding the same path again replaces the file.
    m_script->files.insert(path, ScriptedFile{content, modifiedUtc});
}

void ScriptedFtpServer::enableTls(TestCertificate::Kind certificate)
{
    QMutexLocker locker(&m_script->mutex);
    // Read by the AUTH and PROT handlers whenever those commands arrive, so it affects later
    // commands only.
    m_script->tls = true;
    m_script->certificate = certificate;
}

void ScriptedFtpServer::useDataCertificate(TestCertificate::Kind certificate)
{
    QMutexLocker locker(&m_script->mutex);
    m_script->dataCertificate = certificate;
}

QStringList ScriptedFtpServer::commands() const
{
    QMutexLocker locker(&m_script->mutex);
    return m_script->commands;
}

int ScriptedFtpServer::sessions() const
{
    QMutexLocker locker(&m_script->mutex);
    return m_script->sessions;
}

int ScriptedFtpServer::protectedDataConnections() const
{
    QMutexLocker locker(&m_script->mutex);
    return m_script->protectedDataConnections;
}

int ScriptedFtpServer::count(const QString &verb) const
{
    int matches = 0;
    for (const QString &command : commands()) {
        // Compares the whole first word, case-insensitively: "retr a" counts for "RETR", "RETRX"
        // does not.
        if (command.section(QLatin1Char(' '), 0, 0).compare(verb, Qt::CaseInsensitive) == 0)
            ++matches;
    }
    return matches;
}
