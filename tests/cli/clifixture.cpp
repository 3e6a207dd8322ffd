/*
 * Helpers that run the command-line program as a child process and prepare or inspect what it
 * works on: settings files holding jobs, file hashes and folder snapshots. run starts the program
 * from its compiled-in path, optionally behind a wrapper and with a changed environment. It feeds
 * the program standard input and collects the exit code and both output streams once it ends.
 * waitForLine instead follows a program still running, reading its output piece by piece while a
 * test waits for a given text.
 */
#include "clifixture.h"

#include "ftptestserver.h"
#include "model/appsettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace CliFixture {

QString program()
{
    // The path is fixed at build time by the macro.
    return QStringLiteral(SKERRYPULL_CLI);
}

bool startServer(FtpTestServer &server, const FtpTestServerOptions &options)
{
    if (server.start(options))
        return true;
    qWarning("%s", qPrintable(server.errorString()));
    return false;
}

Outcome run(const QStringList &arguments, int timeoutMs)
{
    // Delegates with an empty Setup: no input, the inherited environment and no wrapper.
    return run(arguments, Setup(), timeoutMs);
}

Outcome run(const QStringList &arguments, const Setup &setup, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &change : setup.environment) {
        // Splits at the first '=', so the value may hold more: "A=b=c" sets A to "b=c". An entry
        // with no '=' removes that variable.
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            environment.remove(change);
        else
            environment.insert(change.left(equals), change.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    if (setup.wrapper.isEmpty())
        process.start(program(), arguments);
    else
        process.start(setup.wrapper.first(), setup.wrapper.mid(1) + QStringList{program()} + arguments);
    // All input is written and the channel is closed before waiting, so a program reading standard
    // input sees its end instead of waiting for more.
    process.write(setup.input);
    process.closeWriteChannel();
    Outcome outcome;
    // On timeout the process is killed and reaped; a killed process does not exit normally, so
    // exitCode is then -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Both streams are read only after the end and decoded as UTF-8.
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QByteArray hashOf(const QString &file)
{
    QFile in(file);
    // An unreadable file gives an empty array, which cannot be confused with a hash because hex
    // SHA-256 is always 64 characters.
    if (!in.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&in);
    return hash.result().toHex();
}

MirrorJob job(const QString &name, const FtpTestServer &server, const QString &remoteDir, const QString &localDir)
{
    MirrorJob job;
    job.name = name;
    job.config.host = server.host();
    job.config.port = server.port();
    job.config.user = QStringLiteral("anonymous");
    job.config.password = QStringLiteral("guest@example.com");
    job.config.timeoutMs = 10000;
    job.config.remoteDir = remoteDir;
    job.config.localDir = localDir;
    // An hourly schedule, which the list shows as "Every hour".
    job.intervalMins = 60;
    return job;
}

void saveJobs(const QString &settingsFile, const QList<MirrorJob> &jobs)
{
    AppSettings settings;
    settings.setFileName(settingsFile);
    settings.savePasswords = false;
    settings.checkForUpdates = false;
    settings.jobs = jobs;
    settings.save();
}

QList<MirrorJob> loadJobs(const QString &settingsFile)
{
    AppSettings settings;
    settings.setFileName(settingsFile);
    settings.load();
    return settings.jobs;
}

QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    // Hidden and system entries are included and subfolders are walked. Without FollowSymlinks the
    // iterator does not descend through links to folders, so a link is recorded but not its
    // contents.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        // Times are kept to the millisecond, so when two snapshots are compared, any change of
        // time shows, even on a folder.
        const QString time = QString::number(info.lastModified().toMSecsSinceEpoch());
        // Links are tested first because isDir and size follow a link to its target.
        if (info.isSymLink()) {
            entries.insert(relative, QStringLiteral("link -> ") + info.symLinkTarget());
        } else if (info.isDir()) {
            entries.insert(relative, QStringLiteral("folder ") + time);
        } else {
            QFile file(info.filePath());
            // A file that cannot be opened still gets an entry, with "unreadable" in place of its
            // hash.
            QByteArray hash = "unreadable";
            if (file.open(QIODevice::ReadOnly))
                hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
            entries.insert(relative, QStringLiteral("file %1 %2 %3")
                                         .arg(QString::number(info.size()), time, QString::fromLatin1(hash)));
        }
    }
    return entries;
}

bool waitForLine(QProcess &process, const QString &text, QString &seen, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Text read by earlier calls is not searched again, so a line matched by a previous wait
    // cannot satisfy this one.
    int searchFrom = seen.size();
    for (;;) {
        seen += QString::fromUtf8(process.readAllStandardOutput());
        // For example, if seen ends "Run\nINF", the next search starts after the newline, so
        // "INFO: x" is found once the rest of that line arrives.
        const int at = seen.indexOf(text, searchFrom);
        if (at >= 0)
            return true;
        // Only whole lines were searched; the last may still be growing.
        searchFrom = std::max(searchFrom, int(seen.lastIndexOf(QLatin1Char('\n')) + 1));
        // The limit is checked only between reads, and each wait lasts at most 100 ms. Output left
        // by a process that has just ended was already read above and searched once before giving
        // up.
        if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
    }
}

} // namespace CliFixture
