#pragma once

#include "model/mirrorjob.h"

#include <QString>

// Where a run, a test or a dry run takes a job's password from: its password
// file, else its password command, else the password the settings gave
// (keyring, file or typed). Made on the engine's side from the job and
// resolved just before the worker gets the job's settings, so that the
// worker only ever sees the password itself.
//
// resolve() may block: a password command runs for up to
// kCommandTimeoutMs. Call it off the GUI thread (the run engine calls it on
// its worker's thread).
class PasswordSource
{
public:
    enum class Outcome {
        Given,         // the password is in Result::password
        FileUnusable,  // the file is missing, no regular file, unreadable, empty, or no full path
        FileNotPrivate, // the file belongs to someone else, or its group or others may use it
        CommandFailed, // the command could not start, timed out, failed, or printed no password
    };

    struct Result
    {
        Outcome outcome = Outcome::Given;
        QString password;
        QString problem; // why no password came; names the file or the command
        bool ok() const { return outcome == Outcome::Given; }
    };

    static constexpr int kCommandTimeoutMs = 30000;

    PasswordSource() = default;
    explicit PasswordSource(const MirrorJob &job);

    // Whether resolve() reads a file or runs a command.
    bool asksEachTime() const { return !m_file.isEmpty() || !m_command.isEmpty(); }

    Result resolve() const;

    // The first line of a password file: a regular file owned by the user
    // running the program, with no permission for its group or others.
    static Result fromFile(const QString &path);
    // The first line of what `/bin/sh -c command` prints, once it ended
    // well within `timeoutMs`.
    static Result fromCommand(const QString &command, int timeoutMs = kCommandTimeoutMs);

private:
    QString m_given;
    QString m_file;
    QString m_command;
};
