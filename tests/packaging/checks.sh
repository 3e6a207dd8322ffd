# Sourced by the packaging checks: each check counts its failures and goes on,
# so that one run names every problem; `end_checks` exits 1 when any failed.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A folder $work for the check, removed however the script ends.
make_work_folder() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

# The build installed into $work/prefix, as `cmake --install` puts it: $prefix.
install_build() {
    local cmake=$1 build_dir=$2
    make_work_folder
    prefix=$work/prefix
    "$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null || fail "cmake --install"
}

# Exits 1 having said how many checks failed, or prints `success` and goes on.
end_checks() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "$1"
}
