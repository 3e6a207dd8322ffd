#!/usr/bin/env bash
# usage: check_cli_root.sh <folder of the .debs> <project version> <source dir>
#
# The command line's package needs nothing graphical: the packages its Depends
# pull in, followed to the end on this machine, hold no Qt GUI, X11, Wayland or
# OpenGL library, and in a root that holds only them and the packages every
# Debian system has, dpkg installs it (checking its dependencies against that
# root and running its postinst there) and the program runs. Needs root: the
# program runs in a chroot.
set -euo pipefail
debs=$1
version=$2
source_dir=$3
deb=$debs/skerrypull-cli_${version}_$(dpkg --print-architecture).deb

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "FAIL: the chroot needs root" >&2; exit 1; }

make_work_folder
root=$work/root

# --- The root: refused when anything graphical is needed.
forbidden=(libqt6gui6 libqt6widgets6 libqt6opengl6 qt6-qpa-plugins 'libx11-*' 'libxcb*' 'libwayland-*'
    'libgl1*' 'libegl*' 'libgles*' 'libglx*' 'libdrm*' '*mesa*' 'libxkbcommon*' 'fontconfig*' 'libfreetype*')
forbid_args=()
for name in "${forbidden[@]}"; do
    forbid_args+=(--forbid "$name")
done
if ! python3 "$source_dir/tests/packaging/package_root.py" "$root" "$deb" "${forbid_args[@]}"; then
    echo "FAIL: the root for $(basename "$deb") could not be built" >&2
    exit 1
fi
# What every system has beyond its packages: a user database (base-passwd's),
# root's home folder and /dev/null for the maintainer scripts.
cp /usr/share/base-passwd/passwd.master "$root/etc/passwd"
cp /usr/share/base-passwd/group.master "$root/etc/group"
install -d -m 0700 "$root/root"
# A container may refuse device nodes: a plain file takes what is written to it
# just as well.
mkdir -p "$root/dev"
mknod -m 0666 "$root/dev/null" c 1 3 2>/dev/null || install -m 0666 /dev/null "$root/dev/null"

dpkg_in_root() {
    dpkg --root="$root" --log="$work/dpkg.log" "$@"
}
status_in_root() {
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' skerrypull-cli 2>/dev/null || true
}

# --- dpkg checks the dependencies against the root: without the SQL driver
# (which no library links, so only the package names it) it refuses.
status_file=$root/var/lib/dpkg/status
cp "$status_file" "$work/status.full"
awk -v RS= -v ORS='\n\n' '!/^Package: libqt6sql6-sqlite\n/' "$work/status.full" >"$status_file"
if dpkg_in_root --install "$deb" >"$work/refused.log" 2>&1; then
    fail "dpkg installed skerrypull-cli into a root without libqt6sql6-sqlite"
elif ! grep -q 'libqt6sql6-sqlite' "$work/refused.log"; then
    fail "dpkg refused skerrypull-cli for another reason: $(cat "$work/refused.log")"
fi
dpkg_in_root --purge skerrypull-cli >/dev/null 2>&1 || true
# Put back as built, with what the purge changed of the other packages' entries.
awk -v RS= -v ORS='\n\n' '/^Package: libqt6sql6-sqlite\n/' "$work/status.full" >>"$status_file"

# --- Installed for real: no forcing of any kind.
if dpkg_in_root --install "$deb" >"$work/install.log" 2>&1; then
    [ "$(status_in_root)" = "install ok installed" ] || fail "after the install skerrypull-cli is '$(status_in_root)'"
else
    fail "dpkg --install into the root: $(cat "$work/install.log")"
fi
# The root has no systemd: the postinst made no user, and said nothing.
! grep -q '^skerrypull:' "$root/etc/passwd" || fail "the postinst made a user without systemd-sysusers"
if grep -q 'postinst' "$work/install.log"; then
    fail "the postinst complained: $(cat "$work/install.log")"
fi

# --- The program runs there.
if chroot "$root" /usr/bin/skerrypull-cli --version >"$work/version.out" 2>"$work/version.err"; then
    grep -qxF "skerrypull-cli $version" "$work/version.out" \
        || fail "--version in the root printed: $(cat "$work/version.out")"
else
    fail "skerrypull-cli --version in the root: $(cat "$work/version.err")"
fi
if chroot "$root" env HOME=/root /usr/bin/skerrypull-cli list >"$work/list.out" 2>"$work/list.err"; then
    grep -q '^No jobs' "$work/list.out" || fail "list in the empty root printed: $(cat "$work/list.out")"
    [ ! -s "$work/list.err" ] || fail "list in the root warned: $(cat "$work/list.err")"
else
    fail "skerrypull-cli list in the root: $(cat "$work/list.err")"
fi

end_checks "$(basename "$deb") installs and runs in a root without any graphical package"
