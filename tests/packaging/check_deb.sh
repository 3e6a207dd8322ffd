#!/usr/bin/env bash
# usage: check_deb.sh <cpack> <build dir> <project version>
#
# Builds the Debian package from the build folder, has lintian check it, checks
# what it holds and declares, and installs and removes it in an empty root.
set -euo pipefail
cpack=$1
build_dir=$2
version=$3
app_id=com.example.tolvane.skerrypull

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpack stages and writes into its -B folder, so a run of this test in parallel
# with another never shares a file with it.
if ! (cd "$build_dir" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi

arch=$(dpkg --print-architecture)
deb=$work/out/skerrypull_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: cpack made no $(basename "$deb"); it made:" >&2
    ls "$work/out" >&2
    exit 1
fi

# --- lintian: no errors. Warnings and notes are shown but allowed.
if ! lintian --no-cfg --display-info "$deb" >"$work/lintian.log" 2>&1; then
    # lintian exits non-zero on errors, and also when it could not run at all.
    grep -q '^E: ' "$work/lintian.log" || fail "lintian did not run: $(cat "$work/lintian.log")"
fi
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors:"
    grep '^E: ' "$work/lintian.log" >&2
fi

# --- The control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = skerrypull ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Tolvane <skerrypull@tolvane.example.com>" ] \
    || fail "Maintainer is '$(field Maintainer)'"
# The libraries the programs link come from dpkg-shlibdeps; the ones Qt and
# QtKeychain load at run time are named by the package itself.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for needed in libc6 libstdc++6 libqt6core6 libqt6network6 libqt6widgets6 libqt6sql6 \
    libqt6keychain1 libqt6sql6-sqlite qt6-qpa-plugins libsecret-1-0; do
    grep -qxF "$needed" <<<"$depends" || fail "Depends lacks $needed: $(field Depends)"
done

# --- Exactly these files: no headless runner, no tests, no benchmarks.
expected=(
    usr/bin/skerrypull
    usr/bin/skerrypull-cli
    usr/lib/systemd/user/skerrypull.service
    usr/share/man/man1/skerrypull.1.gz
    usr/share/man/man1/skerrypull-cli.1.gz
    usr/share/doc/skerrypull/copyright
    usr/share/doc/skerrypull/changelog.gz
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do
    expected+=(usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png)
done
wanted=$(printf '%s\n' "${expected[@]}" | sort)
dpkg-deb --contents "$deb" >"$work/contents"
actual=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "the package's files differ from the expected list:"
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

# Owned by root; programs 0755, every other file 0644, folders 0755.
while read -r mode owner _ _ _ path _; do
    [ "$owner" = root/root ] || fail "$path is owned by $owner"
    case "$path" in
        */) want=drwxr-xr-x ;;
        ./usr/bin/*) want=-rwxr-xr-x ;;
        *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done <"$work/contents"

# --- What the files say about the package.
dpkg-deb --extract "$deb" "$work/extracted"
unit=$work/extracted/usr/lib/systemd/user/skerrypull.service
grep -qx 'ExecStart=/usr/bin/skerrypull-cli daemon' "$unit" \
    || fail "the unit does not start /usr/bin/skerrypull-cli daemon: $(grep ExecStart "$unit")"
# The changelog's newest entry is this version.
changelog_top=$(zcat "$work/extracted/usr/share/doc/skerrypull/changelog.gz" | head -n 1)
[[ "$changelog_top" == "skerrypull ($version) "* ]] \
    || fail "the changelog's newest entry is '$changelog_top', not version $version"
for program in skerrypull skerrypull-cli; do
    if readelf -S "$work/extracted/usr/bin/$program" | grep -q '\.debug_info'; then
        fail "usr/bin/$program is not stripped"
    fi
done

# --- Installed into an empty root and removed again.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_in_root() {
    # The root holds none of the package's dependencies; they are checked above.
    dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-not-root "$@"
}
if dpkg_in_root --install "$deb" >"$work/install.log" 2>&1; then
    for file in "${expected[@]}"; do
        [ -f "$root/$file" ] || fail "$file is missing after the install"
    done
    [ -x "$root/usr/bin/skerrypull-cli" ] || fail "usr/bin/skerrypull-cli is not executable"
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' skerrypull)
    [ "$status" = "install ok installed" ] || fail "after the install the package is '$status'"
else
    fail "dpkg --install: $(cat "$work/install.log")"
fi

if dpkg_in_root --purge skerrypull >"$work/purge.log" 2>&1; then
    left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
        -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
    [ -z "$left" ] || fail "left behind after the removal: $left"
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' skerrypull 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] \
        || fail "after the removal the package is '$status'"
else
    fail "dpkg --purge: $(cat "$work/purge.log")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "$(basename "$deb") passes lintian, holds the expected files and installs and removes cleanly"
