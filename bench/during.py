#!/usr/bin/env python3
"""Searching while wordindex-add runs: the latency of wordindex-search
during a long insertion, and what the searches cost the insertion.

Usage: bench/during.py --bin-dir build [--tree /usr/share/doc] [--copies 4]
                       [--searches 100] [--rounds 2] [--work DIR]

The tree is copied --copies times under the work directory (default a
fresh one in /tmp) so that one run of `wordindex-add -r` lasts long. Each
round inserts the copies into a fresh database twice, in turn: once alone,
once while wordindex-search runs --searches times (one query of a list in
turn, -c, its default wait for the lock), spread evenly over the time the
run took alone. Reported: the insertion's time alone and with the searches
(median of the rounds), their ratio, and each search's latency (from its
start to its end, waiting for the lock included): median, 90th percentile,
worst; and the statuses the searches ended with (0 or 1; never 2).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

QUERIES = ["license", "copyright", "free software", "warranty OR guarantee", "debian", "gnu AND general",
           "version", "documentation", "bug", "source code"]


def fresh_db(work, name):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    with open(os.path.join(d, "parms"), "w") as f:
        f.write("1024 2\n")
    return d


def add_alone(bins, db, src):
    t = time.perf_counter()
    subprocess.run([os.path.join(bins, "wordindex-add"), "-q", "-C", db, "-r", src], check=True)
    return time.perf_counter() - t


def add_with_searches(bins, db, src, searches, spread):
    t = time.perf_counter()
    p = subprocess.Popen([os.path.join(bins, "wordindex-add"), "-q", "-C", db, "-r", src])
    text = os.path.join(db, "TEXTFILE")
    while not os.path.exists(text) and p.poll() is None:
        time.sleep(0.001)
    latencies, statuses = [], {}
    gap = spread / searches
    for i in range(searches):
        due = t + (i + 1) * gap
        if time.perf_counter() < due:
            time.sleep(due - time.perf_counter())
        s = time.perf_counter()
        r = subprocess.run([os.path.join(bins, "wordindex-search"), "-C", db, "-c", QUERIES[i % len(QUERIES)]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        latencies.append(time.perf_counter() - s)
        statuses[r.returncode] = statuses.get(r.returncode, 0) + 1
        if p.poll() is not None:
            break
    during = len(latencies)
    p.wait()
    return time.perf_counter() - t, latencies, statuses, during, p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--tree", default="/usr/share/doc")
    ap.add_argument("--copies", type=int, default=4)
    ap.add_argument("--searches", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--work")
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="wordindex-during-")
    src = os.path.join(work, "src")
    if not os.path.isdir(src):
        for i in range(a.copies):
            shutil.copytree(a.tree, os.path.join(src, "copy%d" % i), symlinks=True)
    alone, together, lat, statuses, duringAll = [], [], [], {}, 0
    for r in range(a.rounds):
        alone.append(add_alone(a.bin_dir, fresh_db(work, "db"), src))
        took, ls, st, during, status = add_with_searches(a.bin_dir, fresh_db(work, "db"), src, a.searches,
                                                         statistics.median(alone) * 0.95)
        if status != 0:
            sys.exit("wordindex-add ended with status %d" % status)
        together.append(took)
        lat += ls
        duringAll += during
        for k, v in st.items():
            statuses[k] = statuses.get(k, 0) + v
        print("round %d: alone %.2f s, with %d searches %.2f s" % (r + 1, alone[-1], during, took), flush=True)
    lat.sort()
    ms = [x * 1000 for x in lat]
    print("wordindex-add alone: %.2f s (median of %d); with searches: %.2f s; ratio %.3f" %
          (statistics.median(alone), len(alone), statistics.median(together),
           statistics.median(together) / statistics.median(alone)))
    print("search latency over %d searches: median %.1f ms, 90th percentile %.1f ms, worst %.1f ms" %
          (len(ms), statistics.median(ms), ms[int(len(ms) * 0.9) - 1], ms[-1]))
    print("statuses: " + ", ".join("%d: %d" % kv for kv in sorted(statuses.items())))
    if 2 in statuses:
        sys.exit(1)


if __name__ == "__main__":
    main()
