// The help texts of skerrypull-cli and its commands.

#include "cli/clioptions.h"

#include <QCoreApplication>

namespace {

// Every help text is looked up under the translation context "CliOptions", so a translation file
// must hold these strings under that name; with no matching translation installed,
// QCoreApplication::translate hands back the English text unchanged.
QString tr(const char *text)
{
    return QCoreApplication::translate("CliOptions", text);
}

// The options that every command accepts. They are appended to the end of each command's help,
// after a blank line made by the leading newline. The program-wide help at the end of helpText
// does not use this text: it writes its own shorter list, which adds -V. An option added here must
// be added there too.
QString commonOptions()
{
    return tr("\nOptions for every command:\n"
              "  --config FILE   use this settings file (default: $SKERRYPULL_CONFIG, else the\n"
              "                  user's ~/.config/Tolvane/Skerrypull.ini)\n"
              "  -q, --quiet     print errors only\n"
              "  -v, --verbose   print the protocol conversation and every repeated warning\n"
              "  --json          print results as JSON, one object per line\n"
              "  -h, --help      show this help\n");
}

// The options that job add and job edit accept. Only jobHelp appends this text. mirrorHelp names
// its shared subset in one line and points to the job help instead, so an option that mirror also
// takes has to be listed in both places.
QString jobOptions()
{
    return tr("\nJob options:\n"
              "  --url URL               ftp://[USER@]HOST[:PORT][/FOLDER], ftps://... (explicit TLS)\n"
              "                          or sftp://...\n"
              "  --host HOST  --port N  --user USER  --remote FOLDER\n"
              "  --protocol ftp|ftps|implicit-ftps|sftp   (the port follows unless given)\n"
              "  --key FILE              SFTP: log in with this private key (the password is its\n"
              "                          passphrase); the SSH agent is asked first when it runs\n"
              "  --local FOLDER          the local folder (a full path; ~ is your home)\n"
              "  --name NAME             (edit) give the job another name\n"
              "  --exclude PATTERN       leave out names matching PATTERN (repeat it; --no-excludes\n"
              "                          clears them); * and ? as wildcards, a / matches a path\n"
              "  --mode new-and-changed|new-only|full   what is downloaded\n"
              "  --compare size-and-time|size|time      how a local file is judged current\n"
              "  --prune, --no-prune     delete local files that left the server (or not)\n"
              "  --recursive, --no-recursive\n"
              "  --parallel N            download over N connections at once (1-8)\n"
              "  --limit-rate KBPS       at most KBPS KB/s over all connections (0: no limit)\n"
              "  --timeout SECONDS       give up on a silent server after SECONDS\n"
              "  --schedule WORDS        'every 15m', 'hourly', 'daily 03:00', 'mon-fri 08:00,12:30';\n"
              "                          several rules separated by ';'\n"
              "  --enable, --disable     whether the schedule runs the job\n"
              "  --fingerprint SHA256    trust only the FTPS certificate or SFTP host key with this\n"
              "                          fingerprint (hex, or SHA256:base64 as ssh-keygen -l prints)\n"
              "  --forget-fingerprint    trust the next certificate or host key anew\n"
              "  --ask-password          ask for the password on the terminal, without echo\n"
              "  --password-file FILE    read the password at each run from FILE's first line\n"
              "                          (FILE must be yours and private: chmod 600)\n"
              "  --password-command CMD  run CMD at each run; its first output line is the password\n"
              "  --no-password           log in without a password\n");
}

// The usage, the job options and the common options are translated as three separate strings and
// joined afterwards. A translator therefore sees each block on its own, and the job options are
// written once even though both add and edit use them.
QString jobHelp()
{
    // "Without a password option" covers all four of --ask-password, --password-file,
    // --password-command and --no-password listed in jobOptions().
    return tr("usage: skerrypull-cli job add NAME [JOB OPTIONS] [--dry-run]\n"
              "       skerrypull-cli job edit JOB [JOB OPTIONS]\n"
              "       skerrypull-cli job show JOB\n"
              "       skerrypull-cli job remove|enable|disable JOB...\n\n"
              "Adds, changes, shows, removes, enables or disables jobs (JOB: a name or an id).\n"
              "An edit changes only what is given. add --dry-run prints the job as it would be\n"
              "stored and stores nothing. Without a password option a job has no password, or\n"
              "keeps the one it has.\n")
           + jobOptions() + commonOptions();
}

// Ends with only the common options, not the job options. Mirror's password sources are a narrower
// set than a job's: there is no --password-command or --no-password, and the environment variable
// is added.
QString mirrorHelp()
{
    return tr("usage: skerrypull-cli mirror URL LOCAL [OPTIONS]\n\n"
              "Mirrors the folder at URL (ftp://[USER@]HOST[:PORT]/FOLDER, ftps://... or\n"
              "sftp://...) into the local folder LOCAL once, without a job: nothing is stored in\n"
              "the settings. The password comes from --ask-password, --password-file FILE or\n"
              "the environment variable SKERRYPULL_PASSWORD.\n\n"
              "  -n, --dry-run           list what a mirror would download and delete, change nothing\n"
              "  --fingerprint SHA256    trust only the certificate or host key with this fingerprint\n"
              "  --verify                trust only a certificate the system vouches for, or a host\n"
              "                          key listed in ~/.ssh/known_hosts\n"
              "  --user, --port, --key, --exclude, --mode, --compare, --prune, --no-recursive,\n"
              "  --parallel, --limit-rate, --timeout, --ask-password, --password-file,\n"
              "  --accept-moved-folder   as for jobs (see 'skerrypull-cli job --help')\n")
           + commonOptions();
}

} // namespace

// Picks the text with a switch over every Command value. Each case returns its command's usage
// followed by commonOptions(), except Job and Mirror, which hand off to their helpers. For
// example, helpText(Command::Test) gives the two-line test usage, then "Options for every
// command:" through "-h, --help". Command::None, and any value the switch does not match, falls
// through to the program's general usage.
QString CliOptions::helpText(Command command)
{
    switch (command) {
    case Command::List:
        return tr("usage: skerrypull-cli list\n\n"
                  "Lists each job: its id, whether it is enabled, its schedule, its next run and its\n"
                  "last result.\n")
               + commonOptions();
    // This text documents the run command's --dry-run and --accept-moved-folder. They correspond
    // to CliOptions::dryRun and CliOptions::acceptMovedFolder, so the wording has to follow what
    // those flags make a run do.
    case Command::Run:
        return tr("usage: skerrypull-cli run [--dry-run] [--accept-moved-folder] [JOB...]\n\n"
                  "Runs the named jobs (by name or id), or every enabled job, one after another.\n"
                  "Exit status 0 only when every run succeeded; the failed runs' reasons are\n"
                  "printed at the end, on standard error.\n\n"
                  "  -n, --dry-run   walk and decide as a run would, but download, write and delete\n"
                  "                  nothing: list each file a run would download, with its reason,\n"
                  "                  and each local file or folder it would delete\n"
                  "  --accept-moved-folder\n"
                  "                  mirror into each job's local folder where it leads now, also\n"
                  "                  when that is another place than at the job's last run (the\n"
                  "                  folder became a link, or its link was changed); without it\n"
                  "                  such a run fails and writes nothing\n")
               + commonOptions();
    case Command::Test:
        return tr("usage: skerrypull-cli test JOB\n\n"
                  "Logs in to the job's server and lists its remote folder, transferring nothing.\n")
               + commonOptions();
    // "20 when not given" repeats the default of CliOptions::limit; the two have to change
    // together.
    case Command::History:
        return tr("usage: skerrypull-cli history [--limit N] [JOB]\n\n"
                  "Shows the past runs of the job, or of every job, newest first.\n\n"
                  "  --limit N       at most N runs per job (20 when not given)\n")
               + commonOptions();
    // The daemon help states that a single process runs a settings file's schedules. This is the
    // case that exit status 3 in the general help covers ("another process runs the schedules").
    case Command::Daemon:
        return tr("usage: skerrypull-cli daemon\n\n"
                  "Runs the enabled jobs on their schedules, one at a time, until SIGTERM or\n"
                  "SIGINT; takes changes to the settings file as they are saved and writes one\n"
                  "line per event. Only one process runs the schedules of a settings file.\n")
               + commonOptions();
    // Job and Mirror build longer texts from the shared pieces above, so their cases only delegate
    // to those helpers.
    case Command::Job:
        return jobHelp();
    case Command::Mirror:
        return mirrorHelp();
    case Command::Settings:
        // Lists the keys and values that "settings set" accepts. The text is not derived from the
        // parser, so a new key must be added here by hand.
        return tr("usage: skerrypull-cli settings [set KEY VALUE]\n\n"
                  "Shows the program's options, or sets one:\n"
                  "  hook-command CMD        run CMD (with /bin/sh) after each run; the job, outcome,\n"
                  "                          counts and reason are in SKERRYPULL_* variables ('' for none)\n"
                  "  hook-when always|failure  after every run, or only after runs that did not succeed\n"
                  "  save-passwords yes|no   keep typed passwords (in the keyring, else obfuscated)\n")
               + commonOptions();
    // Breaks rather than returning, so that the general usage below is written once and serves
    // both None and any unmatched value.
    case Command::None:
        break;
    }
    // The program-wide help. It lists the commands, a shorter form of the common options with
    // --version, and the meaning of exit statuses 0 to 3. The command lines shown here repeat the
    // usage lines of the cases above, so a change to a command's arguments has to be made in both
    // places.
    return tr("usage: skerrypull-cli [OPTIONS] COMMAND [ARGUMENTS]\n\n"
              "Sets up and mirrors Skerrypull's jobs without a window.\n\n"
              "Commands:\n"
              "  list                       each job with its id, schedule, next run and last result\n"
              "  run [--dry-run] [JOB...]   run the named jobs, or every enabled job\n"
              "  test JOB                   log in and list the job's remote folder\n"
              "  history [--limit N] [JOB]  past runs, newest first\n"
              "  daemon                     run the jobs on their schedules until stopped\n"
              "  job add NAME [OPTIONS]     add a job (see 'skerrypull-cli job --help')\n"
              "  job edit|show JOB          change or show a job\n"
              "  job remove|enable|disable JOB...\n"
              "  mirror URL LOCAL           mirror once without a job\n"
              "  settings [set KEY VALUE]   the program's options, such as the hook after runs\n\n"
              "Options:\n"
              "  --config FILE   use this settings file (default: $SKERRYPULL_CONFIG, else the\n"
              "                  user's file)\n"
              "  -q, --quiet     print errors only\n"
              "  -v, --verbose   print the protocol conversation and every repeated warning\n"
              "  --json          print results as JSON, one object per line\n"
              "  -h, --help      show this help, or a command's with the command\n"
              "  -V, --version   show the version\n\n"
              "Results go to standard output, errors and warnings to standard error.\n"
              "Exit status: 0 success, 1 a run or test failed or was stopped, 2 a wrong command\n"
              "line or an unknown job, 3 the settings cannot be used (no home folder, a file that\n"
              "is unreadable, a folder, not UTF-8, not a settings file, or holds values that mean\n"
              "nothing) or another process runs the schedules.\n");
}
