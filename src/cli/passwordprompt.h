#pragma once

#include <QString>

// Asks for a password on the terminal without showing what is typed; where
// standard input is no terminal (a script piping it in), its first line.
class PasswordPrompt
{
public:
    enum class Outcome { Given, NoInput };
    struct Answer
    {
        Outcome outcome = Outcome::NoInput;
        QString password;
        QString problem;
    };

    static Answer ask(const QString &prompt);
};
