#!/usr/bin/env bash
# usage: check_install.sh <cmake> <source dir> <build dir>
set -euo pipefail
cmake=$1
source_dir=$2
build_dir=$3
app_id=com.example.tolvane.skerrypull

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

desktop_file=$source_dir/resources/desktop/$app_id.desktop
metainfo_file=$source_dir/resources/desktop/$app_id.metainfo.xml

# desktop-file-validate prints problems but exits 0 on some of them; any output fails.
report=$(desktop-file-validate "$desktop_file" 2>&1) || fail "desktop-file-validate exited non-zero"
[ -z "$report" ] || fail "desktop-file-validate: $report"
# No network here: URLs are checked for form only. Anything above a pedantic hint fails.
appstreamcli validate --no-net --strict "$metainfo_file" || fail "appstreamcli validate"

"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null || fail "cmake --install"

expected=(
    bin/skerrypull
    bin/skerrypull-cli
    share/man/man1/skerrypull.1.gz
    share/man/man1/skerrypull-cli.1.gz
    share/man/man5/skerrypull-settings.5.gz
    lib/systemd/user/skerrypull.service
    lib/systemd/user/skerrypull@.service
    lib/systemd/system/skerrypull.service
    lib/sysusers.d/skerrypull.conf
    lib/tmpfiles.d/skerrypull.conf
    share/applications/$app_id.desktop
    share/metainfo/$app_id.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do
    expected+=(share/icons/hicolor/${size}x${size}/apps/$app_id.png)
done

# Exactly these files: the headless runner, the tests and the Debian package's own
# files stay out of an install.
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "installed files differ from the expected list:"
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

for program in skerrypull skerrypull-cli; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

# Each icon really has the size of the folder it is installed in.
png_size() {
    # Width and height are the big-endian words at bytes 16..23 of a PNG file.
    local bytes
    bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
    set -- $bytes
    echo "$(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 ))x$(( ($5 << 24) | ($6 << 16) | ($7 << 8) | $8 ))"
}
for size in 16 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$icon" ] || continue
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
        || fail "$icon is not a PNG file"
    [ "$(png_size "$icon")" = "${size}x${size}" ] \
        || fail "$icon is $(png_size "$icon"), not ${size}x${size}"
done

# The installed entry still validates, starts the installed program by name and
# names the installed icon; the metainfo launches that entry.
installed_desktop=$prefix/share/applications/$app_id.desktop
if [ -f "$installed_desktop" ]; then
    report=$(desktop-file-validate "$installed_desktop" 2>&1) || fail "installed entry does not validate"
    [ -z "$report" ] || fail "installed entry: $report"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$installed_desktop")
    [ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
    grep -qx "Icon=$app_id" "$installed_desktop" || fail "the entry does not name the icon $app_id"
fi
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$prefix/share/metainfo/$app_id.metainfo.xml" 2>/dev/null \
    || fail "the metainfo does not launch $app_id.desktop"
grep -q "<id>$app_id</id>" "$prefix/share/metainfo/$app_id.metainfo.xml" 2>/dev/null \
    || fail "the metainfo id is not $app_id"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "desktop entry, metainfo and install into $prefix are correct"
