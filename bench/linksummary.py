"""bench/link's tables: wall times of the first mirror and the re-run per link, server and protocol,
quiet and under load, each row with its floor; peak memory; the wide tree's memory beside bench/run's
2,000-file tree; the large SFTP file.

Measurement IDs are [LOAD.]PHASE.LINK.SERVER.PROTOCOL.TOOL: LOAD is left out when quiet, PHASE is
first or rerun (flat-first, flat-rerun: the 2,000-file tree beside the wide one), LINK lo or
<RTT>ms. Beside the figures (figures.py) an ID may have ID.failed (the client failed or left files
out), ID.copied (a first mirror replaced by a copy of the server's tree, not timed) and
ID.rewritten (files the timed re-runs wrote or touched, one count per round). results/params holds
the tree's counts and the run's settings as KEY=VALUE lines.
"""
import glob
import os

from figures import load, ratio

LINK_TOOLS = ["skerrypull-parallel", "skerrypull", "lftp", "lftp-parallel", "wget", "rclone", "rclone-nohash",
              "openssh-sftp"]
LINK_TOOL_NAMES = {"skerrypull": "skerrypull --parallel 1", "skerrypull-parallel": "skerrypull (default: 4)",
                   "lftp": "lftp mirror", "lftp-parallel": "lftp mirror --parallel=4", "wget": "wget -m",
                   "rclone": "rclone", "rclone-nohash": "rclone disable_hashcheck", "openssh-sftp": "OpenSSH sftp"}
LINK_SERVERS = ["vsftpd", "proftpd", "mlsd", "sshd"]
LINK_SERVER_NAMES = {"vsftpd": "vsftpd (LIST+MDTM)", "proftpd": "ProFTPD (MLSD)", "mlsd": "pyftpdlib (MLSD)",
                     "sshd": "OpenSSH sshd"}
LINK_PROTOCOLS = {"vsftpd": ("ftp", "ftps"), "proftpd": ("ftp", "ftps"), "mlsd": ("ftp", "ftps"),
                  "sshd": ("sftp",)}
BIG_TOOLS = ["skerrypull-parallel", "openssh-sftp", "scp"]
BIG_TOOL_NAMES = {"skerrypull-parallel": "skerrypull (defaults)", "openssh-sftp": "OpenSSH sftp get",
                  "scp": "OpenSSH scp"}

# What results/params says when it is missing (results of bench/link before it wrote one).
DEFAULT_PARAMS = {"tree": "link", "tree_title": "500 files of 1-8 KiB in 20 folders + 10 x 1 MiB",
                  "files": "510", "listings": "21", "mdtm_batches": "21", "bytes": "12789511",
                  "connections": "4", "rate": "0", "loads": "quiet"}


def read_params(results):
    params = dict(DEFAULT_PARAMS)
    path = os.path.join(results, "params")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    params[key] = value
    return params


# ---------------------------------------------------------------- the floor
# The least time a client could take over the forwarder, counted in round trips (README, "The
# floor"). bench/slowlink.py delays what goes each way by half the round-trip time but not the TCP
# handshake: a data connection is open at once, and the server's first bytes on it travel half a
# round trip. A transfer (a listing or a file) is counted for a client that sends the next EPSV
# before the previous transfer's 226 and its RETR (or MLSD, LIST) once that EPSV's 229 names the
# port: one round trip per transfer, one data connection at a time on each control connection.
# Over FTPS each data connection first takes a TLS handshake (resumed, TLS 1.3) of one more.
LOGIN_ROUND_TRIPS = {
    # greeting (half a round trip), USER, PASS, FEAT with TYPE I behind it
    "ftp": 0.5 + 1 + 1 + 1,
    # and before USER: AUTH TLS, the TLS 1.3 handshake (USER goes out with the client's Finished);
    # PBSZ 0 and PROT P behind FEAT
    "ftps": 0.5 + 1 + 1 + 1 + 1 + 1,
}
# The bench's vsftpd lets the anonymous user in at USER (no_anon_password=YES): no PASS.
LOGIN_WITHOUT_PASS = {"vsftpd"}
TRANSFER_ROUND_TRIPS = {"ftp": 1.0, "ftps": 2.0}
# Servers whose listings give times only to the minute or the day: a first mirror asks MDTM for
# every file, all of a folder's at once (one round trip per folder). A re-run asks none: the
# times are remembered from the previous run, as skerrypull keeps them.
LIST_SERVERS = {"vsftpd"}


def floor_round_trips(params, server, protocol, phase):
    """Round trips of the whole run summed over all connections; None where there is no floor."""
    if protocol not in LOGIN_ROUND_TRIPS:
        return None
    connections = int(params["connections"])
    transfers = int(params["listings"]) + (int(params["files"]) if phase == "first" else 0)
    mdtm = int(params["mdtm_batches"]) if server in LIST_SERVERS and phase == "first" else 0
    login = LOGIN_ROUND_TRIPS[protocol] - (1 if server in LOGIN_WITHOUT_PASS else 0)
    return connections * login + transfers * TRANSFER_ROUND_TRIPS[protocol] + mdtm


def floor_seconds(params, server, protocol, phase, rtt_ms):
    """Round trips x RTT / connections, plus the bytes / the link's bandwidth when it has one."""
    round_trips = floor_round_trips(params, server, protocol, phase)
    rate = float(params["rate"]) * 1e6
    if round_trips is None or (rtt_ms == 0 and rate == 0):
        return None
    seconds = round_trips * rtt_ms / 1000.0 / int(params["connections"])
    if rate > 0 and phase == "first":
        seconds += int(params["bytes"]) / rate
    return seconds


# ---------------------------------------------------------------- tables
def link_cell(f, ours):
    if f is None:
        return "—"
    if ours is None or f is ours:
        return "%.2f s" % f.wall
    return "%.2f s (%s)" % (f.wall, ratio(ours.wall, f.wall))


def rewritten(results, ident):
    """Files the timed re-runs of ident wrote or touched (the most in any round)."""
    path = os.path.join(results, ident + ".rewritten")
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return max([int(line) for line in f if line.strip().isdigit()] or [0])


class Row:
    """One link, server and protocol of one phase under one load."""

    def __init__(self, results, ident_of, tools):
        self.idents = {t: ident_of(t) for t in tools}
        exists = lambda t, suffix: os.path.exists(os.path.join(results, self.idents[t] + suffix))
        self.failed = {t for t in tools if exists(t, ".failed")}
        self.copied = {t for t in tools if exists(t, ".copied")}
        self.figures = {t: None if t in self.failed else load(results, self.idents[t]) for t in tools}
        self.rewritten = {t: rewritten(results, self.idents[t]) for t in tools}

    def empty(self):
        return all(v is None for v in self.figures.values()) and not self.failed and not self.copied

    def ours(self):
        return self.figures.get("skerrypull-parallel") or self.figures.get("skerrypull")

    def cell(self, tool):
        if tool in self.failed:
            return "failed"
        if tool in self.copied:
            return "copied"
        text = link_cell(self.figures[tool], self.ours())
        if self.rewritten[tool]:
            text += " [%d files rewritten]" % self.rewritten[tool]
        return text


def link_rows(results, prefix, phase, links, tools):
    """(link, server, protocol, Row) for every link, server and protocol measured."""
    for link in links:
        for server in LINK_SERVERS:
            for protocol in LINK_PROTOCOLS[server]:
                row = Row(results, lambda t: "%s%s.%s.%s.%s.%s" % (prefix, phase, link, server, protocol, t), tools)
                if not row.empty():
                    yield link, server, protocol, row


def rtt_of(link):
    return 0 if link == "lo" else int(link[:-2])


def phase_table(results, params, prefix, phase, title, links, link_names, tools):
    out = ["", "### %s" % title, "",
           "| Link | Server | Protocol | floor | skerrypull ÷ floor | "
           + " | ".join(LINK_TOOL_NAMES[t] for t in tools) + " |",
           "|---|---|---|---|---|" + "---|" * len(tools)]
    for link, server, protocol, row in link_rows(results, prefix, phase, links, tools):
        floor = floor_seconds(params, server, protocol, phase, rtt_of(link))
        ours = row.ours()
        times_floor = "%.2f" % (ours.wall / floor) if floor and ours else "—"
        out.append("| %s | %s | %s | %s | %s | %s |" % (
            link_names[link], LINK_SERVER_NAMES[server], protocol.upper(),
            "%.2f s" % floor if floor else "—", times_floor, " | ".join(row.cell(t) for t in tools)))
    return out


def load_ratio_table(results, prefix, phase, title, links, link_names, tools):
    """Each client's wall time under the load ÷ its quiet wall time."""
    out = ["", "### %s" % title, "",
           "| Link | Server | Protocol | " + " | ".join(LINK_TOOL_NAMES[t] for t in tools) + " |",
           "|---|---|---|" + "---|" * len(tools)]
    quiet = {(l, s, p): row for l, s, p, row in link_rows(results, "", phase, links, tools)}
    for link, server, protocol, row in link_rows(results, prefix, phase, links, tools):
        base = quiet.get((link, server, protocol))
        cells = []
        for t in tools:
            busy, calm = row.figures[t], base.figures[t] if base else None
            cells.append(ratio(busy.wall, calm.wall) if busy and calm else "—")
        out.append("| %s | %s | %s | %s |" % (link_names[link], LINK_SERVER_NAMES[server], protocol.upper(),
                                              " | ".join(cells)))
    return out


def rss_cell(first, rerun, copied):
    first_text = "copied" if copied else ("%.1f" % first.rss_mib if first else "—")
    return "%s / %s" % (first_text, "%.1f" % rerun.rss_mib if rerun else "—")


def rss_table(results, prefix, links, link_names, tools):
    """Peak resident set of each client in the first mirror and the re-run."""
    out = ["", "### Peak RSS (MiB, first mirror / re-run)", "",
           "| Link | Server | Protocol | " + " | ".join(LINK_TOOL_NAMES[t] for t in tools) + " |",
           "|---|---|---|" + "---|" * len(tools)]
    reruns = {(l, s, p): row for l, s, p, row in link_rows(results, prefix, "rerun", links, tools)}
    for link, server, protocol, row in link_rows(results, prefix, "first", links, tools):
        again = reruns.get((link, server, protocol))
        cells = []
        for t in tools:
            if t in row.failed:
                cells.append("failed")
            else:
                cells.append(rss_cell(row.figures[t], again.figures[t] if again else None, t in row.copied))
        out.append("| %s | %s | %s | %s |" % (link_names[link], LINK_SERVER_NAMES[server], protocol.upper(),
                                              " | ".join(cells)))
    return out


def flat_table(results, params, prefix, links, link_names):
    """skerrypull's peak memory on bench/run's 2,000-file tree beside the wide tree's."""
    if "flat_title" not in params:
        return []
    out = ["", "### skerrypull's peak RSS (MiB) by tree size", "",
           "| Tree | Link | Server | first mirror | re-run |", "|---|---|---|---|---|"]
    for server in LINK_SERVERS:
        for tool in ("skerrypull-parallel", "skerrypull"):
            first = load(results, "flat-first.lo.%s.ftp.%s" % (server, tool))
            rerun = load(results, "flat-rerun.lo.%s.ftp.%s" % (server, tool))
            if first or rerun:
                out.append("| %s | loopback | %s | %s |" % (params["flat_title"], LINK_SERVER_NAMES[server],
                                                             rss_cell(first, rerun, False).replace(" / ", " | ")))
                for link in links:
                    ident = "%%s.%s.%s.ftp.%s" % (link, server, tool)
                    wide_first = load(results, prefix + ident % "first")
                    copied = os.path.exists(os.path.join(results, prefix + ident % "first" + ".copied"))
                    wide_rerun = load(results, prefix + ident % "rerun")
                    out.append("| %s | %s | %s | %s |" % (params["tree_title"], link_names[link],
                                                          LINK_SERVER_NAMES[server],
                                                          rss_cell(wide_first, wide_rerun, copied).replace(" / ",
                                                                                                           " | ")))
                break
    return out


def big_table(results):
    """bench/link's one large file over SFTP: wall, throughput, CPU and memory; the floor is the file's
    bytes ÷ the link's bandwidth."""
    path = os.path.join(results, "big")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        mib, rate = f.read().split()
    out = ["", "### One file of %s MiB over SFTP (loopback: no forwarder; through the forwarder: %s MB/s, 0 for no"
           " limit)" % (mib, rate), "",
           "| Link | Client | wall | floor | MB/s | CPU | peak RSS | skerrypull / client (time) |",
           "|---|---|---|---|---|---|---|---|"]
    size = int(mib) * 1024 * 1024
    for link in ("lo",) + tuple(sorted({os.path.basename(p).split(".")[1] for p in
                                        glob.glob(os.path.join(glob.escape(results), "big.*ms.*.time"))},
                                       key=rtt_of)):
        rows = {t: load(results, "big.%s.sshd.sftp.%s" % (link, t)) for t in BIG_TOOLS}
        ours = rows["skerrypull-parallel"]
        floor = "%.2f s" % (size / (float(rate) * 1e6)) if link != "lo" and float(rate) > 0 else "—"
        for t in BIG_TOOLS:
            f = rows[t]
            if f is None:
                continue
            out.append("| %s | %s | %.2f s | %s | %.1f | %.2f s | %.1f MiB | %s |" % (
                "loopback" if link == "lo" else "RTT " + link[:-2] + " ms", BIG_TOOL_NAMES[t], f.wall, floor,
                size / f.wall / 1e6, f.cpu, f.rss_mib, "" if f is ours else ratio(ours.wall if ours else None,
                                                                                    f.wall)))
    return out


def load_title(params, load):
    if load == "quiet":
        return "quiet"
    procs = params.get("load." + load, "?")
    return "under load: %s (%s busy loop%s at the clients' priority)" % (load, procs, "" if procs == "1" else "s")


def header(results, params, rounds, runs):
    out = ["", "Skerrypull over a slow link: wall = median of %d rounds x %d runs, the clients taking turns."
           % (rounds, runs),
           "In brackets: skerrypull with its default settings (%s connections; where the runner has no"
           " --parallel, its only setting) / other client (below 1.00 skerrypull is faster)." % params["connections"],
           "The tree: %s (%s files, %s folders, %.1f MiB)." % (params["tree_title"], params["files"],
                                                                params["listings"], int(params["bytes"]) / 2 ** 20),
           "floor: the least time a client with %s connections could take over the forwarder (README, \"The floor\");"
           " copied: a first mirror replaced by a copy of the server's tree, not timed." % params["connections"]]
    setup = os.path.join(results, "setup.txt")
    if os.path.exists(setup):
        with open(setup) as f:
            out += [line.rstrip("\n") for line in f]
    return out


def link_summary(results, rounds, runs, rtts):
    """bench/link: wall times of the first mirror and the re-run, and skerrypull / other."""
    params = read_params(results)
    links = ["lo" if r == "0" else r + "ms" for r in rtts.split()]
    link_names = {l: ("loopback" if l == "lo" else "RTT " + l[:-2] + " ms") for l in links}
    tools = [t for t in LINK_TOOLS if glob.glob(os.path.join(glob.escape(results), "*first.*.%s.*" % t))
             or glob.glob(os.path.join(glob.escape(results), "*rerun.*.%s.*" % t))]
    loads = params["loads"].split()
    out = header(results, params, rounds, runs)
    for load in loads:
        prefix = "" if load == "quiet" else load + "."
        for phase, title in (("first", "First mirror"), ("rerun", "Up-to-date re-run")):
            out += phase_table(results, params, prefix, phase, "%s — %s" % (title, load_title(params, load)),
                               links, link_names, tools)
    for load in loads:
        if load == "quiet" or "quiet" not in loads:
            continue
        for phase, title in (("first", "First mirror"), ("rerun", "Up-to-date re-run")):
            out += load_ratio_table(results, load + ".", phase, "%s: wall time under load %s ÷ quiet" % (title, load),
                                    links, link_names, tools)
    memory_prefix = "" if "quiet" in loads or not loads else loads[0] + "."
    out += rss_table(results, memory_prefix, links, link_names, tools)
    out += flat_table(results, params, memory_prefix, links, link_names)
    out += big_table(results)
    print("\n".join(out))
