/*
 * Writes, reads and repairs the program's XDG autostart desktop entry. setEnabled() builds the
 * text with entryText() around execLine(), which names the program bare when PATH finds this very
 * binary and otherwise quotes its full path with execArgument(). Reading goes the other way:
 * startedProgram() takes the first Exec= line and firstExecArgument() undoes the escaping and
 * quoting. That lets repairIfStale() check whether the program still exists and rewrite the entry
 * when it does not.
 */
#include "app/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QString kFileName = QStringLiteral("com.example.tolvane.skerrypull.desktop");

const QString kProgramName = QStringLiteral("skerrypull");

// The Exec line goes in as given, so it must already be escaped; --hidden follows it as a separate
// argument.
QByteArray entryText(const QString &execLine)
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Skerrypull\n"
                             "Comment=Mirror folders from FTP, FTPS and SFTP servers on a schedule\n"
                             "Exec=")
           + execLine.toUtf8()
           + QByteArrayLiteral(" --hidden\n"
                               "Icon=com.example.tolvane.skerrypull\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n");
}

// An argument of an Exec line: quoted where the desktop entry rules reserve
// a character, then escaped as every string value of the file is.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    if (std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); })) {
        quoted.clear();
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // A literal percent sign is doubled whether or not the argument was quoted, since a single one
    // would start a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Runs after quoting, so a backslash added inside the quotes is doubled again: the argument
    // a\b becomes "a\\b" after quoting and "a\\\\b" in the file.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    quoted.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return quoted;
}

// A string value of a desktop entry as it reads, its escapes undone.
QString unescapedValue(const QString &value)
{
    QString plain;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash that ends the value has nothing to escape and is kept. After a backslash,
        // any character but n, t, s or r stands for itself, so a doubled backslash gives one.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        const QChar next = value.at(++i);
        plain += next == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                 : next == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                 : next == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                 : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                                            : next;
    }
    return plain;
}

// The reverse of execArgument() for the first argument of an Exec line.
QString firstExecArgument(const QString &value)
{
    // Escapes are undone before %% is collapsed, the reverse of the order execArgument() applies
    // them.
    const QString line = unescapedValue(value).replace(QStringLiteral("%%"), QStringLiteral("%"));
    // An unquoted line ends its first argument at the first space, so "skerrypull --hidden" gives
    // skerrypull.
    if (!line.startsWith(QLatin1Char('"')))
        return line.section(QLatin1Char(' '), 0, 0);
    QString argument;
    for (int i = 1; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"'))
            return argument;
        // Inside quotes a backslash keeps the character after it, so an escaped quote does not end
        // the argument.
        if (c == QLatin1Char('\\') && i + 1 < line.size())
            ++i;
        argument += line.at(i);
    }
    return QString(); // no closing quote: not a program
}

QString tr(const char *text)
{
    return QCoreApplication::translate("AutostartEntry", text);
}

// The XDG base directory rules: an unset, empty or relative XDG_CONFIG_HOME
// is ignored.
QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

// An empty `program` falls back to the path of the running executable.
AutostartEntry::AutostartEntry(QString program)
    : m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
}

QString AutostartEntry::execLine() const
{
    const QString onPath = QStandardPaths::findExecutable(kProgramName);
    // Comparing canonical paths lets a symlink on PATH that leads to this same binary count as
    // this program.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(m_program).canonicalFilePath())
        return kProgramName;
    return execArgument(m_program);
}

QString AutostartEntry::path() const
{
    return QDir::cleanPath(configHome() + QStringLiteral("/autostart/") + kFileName);
}

bool AutostartEntry::isEnabled() const
{
    // A file that cannot be opened, a missing one included, counts as off. Either off line
    // anywhere in the file turns it off, but it must match exactly after trimming.
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled, QString *error) const
{
    const QString file = path();
    // Switching off only deletes the file, and an entry that is already gone is success.
    if (!enabled) {
        // `error` is written without a check, so callers must pass a valid pointer.
        if (QFileInfo::exists(file) && !QFile::remove(file)) {
            *error = tr("Cannot remove %1.").arg(QDir::toNativeSeparators(file));
            return false;
        }
        return true;
    }

    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = tr("Cannot create the folder %1.").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Written whole or not at all: a desktop reading half an entry at login
    // might start nothing or something else.
    const QByteArray entry = entryText(execLine());
    QSaveFile out(file);
    // Any failure leaves the old entry as it was, since QSaveFile replaces the file only at
    // commit().
    if (!out.open(QIODevice::WriteOnly) || out.write(entry) != entry.size() || !out.commit()) {
        *error = tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(file), out.errorString());
        return false;
    }
    return true;
}

QString AutostartEntry::startedProgram() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Only the first Exec= line counts; the rest of the file is not read.
        if (line.startsWith(QLatin1String("Exec=")))
            return firstExecArgument(line.mid(5).trimmed());
    }
    return QString();
}

bool AutostartEntry::repairIfStale() const
{
    if (!isEnabled())
        return false;
    const QString program = startedProgram();
    // An absolute path must be an executable file, while a bare name must be found on PATH, as the
    // desktop would look it up.
    const bool found = QDir::isAbsolutePath(program) ? QFileInfo(program).isExecutable()
                                                     : !QStandardPaths::findExecutable(program).isEmpty();
    if (found)
        return false;
    QString error;
    // The reason is dropped: a failed rewrite shows only as false, the same result as an entry
    // that needed no repair.
    return setEnabled(true, &error);
}
