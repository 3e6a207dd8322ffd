#!/usr/bin/env bash
# usage: check_settings_manual.sh <cmake> <source dir> <build dir> <project version>
#
# The settings file's manual page is installed, renders without a warning,
# describes every key the program reads or writes, and its example files are
# files the program reads, with the schedules the page says.
set -euo pipefail
cmake=$1
source_dir=$2
build_dir=$3
version=$4
source_page=$source_dir/resources/man/skerrypull-settings.5

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

install_build "$cmake" "$build_dir"

# --- Installed and rendered. groff and man print problems as warnings and
# still exit 0: any output on standard error fails.
page=$prefix/share/man/man5/skerrypull-settings.5.gz
[ -f "$page" ] || { echo "FAIL: share/man/man5/skerrypull-settings.5.gz is not installed" >&2; exit 1; }
cmp -s <(zcat "$page") "$source_page" || fail "the installed page is not resources/man/skerrypull-settings.5"
groff -man -Tutf8 -ww -z "$source_page" 2>"$work/groff.err" || fail "groff exited non-zero"
[ ! -s "$work/groff.err" ] || fail "groff warns: $(cat "$work/groff.err")"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.err" || fail "man -l exited non-zero"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
grep -Eq "^Skerrypull ${version//./\\.} " "$work/page.txt" \
    || fail "the page is not that of Skerrypull $version: $(tail -n 1 "$work/page.txt")"
whatis_line=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME line"
[[ "$whatis_line" == *'"skerrypull-settings - '?*'"' ]] || fail "lexgrog reads: $whatis_line"

# --- Every key. Those the program's settings code names, and those of the
# command line's password sources and hook, each described under its own
# heading: a line of the rendered page that starts with the key.
keys=$(grep -ho 'QStringLiteral("[a-z][A-Za-z0-9]*")' \
        "$source_dir/src/model/appsettings.cpp" "$source_dir/src/model/settingssnapshot.cpp" \
    | sed 's/.*("\(.*\)")/\1/' | sort -u)
keys+=$'\n'"$(grep -o '"[a-zA-Z]*"' <(sed -n '/kOlderScheduleKeys\[\] = {/,/};/p' "$source_dir/src/model/appsettings.cpp") \
    | tr -d '"')"
keys+=$'\n'"passwordFile passwordCommand hookCommand hookWhen"
described=0
for key in $keys; do
    case "$key" in
        jobs | size) grep -qE "(\[$key\]|$key=)" "$work/page.txt" || fail "the page does not describe '$key'" ;;
        *) if grep -Eq "^ {7}([a-zA-Z]+, )*$key([ ,]|$)" "$work/page.txt"; then
               described=$((described + 1))
           else
               fail "the page has no entry for the key '$key'"
           fi ;;
    esac
done
[ "$described" -ge 30 ] || fail "only $described keys were found to check: is the settings code where this test looks?"
grep -qF 'plain:secret' "$work/page.txt" || fail "the page does not describe password=plain:"
for variable in JOB JOB_ID OUTCOME DOWNLOADED UP_TO_DATE DELETED FAILED BYTES REASON SERVER LOCAL_FOLDER STARTED FINISHED; do
    grep -q "SKERRYPULL_$variable\b" "$work/page.txt" || fail "the page does not describe the hook's SKERRYPULL_$variable"
done

# --- The examples: each file in the page, as it is printed, is read by the
# program with every job it holds, and the schedules come out as the page says.
awk '/^\.EX/ { n++; keep = 1; next } /^\.EE/ { keep = 0 } keep { print > (dir "/example" n ".ini") }' \
    dir="$work" "$source_page"
examples=0
for example in "$work"/example*.ini; do
    [ -f "$example" ] || continue
    head -n 1 "$example" | grep -q '^\[' || continue
    examples=$((examples + 1))
    sed -i 's/\\e/\\/g; s/\\-/-/g' "$example"
    names=$(sed -n 's/^[0-9]*\\name=//p' "$example")
    mkdir -p "$work/home"
    if HOME=$work/home "$prefix/bin/skerrypull-cli" --config "$example" list >"$work/list.out" 2>"$work/list.err"; then
        for name in $names; do
            grep -qw "$name" "$work/list.out" || fail "$(basename "$example"): list does not show the job $name"
        done
        grep -w Releases "$work/list.out" | grep -q 'Daily at 03:00' \
            || fail "$(basename "$example"): rules=127:8:0 is not daily at 03:00: $(cat "$work/list.out")"
    else
        fail "$(basename "$example") is not a file the program reads: $(cat "$work/list.err")"
    fi
done
[ "$examples" -ge 2 ] || fail "the page has $examples example files, not 2"

end_checks "the settings manual page is installed, renders cleanly and describes every key"
