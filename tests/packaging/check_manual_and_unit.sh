#!/usr/bin/env bash
# usage: check_manual_and_unit.sh <cmake> <source dir> <build dir> <project version>
#
# Both manual pages render without a warning, and skerrypull-cli's covers its
# whole interface; the systemd user unit passes systemd-analyze and starts the
# installed daemon.
set -euo pipefail
cmake=$1
source_dir=$2
build_dir=$3
version=$4

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

install_build "$cmake" "$build_dir"

# --- The manual pages.
# groff and man print problems as warnings and still exit 0: any output on
# standard error fails.
render() { # <page> <program>: renders the installed page into $work/<program>.txt
    local page=$1 program=$2
    cmp -s <(zcat "$page") "$source_dir/resources/man/$program.1" \
        || fail "the installed $program.1 is not resources/man/$program.1"
    groff -man -Tutf8 -ww -z "$source_dir/resources/man/$program.1" 2>"$work/groff.err" \
        || fail "groff exited non-zero on $program.1"
    [ ! -s "$work/groff.err" ] || fail "groff warns on $program.1: $(cat "$work/groff.err")"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/$program.txt" 2>"$work/man.err" \
        || fail "man -l exited non-zero on $program.1"
    [ ! -s "$work/man.err" ] || fail "man -l warns on $program.1: $(cat "$work/man.err")"
    grep -qx 'NAME' "$work/$program.txt" || fail "$program.1 has no NAME section"
    # The footer names the version the page describes.
    grep -Eq "^Skerrypull ${version//./\\.} " "$work/$program.txt" \
        || fail "$program.1 is not the page of Skerrypull $version: $(tail -n 1 "$work/$program.txt")"
    # What apropos and whatis will show for it.
    local whatis_line
    whatis_line=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME line of $program.1"
    [[ "$whatis_line" == *"\"$program - "?*'"' ]] || fail "lexgrog reads from $program.1: $whatis_line"
    # Every page it refers to is installed with it, or comes with systemd, which
    # the user unit needs anyway.
    local ref
    for ref in $(sed -n '/^SEE ALSO/,/^[A-Z]/p' "$work/$program.txt" | grep -Eo '[a-z.-]+\([0-9]\)'); do
        local name=${ref%(*} section=${ref#*(}
        section=${section%)}
        case "$name" in
            systemctl | journalctl) ;;
            *) [ -f "$prefix/share/man/man$section/$name.$section.gz" ] \
                || fail "$program.1 refers to $ref, which is not installed" ;;
        esac
    done
}

for program in skerrypull skerrypull-cli; do
    page=$prefix/share/man/man1/$program.1.gz
    if [ -f "$page" ]; then
        render "$page" "$program"
    else
        fail "no manual page installed for $program"
    fi
done

if [ -f "$work/skerrypull-cli.txt" ]; then
    # Justified lines have runs of spaces; the checks below look at the words,
    # each line squeezed, and the whole text as one line for phrases broken
    # across lines.
    tr -s ' ' <"$work/skerrypull-cli.txt" >"$work/lines.txt"
    flat=$(tr -s ' \n' '  ' <"$work/skerrypull-cli.txt")
    grep -qx ' skerrypull-cli - set up and run .*' "$work/lines.txt" || fail "skerrypull-cli.1 has no NAME line"

    # Every command, option and exit status of the command line.
    for command in list 'run [--dry-run] [--accept-moved-folder] [job...]' 'test job' 'history [--limit n] [job]' daemon; do
        grep -qxF -- " skerrypull-cli $command" "$work/lines.txt" \
            || fail "the synopsis lacks 'skerrypull-cli $command'"
    done
    for word in '--config file' '-n, --dry-run' '--accept-moved-folder' '-v, --verbose' '-q, --quiet' '--json' '-h, --help' '-V, --version' \
        'job add name' 'job edit job' 'mirror url local' '--password-file file' '--schedule words' \
        SKERRYPULL_CONFIG SKERRYPULL_PASSWORD SKERRYPULL_OUTCOME hook-command SIGTERM SIGINT INFO WARNING ERROR DEBUG \
        '~/.config/Tolvane/Skerrypull.ini' '~/.local/share/Tolvane/Skerrypull/history.sqlite' \
        'systemctl --user enable --now skerrypull' 'journalctl --user -u skerrypull'; do
        grep -qF -- "$word" <<<"$flat" || fail "skerrypull-cli.1 does not mention $word"
    done
    for reason in 'new,' 'newer on server' 'size changed' 'full re-sync'; do
        grep -qF -- "$reason" <<<"$flat" || fail "skerrypull-cli.1 does not give the dry run's reason '$reason'"
    done
    exit_statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/skerrypull-cli.txt" \
        | grep -Eo '^ {7}[0-9]+ ' | tr -d ' ' | paste -sd' ')
    [ "$exit_statuses" = "0 1 2 3" ] || fail "skerrypull-cli.1 lists the exit statuses '$exit_statuses', not 0 1 2 3"
fi

# --- The systemd user unit.
unit=$prefix/lib/systemd/user/skerrypull.service
if [ -f "$unit" ]; then
    # It starts the daemon of the install it belongs to.
    grep -qx "ExecStart=$prefix/bin/skerrypull-cli daemon" "$unit" \
        || fail "the unit does not start $prefix/bin/skerrypull-cli daemon: $(grep '^ExecStart' "$unit")"
    # Restarted after a failure, but not when another process owns the schedules.
    grep -qx 'Restart=on-failure' "$unit" || fail "the unit is not restarted on failure"
    grep -qx 'RestartPreventExitStatus=3' "$unit" || fail "the unit restarts after exit status 3"
    grep -qx 'WantedBy=default.target' "$unit" || fail "the unit is not started with the user's session"

    # A user manager needs a runtime folder, which a machine without a login
    # session lacks; the unit's Documentation= is looked up with man, which
    # finds the installed page through MANPATH. systemd-analyze reports unknown
    # keys and bad values and still exits 0: any output fails.
    mkdir -m 0700 "$work/runtime" "$work/home"
    if ! XDG_RUNTIME_DIR=$work/runtime HOME=$work/home MANPATH=$prefix/share/man \
        systemd-analyze --user verify "$unit" >"$work/verify.log" 2>&1; then
        fail "systemd-analyze verify exited non-zero"
    fi
    [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify: $(cat "$work/verify.log")"
else
    fail "no unit installed at lib/systemd/user/skerrypull.service"
fi

end_checks "the manual pages and the user unit in $prefix are correct"
