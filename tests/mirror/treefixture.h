#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Small helpers for building remote trees and checking mirrored ones.
namespace TreeFixture {

// A fixed, whole-second modification time in the past, distinct per seed.
QDateTime fixedTime(int seed);

// Writes `content` to `path` (creating folders) and sets its modification time.
bool writeFile(const QString &path, const QByteArray &content, const QDateTime &modified);

// Sets a file's modification time.
bool setModified(const QString &path, const QDateTime &modified);

// Differences between a served tree and its mirror: regular files must have
// the same bytes and the same modification time to the second, folders must
// exist, nothing in the mirror may be a symbolic link, and the mirror may hold
// nothing the source lacks. Symbolic links of the source are not compared.
// An empty list means the trees match.
QStringList differences(const QString &source, const QString &mirror);

// Every path below `root`, relative to it, sorted.
QStringList listTree(const QString &root);

// The temporary files of our downloads below `root`, relative to it.
QStringList temporaryFiles(const QString &root);

} // namespace TreeFixture
