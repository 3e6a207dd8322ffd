#pragma once

#include "model/mirrorjob.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "ftptestserver.h"

using FtpTestServerOptions = FtpTestServer::Options;

// Running skerrypull-cli from the build tree and preparing its settings.
namespace CliFixture {

struct Outcome
{
    int exitCode = -1; // -1: crashed or did not end
    QString out;
    QString errors;
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

QString program();
// Starts a test server, saying why when it cannot.
bool startServer(FtpTestServer &server, const FtpTestServerOptions &options);
// Runs the program to its end with these arguments.
Outcome run(const QStringList &arguments, int timeoutMs = 120000);

// How to run it otherwise: what it reads on standard input, environment
// variables set ("NAME=value") or removed ("NAME"), another program before
// it (e.g. to run it as another user).
struct Setup
{
    QByteArray input;
    QStringList environment;
    QStringList wrapper;
};
Outcome run(const QStringList &arguments, const Setup &setup, int timeoutMs = 120000);

// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray hashOf(const QString &file);

// A job mirroring `remoteDir` of the server into `localDir`, anonymously.
MirrorJob job(const QString &name, const FtpTestServer &server, const QString &remoteDir, const QString &localDir);
// Writes the jobs to the settings file (passwords stay in the file).
void saveJobs(const QString &settingsFile, const QList<MirrorJob> &jobs);
QList<MirrorJob> loadJobs(const QString &settingsFile);

// Everything below a folder, without following links: for each relative
// path its kind, size, modification time, content hash or link target.
QMap<QString, QString> snapshot(const QString &root);

// Reads a running process's standard output until a line contains `text`;
// all that was read is appended to `seen`. False when the time runs out or
// the process ends first.
bool waitForLine(QProcess &process, const QString &text, QString &seen, int timeoutMs);

} // namespace CliFixture
