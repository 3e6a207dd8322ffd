/*
 * Runs the Python SFTP script as a child process and waits for it to report its port. start builds
 * the command line from the temporary folder (served root, host key, log file) and the scenario as
 * compact JSON. waitUntilListening then reads the script's first stdout line. The port it reports
 * is kept and passed back as --port on the next start, so a restart reuses it. kill ends the
 * process hard, and logLines and logged read the script's log file.
 */
#include "scriptedsftpserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace {

// Debian's own Python, where python3-paramiko is installed, whatever else
// PATH may find first.
const QString kPython = QStringLiteral("/usr/bin/python3");
// The one stdout line waitUntilListening expects starts with this, and the digits after it are the
// port.
const QByteArray kListening = "listening on port ";

} // namespace

ScriptedSftpServer::ScriptedSftpServer()
{
    // The served folder exists from construction, so a test can fill it before the first start.
    QDir().mkpath(servedRoot());
}

ScriptedSftpServer::~ScriptedSftpServer()
{
    kill();
}

QString ScriptedSftpServer::servedRoot() const
{
    return m_dir.filePath(QStringLiteral("served"));
}

bool ScriptedSftpServer::start(const QJsonObject &scenario)
{
    // Stopping first means a second start replaces the running server instead of running a second
    // one beside it.
    kill();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make the server's folder");
        return false;
    }
    // On the first start --port is 0; after a successful start it carries the port the script last
    // reported.
    const QStringList arguments = {
        QStringLiteral(SKERRYPULL_SCRIPTED_SFTP_SERVER),
        QStringLiteral("--root"), servedRoot(),
        QStringLiteral("--host-key"), m_dir.filePath(QStringLiteral("host_key")),
        QStringLiteral("--log"), m_dir.filePath(QStringLiteral("server.log")),
        QStringLiteral("--port"), QString::number(m_port),
        QStringLiteral("--scenario"), QString::fromUtf8(QJsonDocument(scenario).toJson(QJsonDocument::Compact)),
    };
    // Separate channels keep stderr out of the line read for the port; stderr is read only to
    // build the error message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.start(kPython, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("the scripted server did not start: %1").arg(m_process.errorString());
        return false;
    }
    return waitUntilListening();
}

bool ScriptedSftpServer::waitUntilListening()
{
    // Making a host key and loading paramiko take a moment on a busy machine.
    QDeadlineTimer deadline(30000);
    // qMax keeps the wait at 1 ms or more, since a remaining time of 0 or -1 would mean no wait or
    // no deadline.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()
            || !m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            m_error = QStringLiteral("the scripted server does not listen: %1")
                          .arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    // "listening on port 2222" gives 2222; any other line, or digits toUInt cannot parse, gives 0
    // and fails the start.
    const quint16 port = line.startsWith(kListening) ? quint16(line.mid(kListening.size()).toUInt()) : 0;
    if (port == 0) {
        m_error = QStringLiteral("the scripted server said: %1").arg(QString::fromUtf8(line));
        return false;
    }
    m_port = port;
    return true;
}

void ScriptedSftpServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waiting reaps the process, so a restart or the destructor does not proceed while the old one
    // still holds the port.
    m_process.waitForFinished(5000);
}

QList<QByteArray> ScriptedSftpServer::logLines() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A log ending in a newline splits with an empty last element, so "a\nb\n" gives ["a","b",""]
    // and then ["a","b"].
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

bool ScriptedSftpServer::logged(const QByteArray &prefix) const
{
    const QList<QByteArray> lines = logLines();
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &line) { return line.startsWith(prefix); });
}
