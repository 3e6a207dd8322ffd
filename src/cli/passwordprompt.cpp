#include "cli/passwordprompt.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads one line from the stream, without its line break; false at the end
// of the input before any character.
bool readLine(std::FILE *in, std::string *line)
{
    line->clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line->push_back(char(c));
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return any;
}

// Echo off for as long as it lives, back as it was on every path.
class EchoOff
{
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        m_active = ::tcgetattr(fd, &m_saved) == 0;
        if (!m_active)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

} // namespace

PasswordPrompt::Answer PasswordPrompt::ask(const QString &prompt)
{
    Answer answer;
    std::string line;
    bool read = false;
    if (::isatty(STDIN_FILENO)) {
        std::fputs(qUtf8Printable(prompt), stderr);
        std::fflush(stderr);
        {
            EchoOff echoOff(STDIN_FILENO);
            read = readLine(stdin, &line);
        }
        std::fputc('\n', stderr);
    } else {
        read = readLine(stdin, &line);
    }
    if (!read) {
        answer.problem = QCoreApplication::translate("PasswordPrompt", "No password was typed: the input ended.");
        return answer;
    }
    answer.outcome = Outcome::Given;
    answer.password = QString::fromStdString(line);
    return answer;
}
