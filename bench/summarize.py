#!/usr/bin/python3
"""Prints the figures of one bench/run as tables of ratios and checks the goals.

usage: summarize.py RESULTS_DIR ROUNDS RUNS B4_FILES B3_MIB
       summarize.py --link RESULTS_DIR ROUNDS RUNS RTTS   (bench/link; RTTS as "0 20 80")

RESULTS_DIR holds, per measurement ID (BENCH.SERVER.TOOL), one ID.rN.json
from hyperfine per round N (wall times) and ID.time with one
"/usr/bin/time -f '%e %U %S %M'" line per run (CPU time and peak RSS; the one
warm-up run of round 1 comes first). Single runs have only ID.time.
"""
import glob
import json
import os
import statistics
import sys

TOOLS = ["skerrypull", "lftp", "wget", "curl"]
SERVERS = ["vsftpd", "mlsd"]
SERVER_NAMES = {"vsftpd": "vsftpd (LIST+MDTM)", "mlsd": "pyftpdlib (MLSD)"}


class Figures:
    def __init__(self, wall, wall_sd, cpu, rss_mib, runs):
        self.wall, self.wall_sd, self.cpu, self.rss_mib, self.runs = wall, wall_sd, cpu, rss_mib, runs


def read_time_lines(path, skip):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            # /usr/bin/time writes "Command exited with non-zero status" lines too.
            if len(parts) == 4 and all(p.replace(".", "", 1).isdigit() for p in parts):
                rows.append([float(p) for p in parts])
    return rows[skip:] if len(rows) > skip else rows


def warmup_runs(results):
    """Warm-up runs of round 1, as bench/run wrote them (1 when it did not say)."""
    path = os.path.join(results, "warmup")
    if os.path.exists(path):
        with open(path) as f:
            return int(f.read().strip() or 1)
    return 1


def load(results, ident, warmup=None):
    if warmup is None:
        warmup = warmup_runs(results)
    time_path = os.path.join(results, ident + ".time")
    if not os.path.exists(time_path):
        return None
    rounds = sorted(glob.glob(os.path.join(glob.escape(results), glob.escape(ident) + ".r*.json")))
    if rounds:
        rows = read_time_lines(time_path, warmup)
        times = []
        for path in rounds:
            with open(path) as f:
                try:
                    times += json.load(f)["results"][0]["times"]
                except (ValueError, KeyError, IndexError):
                    pass  # a run that failed or was cut short
        if not times:
            return None
        # The median resists the odd run disturbed by other work on the machine.
        wall = statistics.median(times)
        wall_sd = statistics.stdev(times) if len(times) > 1 else 0.0
        count = len(times)
    else:
        rows = read_time_lines(time_path, 0)
        wall, wall_sd, count = rows[0][0], 0.0, 1
    cpu = statistics.median(r[1] + r[2] for r in rows)
    rss = max(r[3] for r in rows) / 1024.0
    return Figures(wall, wall_sd, cpu, rss, count)


def ratio(ours, theirs):
    if ours is None or theirs is None or theirs <= 0:
        return "-"
    return "%.2f" % (ours / theirs)


def table(results, bench, title, tools):
    lines = []
    for server in SERVERS:
        rows = {tool: load(results, "%s.%s.%s" % (bench, server, tool)) for tool in tools}
        if rows.get("skerrypull") is None:
            continue
        ours = rows["skerrypull"]
        lines.append("")
        lines.append("%s on %s" % (title, SERVER_NAMES[server]))
        lines.append("  %-11s %16s %8s %9s   %-28s" % ("client", "wall s", "CPU s", "RSS MiB",
                                                      "skerrypull / client: wall CPU RSS"))
        for tool in tools:
            f = rows[tool]
            if f is None:
                lines.append("  %-11s %s" % (tool, "not measured"))
                continue
            wall = "%.3f" % f.wall if f.runs == 1 else "%.3f ± %.3f" % (f.wall, f.wall_sd)
            ratios = "" if tool == "skerrypull" else "%28s" % ("%6s %6s %6s" % (
                ratio(ours.wall, f.wall), ratio(ours.cpu, f.cpu), ratio(ours.rss_mib, f.rss_mib)))
            lines.append("  %-11s %16s %8.3f %9.1f   %s" % (tool, wall, f.cpu, f.rss_mib, ratios))
        if "curl" not in tools:
            lines.append("  %-11s %s" % ("curl", "n/a: curl has no recursive FTP download"))
    return lines


def goal_line(name, ours, theirs, label):
    if ours is None or theirs is None:
        return "  %-50s not measured" % name
    r = ours.wall / theirs.wall
    # Within the spread of the two measurements the difference is noise.
    noise = (ours.wall_sd ** 2 + theirs.wall_sd ** 2) ** 0.5
    verdict = "met" if r <= 1.0 else ("missed (within noise)" if ours.wall - theirs.wall <= noise else "MISSED")
    return "  %-50s %.2f x %-5s %s" % (name, r, label, verdict)


LINK_TOOLS = ["skerrypull-parallel", "skerrypull", "lftp", "lftp-parallel", "wget", "rclone", "rclone-nohash",
              "openssh-sftp"]
LINK_TOOL_NAMES = {"skerrypull": "skerrypull --parallel 1", "skerrypull-parallel": "skerrypull (default: 4)",
                   "lftp": "lftp mirror", "lftp-parallel": "lftp mirror --parallel=4", "wget": "wget -m",
                   "rclone": "rclone", "rclone-nohash": "rclone disable_hashcheck", "openssh-sftp": "OpenSSH sftp"}
LINK_SERVERS = ["vsftpd", "mlsd", "sshd"]
LINK_SERVER_NAMES = {"vsftpd": "vsftpd (LIST+MDTM)", "mlsd": "pyftpdlib (MLSD)", "sshd": "OpenSSH sshd"}
LINK_PROTOCOLS = {"vsftpd": ("ftp", "ftps"), "mlsd": ("ftp", "ftps"), "sshd": ("sftp",)}
BIG_TOOLS = ["skerrypull-parallel", "openssh-sftp", "scp"]
BIG_TOOL_NAMES = {"skerrypull-parallel": "skerrypull (defaults)", "openssh-sftp": "OpenSSH sftp get",
                  "scp": "OpenSSH scp"}


def link_cell(f, ours):
    if f is None:
        return "—"
    if ours is None or f is ours:
        return "%.2f s" % f.wall
    return "%.2f s (%s)" % (f.wall, ratio(ours.wall, f.wall))


def link_rows(results, phase, links, tools):
    """Per link, server and protocol measured: the figures of each tool (None: not measured) and
    the tools that failed."""
    for link in links:
        for server in LINK_SERVERS:
            for protocol in LINK_PROTOCOLS[server]:
                idents = {t: "%s.%s.%s.%s.%s" % (phase, link, server, protocol, t) for t in tools}
                failed = {t for t in tools if os.path.exists(os.path.join(results, idents[t] + ".failed"))}
                rows = {t: None if t in failed else load(results, idents[t]) for t in tools}
                if all(v is None for v in rows.values()) and not failed:
                    continue
                yield link, server, protocol, rows, failed


def rss_table(results, links, link_names, tools):
    """Peak resident set of each client in the first mirror and the re-run (the larger)."""
    out = ["", "### Peak RSS (MiB, first mirror / re-run)", "",
           "| Link | Server | Protocol | " + " | ".join(LINK_TOOL_NAMES[t] for t in tools) + " |",
           "|---|---|---|" + "---|" * len(tools)]
    reruns = {(l, s, p): rows for l, s, p, rows, _ in link_rows(results, "rerun", links, tools)}
    for link, server, protocol, rows, failed in link_rows(results, "first", links, tools):
        again = reruns.get((link, server, protocol), {})
        cells = []
        for t in tools:
            first, rerun = rows[t], again.get(t)
            if first is None:
                cells.append("failed" if t in failed else "—")
            else:
                cells.append("%.1f / %s" % (first.rss_mib, "%.1f" % rerun.rss_mib if rerun else "—"))
        out.append("| %s | %s | %s | %s |" % (link_names[link], LINK_SERVER_NAMES[server], protocol.upper(),
                                              " | ".join(cells)))
    return out


def big_table(results):
    """bench/link's one large file over SFTP: wall, throughput, CPU and memory."""
    path = os.path.join(results, "big")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        mib, rate = f.read().split()
    out = ["", "### One file of %s MiB over SFTP (loopback: no forwarder; through the forwarder: %s MB/s, 0 for no"
           " limit)" % (mib, rate), "",
           "| Link | Client | wall | MB/s | CPU | peak RSS | skerrypull / client (time) |",
           "|---|---|---|---|---|---|---|"]
    size = int(mib) * 1024 * 1024
    for link in ("lo",) + tuple(sorted({os.path.basename(p).split(".")[1] for p in
                                        glob.glob(os.path.join(glob.escape(results), "big.*ms.*.time"))},
                                       key=lambda l: int(l[:-2]))):
        rows = {t: load(results, "big.%s.sshd.sftp.%s" % (link, t)) for t in BIG_TOOLS}
        ours = rows["skerrypull-parallel"]
        for t in BIG_TOOLS:
            f = rows[t]
            if f is None:
                continue
            out.append("| %s | %s | %.2f s | %.1f | %.2f s | %.1f MiB | %s |" % (
                "loopback" if link == "lo" else "RTT " + link[:-2] + " ms", BIG_TOOL_NAMES[t], f.wall,
                size / f.wall / 1e6, f.cpu, f.rss_mib, "" if f is ours else ratio(ours.wall if ours else None,
                                                                                    f.wall)))
    return out


def link_summary(results, rounds, runs, rtts):
    """bench/link: wall times of the first mirror and the re-run, and skerrypull / other."""
    links = ["lo" if r == "0" else r + "ms" for r in rtts.split()]
    link_names = {l: ("loopback" if l == "lo" else "RTT " + l[:-2] + " ms") for l in links}
    tools = [t for t in LINK_TOOLS if glob.glob(os.path.join(glob.escape(results), "first.*.%s.*" % t))]
    out = ["", "Skerrypull over a slow link: wall = median of %d rounds x %d runs, the clients taking turns."
           % (rounds, runs),
           "In brackets: skerrypull with its default settings (4 connections; where the runner has no"
           " --parallel, its only setting) / other client (below 1.00 skerrypull is faster)."
           " The tree: 500 files of 1-8 KiB in 20 folders + 10 x 1 MiB."]
    setup = os.path.join(results, "setup.txt")
    if os.path.exists(setup):
        with open(setup) as f:
            out += [line.rstrip("\n") for line in f]
    for phase, title in (("first", "First mirror"), ("rerun", "Up-to-date re-run")):
        out += ["", "### %s" % title, "",
                "| Link | Server | Protocol | " + " | ".join(LINK_TOOL_NAMES[t] for t in tools) + " |",
                "|---|---|---|" + "---|" * len(tools)]
        for link, server, protocol, rows, failed in link_rows(results, phase, links, tools):
            ours = rows.get("skerrypull-parallel") or rows.get("skerrypull")
            out.append("| %s | %s | %s | %s |" % (
                link_names[link], LINK_SERVER_NAMES[server], protocol.upper(),
                " | ".join("failed" if t in failed else link_cell(rows[t], ours) for t in tools)))
    out += rss_table(results, links, link_names, tools)
    out += big_table(results)
    print("\n".join(out))


def main():
    if sys.argv[1] == "--link":
        link_summary(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
        return
    results, rounds, runs, b4_files, b3_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        int(sys.argv[4]), int(sys.argv[5])
    get = lambda ident: load(results, ident)
    out = ["", "Skerrypull benchmarks: wall = median (± standard deviation) of %d rounds x %d runs, the clients"
           " taking turns; CPU = median user + sys of the client alone; RSS = its peak resident set."
           % (rounds, runs),
           "Ratios are skerrypull / other client: below 1.00 skerrypull is faster or smaller."]
    setup = os.path.join(results, "setup.txt")
    if os.path.exists(setup):
        with open(setup) as f:
            out += [line.rstrip("\n") for line in f]
    out += table(results, "B1", "B1 first mirror, 2,000 x 4 KiB in 40 folders + 20 x 1 MiB,",
                 ["skerrypull", "lftp", "wget"])
    out += table(results, "B2", "B2 up-to-date re-run of B1,", ["skerrypull", "lftp", "wget"])
    out += table(results, "B3", "B3 one file of %d MiB," % b3_mib, ["skerrypull", "lftp", "wget", "curl"])
    out += table(results, "B4", "B4 first mirror of %d x 4 KiB + 20 x 1 MiB (single run)," % b4_files,
                 ["skerrypull", "lftp", "wget"])

    out += ["", "Goals (wall time, skerrypull / baseline):"]
    for server in SERVERS:
        lftp, wget = get("B1.%s.lftp" % server), get("B1.%s.wget" % server)
        faster = None
        if lftp and wget:
            faster, label = (lftp, "lftp") if lftp.wall <= wget.wall else (wget, "wget")
        elif lftp or wget:
            faster, label = (lftp, "lftp") if lftp else (wget, "wget")
        if faster is not None:
            out.append(goal_line("B1 %s: no slower than the faster of lftp/wget" % server,
                                 get("B1.%s.skerrypull" % server), faster, label))
    out.append(goal_line("B2 vsftpd: no slower than lftp", get("B2.vsftpd.skerrypull"), get("B2.vsftpd.lftp"),
                         "lftp"))
    out.append(goal_line("B2 MLSD: no slower than wget", get("B2.mlsd.skerrypull"), get("B2.mlsd.wget"), "wget"))
    for server in SERVERS:
        out.append(goal_line("B3 %s: no slower than lftp" % server, get("B3.%s.skerrypull" % server),
                             get("B3.%s.lftp" % server), "lftp"))

    out += ["", "B4 skerrypull peak RSS (MiB), first mirror:"]
    for server in SERVERS:
        small, large, big = (get("B4small.%s.skerrypull" % server), get("B4.%s.skerrypull" % server),
                             get("B4big.%s.skerrypull" % server))
        if not (small and large and big):
            continue
        values = [small.rss_mib, large.rss_mib, big.rss_mib]
        spread = max(values) - min(values)
        out.append("  %-8s 2,000 files %.1f   %d files %.1f   %d MiB file %.1f   spread %.1f MiB: %s" % (
            server, small.rss_mib, b4_files, large.rss_mib, b3_mib, big.rss_mib, spread,
            "flat" if spread <= 4.0 else "NOT flat"))
    print("\n".join(out))


if __name__ == "__main__":
    main()
