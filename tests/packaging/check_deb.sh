#!/usr/bin/env bash
# usage: check_deb.sh <folder of the .debs> <project version>
#
# Both Debian packages pass lintian without an error or a warning, declare and
# hold what they should, and install, make the system unit's user and remove
# cleanly in an empty root.
set -euo pipefail
debs=$1
version=$2
app_id=com.example.tolvane.skerrypull
arch=$(dpkg --print-architecture)
cli_deb=$debs/skerrypull-cli_${version}_${arch}.deb
window_deb=$debs/skerrypull_${version}_${arch}.deb

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

make_work_folder

for deb in "$cli_deb" "$window_deb"; do
    if [ ! -f "$deb" ]; then
        echo "FAIL: cpack made no $(basename "$deb"); the folder holds:" >&2
        ls "$debs" >&2
        exit 1
    fi
done

# --- lintian: no errors and no warnings; informational tags are shown.
lintian --no-cfg --display-info --fail-on error,warning "$cli_deb" "$window_deb" >"$work/lintian.log" 2>&1 \
    || fail "lintian failed (exit status $?)"
# lintian also says so when it runs as root; only its tags matter.
grep -v 'running with root privileges' "$work/lintian.log" | sed '$a\\' || true
if grep -Eq '^[EW]: ' "$work/lintian.log"; then
    fail "lintian reports errors or warnings:"
    grep -E '^[EW]: ' "$work/lintian.log" >&2
fi

# --- The control fields.
field() { dpkg-deb --field "$1" "$2"; }
relation_names() { # <deb> <field>: each relation's package names, one a line
    field "$1" "$2" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | sed '/^$/d'
}
for deb in "$cli_deb" "$window_deb"; do
    name=$(basename "$deb")
    [ "$(field "$deb" Version)" = "$version" ] || fail "$name: Version is '$(field "$deb" Version)'"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$name: Architecture is '$(field "$deb" Architecture)'"
    [ "$(field "$deb" Section)" = net ] || fail "$name: Section is '$(field "$deb" Section)'"
    [ "$(field "$deb" Source)" = skerrypull ] || fail "$name: Source is '$(field "$deb" Source)'"
    [ "$(field "$deb" Maintainer)" = "Tolvane <skerrypull@tolvane.example.com>" ] \
        || fail "$name: Maintainer is '$(field "$deb" Maintainer)'"
done
[ "$(field "$cli_deb" Package)" = skerrypull-cli ] || fail "Package is '$(field "$cli_deb" Package)'"
[ "$(field "$window_deb" Package)" = skerrypull ] || fail "Package is '$(field "$window_deb" Package)'"
[ "$(field "$cli_deb" Description | head -n 1)" != "$(field "$window_deb" Description | head -n 1)" ] \
    || fail "both packages have the summary '$(field "$cli_deb" Description | head -n 1)'"

# The libraries the programs link come from dpkg-shlibdeps; the ones Qt and
# QtKeychain load at run time are named by the packages themselves.
relation_names "$cli_deb" Depends >"$work/cli-depends"
for needed in libc6 libstdc++6 libqt6core6 libqt6network6 libqt6sql6 libqt6keychain1 libqt6sql6-sqlite; do
    grep -qxF "$needed" "$work/cli-depends" || fail "skerrypull-cli: Depends lacks $needed: $(field "$cli_deb" Depends)"
done
# Nothing graphical, directly; check_cli_root.sh follows the whole closure.
for graphical in libqt6gui6 libqt6widgets6 libqt6opengl6 qt6-qpa-plugins libsecret-1-0; do
    ! grep -qxF "$graphical" "$work/cli-depends" \
        || fail "skerrypull-cli depends on $graphical: $(field "$cli_deb" Depends)"
done
# Passwords still work without a keyring: libsecret is recommended only.
relation_names "$cli_deb" Recommends | grep -qxF libsecret-1-0 \
    || fail "skerrypull-cli does not recommend libsecret-1-0: $(field "$cli_deb" Recommends)"

relation_names "$window_deb" Depends >"$work/window-depends"
field "$window_deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "skerrypull-cli (= $version)" \
    || fail "skerrypull does not depend on skerrypull-cli (= $version): $(field "$window_deb" Depends)"
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6keychain1 libqt6sql6-sqlite qt6-qpa-plugins libsecret-1-0; do
    grep -qxF "$needed" "$work/window-depends" || fail "skerrypull: Depends lacks $needed: $(field "$window_deb" Depends)"
done

# --- Exactly these files in each: the window's package has no command line,
# the command line's nothing of a desktop; neither a headless runner, a test
# or a benchmark.
cli_files=(
    usr/bin/skerrypull-cli
    usr/lib/systemd/user/skerrypull.service
    usr/lib/systemd/user/skerrypull@.service
    usr/lib/systemd/system/skerrypull.service
    usr/lib/sysusers.d/skerrypull.conf
    usr/lib/tmpfiles.d/skerrypull.conf
    usr/share/man/man1/skerrypull-cli.1.gz
    usr/share/man/man5/skerrypull-settings.5.gz
    usr/share/doc/skerrypull-cli/copyright
    usr/share/doc/skerrypull-cli/changelog.gz
)
window_files=(
    usr/bin/skerrypull
    usr/share/man/man1/skerrypull.1.gz
    usr/share/doc/skerrypull/copyright
    usr/share/doc/skerrypull/changelog.gz
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do
    window_files+=(usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png)
done

check_contents() { # <deb> <expected file>...
    local deb=$1 name
    shift
    name=$(basename "$deb")
    dpkg-deb --contents "$deb" >"$work/$name.contents"
    local wanted actual
    wanted=$(printf '%s\n' "$@" | sort)
    actual=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/$name.contents" | sort)
    if [ "$actual" != "$wanted" ]; then
        fail "the files of $name differ from the expected list:"
        diff <(echo "$wanted") <(echo "$actual") >&2 || true
    fi
    # Owned by root; programs 0755, every other file 0644, folders 0755.
    local mode owner path want
    while read -r mode owner _ _ _ path _; do
        [ "$owner" = root/root ] || fail "$name: $path is owned by $owner"
        case "$path" in
            */) want=drwxr-xr-x ;;
            ./usr/bin/*) want=-rwxr-xr-x ;;
            *) want=-rw-r--r-- ;;
        esac
        [ "$mode" = "$want" ] || fail "$name: $path has mode $mode, not $want"
    done <"$work/$name.contents"
}
check_contents "$cli_deb" "${cli_files[@]}"
check_contents "$window_deb" "${window_files[@]}"

# --- What the files say about the packages.
dpkg-deb --extract "$cli_deb" "$work/cli"
dpkg-deb --extract "$window_deb" "$work/window"
for unit in user/skerrypull.service system/skerrypull.service; do
    grep -qx 'ExecStart=/usr/bin/skerrypull-cli daemon' "$work/cli/usr/lib/systemd/$unit" \
        || fail "$unit does not start /usr/bin/skerrypull-cli daemon: $(grep ExecStart "$work/cli/usr/lib/systemd/$unit")"
done
grep -qx 'ExecStart=/usr/bin/skerrypull-cli daemon --config "%f"' "$work/cli/usr/lib/systemd/user/skerrypull@.service" \
    || fail "skerrypull@.service does not start the daemon on its instance's file"
for package in cli:skerrypull-cli window:skerrypull; do
    folder=$work/${package%%:*}
    changelog_top=$(zcat "$folder/usr/share/doc/${package#*:}/changelog.gz" | head -n 1)
    [[ "$changelog_top" == "skerrypull ($version) "* ]] \
        || fail "${package#*:}: the changelog's newest entry is '$changelog_top', not version $version"
done
for program in cli/usr/bin/skerrypull-cli window/usr/bin/skerrypull; do
    if readelf -S "$work/$program" | grep -q '\.debug_info'; then
        fail "${program#*/} is not stripped"
    fi
done

# The command line's postinst, the only maintainer script, is a valid sh script.
dpkg-deb --control "$cli_deb" "$work/cli-control"
[ -x "$work/cli-control/postinst" ] || fail "skerrypull-cli has no executable postinst"
sh -n "$work/cli-control/postinst" || fail "skerrypull-cli's postinst is not valid sh"
dpkg-deb --control "$window_deb" "$work/window-control"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/window-control/$script" ] || fail "skerrypull has a $script"
done

# --- Installed into an empty root and removed again. The maintainer scripts run
# outside the root, which they reach through DPKG_ROOT: the postinst makes the
# system unit's user and state folder there with systemd's tools, and needs the
# /etc every system has.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status"
dpkg_in_root() {
    # The root holds none of the packages' libraries; they are checked above
    # and by check_cli_root.sh.
    dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-script-chrootless "$@"
}
installed_status() {
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$1" 2>/dev/null || true
}
if dpkg_in_root --install "$cli_deb" "$window_deb" >"$work/install.log" 2>&1; then
    for file in "${cli_files[@]}" "${window_files[@]}"; do
        [ -f "$root/$file" ] || fail "$file is missing after the install"
    done
    for package in skerrypull-cli skerrypull; do
        [ "$(installed_status $package)" = "install ok installed" ] \
            || fail "after the install $package is '$(installed_status $package)'"
    done
    account=$(grep '^skerrypull:' "$root/etc/passwd" || true)
    IFS=: read -r _ _ uid gid _ home shell <<<"$account"
    [ "$home" = /var/lib/skerrypull ] || fail "the postinst made the user skerrypull as '$account'"
    [ "$shell" = /usr/sbin/nologin ] || fail "the user skerrypull may log in: '$account'"
    [ -n "$uid" ] && [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "the user skerrypull is no system user: '$account'"
    state=$(stat -c '%a %u %g' "$root/var/lib/skerrypull" 2>/dev/null || true)
    [ "$state" = "750 $uid $gid" ] || fail "/var/lib/skerrypull is '$state', not '750 $uid $gid'"
else
    fail "dpkg --install: $(cat "$work/install.log")"
fi

if dpkg_in_root --purge skerrypull skerrypull-cli >"$work/purge.log" 2>&1; then
    # The user (with the lock file of the user database) and its state folder
    # stay, as Debian keeps the users packages made and the data they hold.
    left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
        -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*' \
        -not -path ./etc -not -path ./etc/.pwd.lock -not -regex '\./etc/g?shadow-?' -not -regex '\./etc/\(passwd\|group\)-?' \
        -not -path ./var/lib/skerrypull)
    [ -z "$left" ] || fail "left behind after the removal: $left"
    for package in skerrypull-cli skerrypull; do
        status=$(installed_status $package)
        [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] \
            || fail "after the removal $package is '$status'"
    done
else
    fail "dpkg --purge: $(cat "$work/purge.log")"
fi

end_checks "$(basename "$cli_deb") and $(basename "$window_deb") pass lintian, hold the expected files and install and remove cleanly"
