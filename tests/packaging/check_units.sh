#!/usr/bin/env bash
# usage: check_units.sh <cmake> <build dir>
#
# The installed systemd units pass systemd-analyze verify: the user unit, an
# instance of the user template for a settings file, and the system unit; the
# system unit runs as the user its sysusers.d file makes, with its home in its
# state folder, and its hardening keeps systemd-analyze's exposure level below 5.
set -euo pipefail
cmake=$1
build_dir=$2
highest_exposure=5.0

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

install_build "$cmake" "$build_dir"

user_unit=$prefix/lib/systemd/user/skerrypull.service
template=$prefix/lib/systemd/user/skerrypull@.service
system_unit=$prefix/lib/systemd/system/skerrypull.service
sysusers=$prefix/lib/sysusers.d/skerrypull.conf
tmpfiles=$prefix/lib/tmpfiles.d/skerrypull.conf
for file in "$user_unit" "$template" "$system_unit" "$sysusers" "$tmpfiles"; do
    [ -f "$file" ] || { echo "FAIL: ${file#"$prefix"/} is not installed" >&2; exit 1; }
done

# systemd-analyze reports unknown keys and bad values and still exits 0: any
# output fails. The units' Documentation= is looked up with man, which finds the
# installed pages through MANPATH; a user manager needs a runtime folder, which
# a machine without a login session lacks.
mkdir -m 0700 "$work/runtime" "$work/home"
verify() { # --user|--system <unit file>...
    if ! XDG_RUNTIME_DIR=$work/runtime HOME=$work/home MANPATH=$prefix/share/man \
        systemd-analyze "$1" verify "${@:2}" >"$work/verify.log" 2>&1; then
        fail "systemd-analyze $1 verify exited non-zero: $(cat "$work/verify.log")"
    elif [ -s "$work/verify.log" ]; then
        fail "systemd-analyze $1 verify: $(cat "$work/verify.log")"
    fi
}
# An instance of the template for a settings file whose path needs escaping.
instance_dir=$work/instance
mkdir "$instance_dir"
instance=$instance_dir/skerrypull@$(systemd-escape -p "$work/home/my mirrors/skerrypull.ini").service
cp "$template" "$instance"
verify --user "$user_unit" "$instance"
verify --system "$system_unit"

# --- How the units find their settings.
cli=$prefix/bin/skerrypull-cli
grep -qx "ExecStart=$cli daemon" "$user_unit" || fail "the user unit does not start $cli daemon"
grep -qx 'EnvironmentFile=-%h/.config/skerrypull/environment' "$user_unit" \
    || fail "the user unit does not read the optional ~/.config/skerrypull/environment"
# %f is the instance name unescaped, with the leading / that escaping took off.
grep -qx "ExecStart=$cli daemon --config \"%f\"" "$template" \
    || fail "the template does not start the daemon on the file its instance names: $(grep '^ExecStart' "$template")"

# --- The system unit's user, home and state folder agree.
value() { sed -n "s/^$1=//p" "$system_unit"; }
grep -qx "ExecStart=$cli daemon" "$system_unit" || fail "the system unit does not start $cli daemon"
read -r type name _ _ home _ < <(grep -v '^#' "$sysusers" | sed 's/"[^"]*"/gecos/')
[ "$type" = u ] && [ "$name" = skerrypull ] || fail "the sysusers.d file does not make the user skerrypull"
[ "$(value User)" = "$name" ] || fail "the system unit runs as '$(value User)', not $name"
[ "$(value Group)" = "$name" ] || fail "the system unit's group is '$(value Group)', not $name"
[ "$home" = "/var/lib/$(value StateDirectory)" ] \
    || fail "the user's home $home is not the state folder /var/lib/$(value StateDirectory)"
[ "$(value Environment)" = "HOME=$home" ] || fail "the system unit's HOME is '$(value Environment)', not $home"
read -r type path mode owner group _ < <(grep -v '^#' "$tmpfiles")
[ "$type $path $owner $group" = "d $home $name $name" ] || fail "the tmpfiles.d file makes '$type $path $owner $group'"
[ "$mode" = "$(value StateDirectoryMode)" ] || fail "the tmpfiles.d file's mode $mode is not the unit's $(value StateDirectoryMode)"
grep -qx 'RestartPreventExitStatus=3' "$system_unit" || fail "the system unit restarts after exit status 3"
grep -qx 'WantedBy=multi-user.target' "$system_unit" || fail "the system unit is not started with the system"

# --- Hardening, as systemd-analyze scores it: 0 is the best, 10 the worst.
if systemd-analyze security --offline=true --no-pager "$system_unit" >"$work/security.log" 2>&1; then
    exposure=$(sed -n 's/.*Overall exposure level for skerrypull\.service: \([0-9.]*\).*/\1/p' "$work/security.log")
    if [ -z "$exposure" ]; then
        fail "systemd-analyze security gave no exposure level: $(cat "$work/security.log")"
    elif ! awk -v e="$exposure" -v h="$highest_exposure" 'BEGIN { exit !(e < h) }'; then
        fail "the system unit's exposure level is $exposure, not below $highest_exposure"
        grep '✗' "$work/security.log" >&2 || true
    else
        echo "the system unit's exposure level: $exposure"
    fi
else
    fail "systemd-analyze security: $(cat "$work/security.log")"
fi

end_checks "the units in $prefix pass systemd-analyze"
