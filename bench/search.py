#!/usr/bin/env python3
"""wordindex-search against the interactive lookup and SQLite FTS5 (through
the sqlite3 shell), every query a whole process, on the corpora of
bench/bench.py: the copyright files under /usr/share/doc once ("1x") and
sixteen times with rotated lines ("16x", every copy a different file with
the same words).

Usage: bench/search.py --bin-dir build-bench [--work DIR] [--reps N]
                       [--parms "1024 2"] [--corpora 1x,16x]
                       [--search-args "--key"]

Each figure is the median of --reps runs, in milliseconds of wall time
from start to end of the process, output to /dev/null. Start-up rows: the
program asked for its version (no database opened), and a query for a word
that is not indexed (database opened, lock taken, catalogue read, one
descent). Ranked queries (--rank --limit 10) are compared with FTS5's
ORDER BY bm25(t) LIMIT 10. Both sides match whole words, as FTS5's MATCH
does; --search-args gives wordindex-search options for every query (e.g.
--key, the match by index key, or --exact for a build that did not match
whole words by default).
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the corpus and database helpers of the main benchmark)

# (label, wordindex-search arguments, FTS5 MATCH expression, interactive word or None)
QUERIES = [
    ("one word", ["permission"], "permission", "permission"),
    ("one rare word", ["zlib"], "zlib", "zlib"),
    ("two words (AND)", ["free", "software"], "free software", None),
    ("prefix", ["distrib*"], "distrib*", None),
    ("phrase", ["free software"], '"free software"', None),
]
RANKED = [
    ("ranked one word", ["warranty"], "warranty"),
    ("ranked two words", ["public", "license"], "public license"),
]


def make_corpus(work, tag, copies):
    """The copyright files `copies` times: copy r with its lines rotated by
    r / copies of their number (copy 0 is the file as it is)."""
    texts = []
    for path in sorted(glob.glob(bench.DOC_GLOB)):
        with open(path, "rb") as f:
            texts.append(f.read())
    d = os.path.join(work, tag)
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(d)
    names = []
    size = 0
    for r in range(copies):
        for data in texts:
            lines = data.splitlines(keepends=True)
            k = (r * len(lines)) // copies
            doc = b"".join(lines[k:] + lines[:k])
            n = "%06d" % len(names)
            with open(os.path.join(d, n), "wb") as f:
                f.write(doc)
            names.append(n)
            size += len(doc)
    return d, names, size


def timed(cmd, cwd, stdin=None, reps=11):
    """Median wall time in ms of reps whole runs, and the last run's output."""
    times = []
    out = b""
    for _ in range(reps):
        fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
        t0 = time.perf_counter()
        p = subprocess.run(cmd, cwd=cwd, stdin=fin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - t0) * 1000)
        if stdin:
            fin.close()
        out = p.stdout
    return statistics.median(times), out


def fts_match(q):
    return q.replace("'", "''")


def run_corpus(tag, corpus, bindir, work, parms, reps, search_args):
    wi = os.path.join(bindir, "wordindex")
    ws = [os.path.join(bindir, "wordindex-search")] + search_args
    dbdir = os.path.join(work, "search_%s" % tag)
    bench.fresh_dir(dbdir, parms)
    script = bench.wi_ingest_script(work, corpus, dbdir)
    with open(script, "rb") as fin:
        subprocess.run([wi], stdin=fin, stdout=subprocess.DEVNULL, cwd=dbdir, check=True)
    _, bulk = bench.fts_scripts(work, corpus, "search_" + tag)
    db = os.path.join(work, "search_%s.db" % tag)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.unlink(db + suffix)
    with open(bulk, "rb") as fin:
        subprocess.run(["sqlite3", db], stdin=fin, stdout=subprocess.DEVNULL, cwd=work, check=True)

    rows = []
    start_v, _ = timed(ws[:1] + ["--version"], dbdir, reps=reps)
    start_q, _ = timed(ws + ["qqqqzz"], dbdir, reps=reps)
    start_f, _ = timed(["sqlite3", db, "SELECT 1;"], work, reps=reps)
    rows.append(("start-up: --version / SELECT 1", start_v, None, None, start_f, "", ""))
    rows.append(("start-up: a word not indexed", start_q, None, None, None, "", ""))

    def interactive(word, cmd):
        path = os.path.join(work, "search_%s_%s.txt" % (cmd, tag))
        with open(path, "w") as f:
            f.write("%s %s\nx\n" % (cmd, word))
        return timed([wi], dbdir, stdin=path, reps=reps)[0]

    for label, args, match, word in QUERIES:
        t, out = timed(ws + args, dbdir, reps=reps)
        n = out.count(b"\n")
        sql = "SELECT rowid FROM t WHERE t MATCH '%s';" % fts_match(match)
        tf, fout = timed(["sqlite3", db, sql], work, reps=reps)
        s = interactive(word, "s") if word else None
        S = interactive(word, "S") if word else None
        rows.append((label, t, s, S, tf, str(n), str(fout.count(b"\n"))))
    for label, args, match in RANKED:
        t, out = timed(ws + ["--rank", "--limit", "10"] + args, dbdir, reps=reps)
        sql = "SELECT rowid FROM t WHERE t MATCH '%s' ORDER BY bm25(t) LIMIT 10;" % fts_match(match)
        tf, fout = timed(["sqlite3", db, sql], work, reps=reps)
        c = subprocess.run(ws + ["-c"] + args, cwd=dbdir, stdout=subprocess.PIPE).stdout.decode().strip()
        rows.append((label + " --limit 10", t, None, None, tf, "10 of " + c, str(fout.count(b"\n"))))

    # List sizes behind the AND and the phrase: the merge is over these.
    sizes = {}
    for w in ("free", "software", "permission"):
        sizes[w] = subprocess.run(ws + ["-c", w], cwd=dbdir, stdout=subprocess.PIPE).stdout.decode().strip()
    shutil.rmtree(dbdir)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.unlink(db + suffix)
    return rows, sizes


def ms(v):
    return "-" if v is None else "%.2f" % v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--work", default=None)
    ap.add_argument("--reps", type=int, default=11)
    ap.add_argument("--parms", default="1024 2")
    ap.add_argument("--corpora", default="1x,16x")
    ap.add_argument("--search-args", default="", help="options for every wordindex-search query")
    args = ap.parse_args()
    bindir = os.path.abspath(args.bin_dir)
    work = os.path.abspath(args.work or os.path.join(bindir, "benchwork"))
    os.makedirs(work, exist_ok=True)
    if not shutil.which("sqlite3"):
        sys.exit("bench/search.py: sqlite3 is needed")
    for tag in args.corpora.split(","):
        corpus = make_corpus(work, tag, int(tag.rstrip("x")))
        print("search: %s corpus (%d documents, %.1f MB) ..." % (tag, len(corpus[1]), corpus[2] / 1e6),
              file=sys.stderr, flush=True)
        rows, sizes = run_corpus(tag, corpus, bindir, work, args.parms, args.reps, args.search_args.split())
        shutil.rmtree(corpus[0])
        print()
        print("%s corpus: %d documents, %.1f MB; medians of %d whole-process runs, ms" %
              (tag, len(corpus[1]), corpus[2] / 1e6, args.reps))
        print("documents per word: " + ", ".join("%s %s" % kv for kv in sizes.items()))
        head = ("query", "search", "s", "S", "FTS5", "search/FTS5", "found", "FTS5 rows")
        table = [head]
        for label, t, s, S, f, n, fn in rows:
            ratio = "%.2f" % (t / f) if f else "-"
            table.append((label, ms(t), ms(s), ms(S), ms(f), ratio, n, fn))
        widths = [max(len(r[i]) for r in table) for i in range(len(head))]
        for r in table:
            print("  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r)))
        one = next(r for r in rows if r[0] == "one word")[1]
        print("one word / start-up: %.2f (--version), %.2f (a word not indexed)" %
              (one / rows[0][1], one / rows[1][1]))


if __name__ == "__main__":
    main()
