#pragma once

#include <QString>

// Makes `path` a regular file that only its owner can read or write, before a
// writer replaces it with new contents. Writers that replace a file atomically
// (QSaveFile, and QSettings through it) give the new file the permissions of
// the old one, or 0666 less the umask when there is none; making the old file
// private first keeps passwords and history from ever being readable by others.
//
// A missing file is created empty with mode 0600 (its folder too, when
// needed). An existing file loses every group and other permission; the
// owner's are left as they are. A symbolic link is never followed: it is left
// alone and reported, as is anything that is not a regular file.
//
// Returns false with a readable reason in `reason` (may be null) when the
// file could not be made private.
bool makePrivateFile(const QString &path, QString *reason = nullptr);

// Replaces the file at `path` with `contents` in one step (its folder made
// when needed), readable and writable by its owner only: what a run keeps
// about a user's server and folders is nobody else's business. False when
// it could not be written; the old contents then stay.
bool writePrivateFileAtomically(const QString &path, const QByteArray &contents);
