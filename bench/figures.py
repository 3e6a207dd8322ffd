"""The figures of one benchmark run as bench/run and bench/link leave them.

RESULTS_DIR holds, per measurement ID, one ID.rN.json from hyperfine per round N
(wall times) and ID.time with one "/usr/bin/time -f '%e %U %S %M'" line per run
(CPU time and peak RSS; the warm-up runs of round 1 come first). Single runs
have only ID.time.
"""
import glob
import json
import os
import statistics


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
