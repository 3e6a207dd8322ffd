#!/usr/bin/env bash
# usage: make_debs.sh <cpack> <build dir> <output dir>
#
# Builds both Debian packages from the build folder into the output folder, for
# the packaging tests that check them.
set -euo pipefail
cpack=$1
build_dir=$2
out=$3

rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build_dir" && "$cpack" -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
ls "$out"/*.deb
