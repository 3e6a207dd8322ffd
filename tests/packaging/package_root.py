#!/usr/bin/env python3
"""Builds a root directory from packages installed on this machine, no network.

usage: package_root.py ROOT DEB [--forbid NAME-PATTERN ...]

The root holds the packages every Debian system has (those marked Essential)
and everything the Depends and Pre-Depends of DEB need, each with its files and
its entry in ROOT/var/lib/dpkg, so that `dpkg --root=ROOT --install DEB` checks
DEB's dependencies against the root and runs its maintainer scripts in it.

Before anything is copied, the packages DEB needs are checked against the
forbidden names (shell patterns such as 'libwayland-*'); each offender is
reported with the chain of dependencies that pulls it in, and the exit status
is 1. Exit status 2 means the root could not be built.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys
from collections import deque

DPKG_ADMIN = "/var/lib/dpkg"


class RootError(Exception):
    pass


def read_stanzas(path):
    """The stanzas of a dpkg status file, as (fields, text) pairs."""
    with open(path, encoding="utf-8", errors="surrogateescape") as status:
        for text in status.read().split("\n\n"):
            if not text.strip():
                continue
            fields = {}
            name = None
            for line in text.split("\n"):
                if line[:1] in (" ", "\t") and name:
                    fields[name] += "\n" + line
                elif ":" in line:
                    name, value = line.split(":", 1)
                    fields[name] = value.strip()
            yield fields, text.strip("\n") + "\n"


class InstalledPackages:
    """What this machine's dpkg knows is installed, by name and by what it provides."""

    def __init__(self, status_file):
        self.by_name = {}
        self.providers = {}
        for fields, text in read_stanzas(status_file):
            if fields.get("Status", "").split()[-1:] != ["installed"]:
                continue
            name = fields["Package"]
            # One architecture per name is enough here: the machine's own comes first.
            if name in self.by_name and fields.get("Architecture") != native_architecture():
                continue
            self.by_name[name] = (fields, text)
            for provided in split_relations(fields.get("Provides", "")):
                self.providers.setdefault(provided[0][0], []).append(name)

    def resolve(self, group):
        """The installed package that satisfies one `a | b | c` group, or None.

        The first alternative installed under its own name wins, then the first
        one an installed package provides: the same order apt prefers.
        """
        for name, _ in group:
            if name in self.by_name:
                return name
        for name, _ in group:
            if self.providers.get(name):
                return sorted(self.providers[name])[0]
        return None

    def needs(self, name):
        fields = self.by_name[name][0]
        return split_relations(fields.get("Pre-Depends", "")) + split_relations(fields.get("Depends", ""))


_architecture = None


def native_architecture():
    global _architecture
    if _architecture is None:
        _architecture = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                                       text=True).stdout.strip()
    return _architecture


def split_relations(text):
    """'a (>= 1) | b:any, c' as [[('a', '>= 1'), ('b', '')], [('c', '')]]."""
    groups = []
    for group_text in text.replace("\n", " ").split(","):
        group = []
        for alternative in group_text.split("|"):
            match = re.match(r"\s*([^\s(:\[]+)(?::\S+)?\s*(?:\(([^)]*)\))?", alternative)
            if match and match.group(1):
                group.append((match.group(1), (match.group(2) or "").strip()))
        if group:
            groups.append(group)
    return groups


def closure(installed, start_groups, start_label):
    """Every package the groups need, directly or not, with who pulled each in."""
    pulled_by = {}
    queue = deque()

    def take(groups, parent):
        for group in groups:
            name = installed.resolve(group)
            if name is None:
                wanted = " | ".join(n + (f" ({v})" if v else "") for n, v in group)
                raise RootError(f"{parent} needs {wanted}, which is not installed on this machine")
            if name not in pulled_by:
                pulled_by[name] = parent
                queue.append(name)

    take(start_groups, start_label)
    while queue:
        name = queue.popleft()
        take(installed.needs(name), name)
    return pulled_by


def chain(pulled_by, name, start_label):
    links = [name]
    while links[-1] != start_label:
        links.append(pulled_by[links[-1]])
    return " <- ".join(links)


def info_file(name, fields, suffix):
    """The package's file in dpkg's info folder: named with the architecture for Multi-Arch: same."""
    for candidate in (f"{name}:{fields.get('Architecture', '')}.{suffix}", f"{name}.{suffix}"):
        path = os.path.join(DPKG_ADMIN, "info", candidate)
        if os.path.exists(path):
            return path, candidate
    return None, None


def package_files(name, fields):
    path, _ = info_file(name, fields, "list")
    if path is None:
        raise RootError(f"dpkg has no list of the files of {name}")
    with open(path, encoding="utf-8", errors="surrogateescape") as listing:
        for line in listing:
            entry = line.rstrip("\n")
            # Folders come with their files; a folder that is a link on this
            # machine (/bin on a merged /usr) is a file to copy.
            if entry and os.path.lexists(entry) and (os.path.islink(entry) or not os.path.isdir(entry)):
                yield entry.lstrip("/")


def copy_files(root, relative_paths):
    """Copies the files, links as links, with their modes, through tar."""
    listing = "\0".join(relative_paths).encode("utf-8", errors="surrogateescape") + b"\0"
    pack = subprocess.Popen(["tar", "-C", "/", "--no-recursion", "--null", "-T", "-", "-cf", "-"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    unpack = subprocess.Popen(["tar", "-C", root, "--keep-directory-symlink", "-xpf", "-"], stdin=pack.stdout)
    pack.stdout.close()
    pack.stdin.write(listing)
    pack.stdin.close()
    if pack.wait() != 0 or unpack.wait() != 0:
        raise RootError("copying the packages' files with tar failed")


def make_admin_dir(root, installed, names):
    admin = os.path.join(root, DPKG_ADMIN.lstrip("/"))
    for folder in ("info", "updates", "triggers", "alternatives"):
        os.makedirs(os.path.join(admin, folder), exist_ok=True)
    for empty in ("available", "diversions", "statoverride"):
        open(os.path.join(admin, empty), "w").close()
    with open(os.path.join(admin, "status"), "w", encoding="utf-8", errors="surrogateescape") as status:
        for name in sorted(names):
            status.write(installed.by_name[name][1] + "\n")
    # dpkg reads each installed package's file list when it installs another.
    for name in names:
        fields = installed.by_name[name][0]
        path, file_name = info_file(name, fields, "list")
        with open(path, "rb") as source, open(os.path.join(admin, "info", file_name), "wb") as target:
            target.write(source.read())


def merged_usr_links(root):
    """The root gets /bin, /lib... as links into /usr where this machine has them."""
    for entry in os.listdir("/"):
        path = "/" + entry
        if os.path.islink(path) and os.readlink(path).startswith("usr/") and os.path.isdir(path):
            # tar writes through the link only to a folder that exists.
            os.makedirs(os.path.join(root, os.readlink(path)), exist_ok=True)
            os.symlink(os.readlink(path), os.path.join(root, entry))


def deb_needs(deb):
    fields = subprocess.run(["dpkg-deb", "--field", deb, "Pre-Depends", "Depends"], check=True,
                            capture_output=True, text=True).stdout
    relations = []
    for line in fields.splitlines():
        if ":" in line:
            relations += split_relations(line.split(":", 1)[1])
    return relations


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("deb")
    parser.add_argument("--forbid", action="append", default=[])
    args = parser.parse_args()

    installed = InstalledPackages(os.path.join(DPKG_ADMIN, "status"))
    label = os.path.basename(args.deb)
    needed = closure(installed, deb_needs(args.deb), label)
    print(f"{label} needs {len(needed)} packages: {' '.join(sorted(needed))}")
    offenders = [name for name in sorted(needed) if any(fnmatch.fnmatchcase(name, p) for p in args.forbid)]
    for name in offenders:
        print(f"FORBIDDEN: {chain(needed, name, label)}", file=sys.stderr)
    if offenders:
        return 1

    essential = [[(name, "")] for name, (fields, _) in installed.by_name.items()
                 if fields.get("Essential") == "yes"]
    base = closure(installed, essential, "Essential")
    names = set(needed) | set(base)

    os.makedirs(args.root, exist_ok=True)
    merged_usr_links(args.root)
    files = []
    for name in sorted(names):
        files += package_files(name, installed.by_name[name][0])
    copy_files(args.root, files)
    make_admin_dir(args.root, installed, names)
    print(f"the root {args.root} holds {len(names)} packages, {len(files)} files")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RootError, subprocess.CalledProcessError, OSError) as error:
        print(f"package_root.py: {error}", file=sys.stderr)
        sys.exit(2)
