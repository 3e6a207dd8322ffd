#!/usr/bin/python3
"""Prints the figures of one bench/run as tables of ratios and checks the goals.

usage: summarize.py RESULTS_DIR ROUNDS RUNS B4_FILES B3_MIB
       summarize.py --link RESULTS_DIR ROUNDS RUNS RTTS   (bench/link; RTTS as "0 20 80")

RESULTS_DIR holds the figures of each measurement (see figures.py), named
BENCH.SERVER.TOOL for bench/run; bench/link's are read by linksummary.py.
"""
import os
import sys

from figures import load, ratio

TOOLS = ["skerrypull", "lftp", "wget", "curl"]
SERVERS = ["vsftpd", "mlsd"]
SERVER_NAMES = {"vsftpd": "vsftpd (LIST+MDTM)", "mlsd": "pyftpdlib (MLSD)"}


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


def main():
    if sys.argv[1] == "--link":
        from linksummary import link_summary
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
