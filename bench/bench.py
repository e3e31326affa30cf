#!/usr/bin/env python3
"""Side-by-side benchmark of wordindex, SQLite FTS5 (through the sqlite3
shell) and grep on real text: the copyright files of the installed packages.

Usage: bench/bench.py --bin build-bench/wordindex [--floor build-bench/bench-floor]
                      [--work DIR] [--reps N] [--parms "1024 2"] [--no-sweep]
                      [--corpora 1x,4x,16x,small,words]

The corpora: 1x (the copyright files), 4x and 16x (the same documents four
and sixteen times, each copy with its lines rotated), small (the documents
cut into pieces of about 2 KB) and words (one document of 200,000 distinct
random words of 3-9 letters, the same every run). --floor names the
in-memory build of the same word -> documents map (bench/floor.cpp), the
floor of ingestion on the machine.

Every figure is the median of --reps whole-process runs (spread: min-max).
The ingestions run in rounds: each round loads the corpus once into each
system (wordindex, FTS5 with a transaction per document and with one, the
floor) in an order that rotates from round to round, so that the load of
a shared machine weighs on all alike.
A posting is one (document, key) pair that wordindex indexes, i.e. the sum of
the counts that its "C" command prints; time per posting divides each
system's ingestion time by that same number, so the per-posting figures
compare the same work. Time per query is net of process start-up: the difference
between a run of the 1,000 queries repeated ten times and a run of them
once, divided by 9,000.
"""

import argparse
import glob
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

DOC_GLOB = "/usr/share/doc/*/copyright"
SMALL_PIECE = 2048
NUM_QUERIES = 1000
QUERY_REPEAT = 10  # the longer query run: the same queries this many times
NUM_GREP_WORDS = 20
SWEEP_PAGES = [128, 256, 512, 1024, 4096]
SWEEP_GF = ["1.5", "2"]
NUM_RANDOM_WORDS = 200000
PRINT_REPEAT = 5  # S on the longest list: the longer run prints it this many times


# ---------------------------------------------------------------- processes

class Run:
    def __init__(self, secs, maxrss_kb, peak_anon_kb, status, out):
        self.secs = secs
        self.maxrss_kb = maxrss_kb
        self.peak_anon_kb = peak_anon_kb
        self.status = status
        self.out = out


def run_process(cmd, stdin_path, cwd, capture=False):
    """Runs cmd to its end with stdin from a file. Wall time from start to
    reaping; peak RSS (VmHWM) and peak RssAnon by polling /proc/PID/status
    every half millisecond from a second thread. (ru_maxrss would include
    the forked bench process before exec.)"""
    out_path = os.path.join(cwd, ".bench_out") if capture else os.devnull
    with open(stdin_path, "rb") as fin, open(out_path, "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdin=fin, stdout=fout, stderr=subprocess.DEVNULL, cwd=cwd)
        peak = [0, 0]
        done = threading.Event()

        def poll():
            path = "/proc/%d/status" % p.pid
            name = "Name:\t%s\n" % os.path.basename(cmd[0])[:15]
            while not done.is_set():
                try:
                    with open(path) as f:
                        status = f.read()
                except OSError:
                    return
                # Until exec the status is that of the bench's own fork.
                if name in status:
                    for line in status.splitlines():
                        if line.startswith("VmHWM:"):
                            peak[1] = max(peak[1], int(line.split()[1]))
                        elif line.startswith("RssAnon:"):
                            peak[0] = max(peak[0], int(line.split()[1]))
                time.sleep(0.0005)

        th = threading.Thread(target=poll, daemon=True)
        th.start()
        _, status, _ = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
        done.set()
        th.join()
        p.returncode = os.waitstatus_to_exitcode(status)
    out = None
    if capture:
        with open(out_path, "rb") as f:
            out = f.read()
        os.unlink(out_path)
    return Run(t1 - t0, peak[1], peak[0], p.returncode, out)


def strace_calls(cmd, stdin_path, cwd):
    """Total system calls of a whole run, children included."""
    log = os.path.join(cwd, ".strace")
    with open(stdin_path, "rb") as fin:
        subprocess.run(["strace", "-c", "-f", "-o", log] + cmd, stdin=fin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
    with open(log) as f:
        lines = [l for l in f if l.strip().endswith("total")]
    os.unlink(log)
    return int(lines[-1].split()[3]) if lines else 0


def med(runs, key=lambda r: r.secs):
    vals = [key(r) for r in runs]
    return statistics.median(vals), min(vals), max(vals)


# ---------------------------------------------------------------- corpora

def make_corpora(work):
    src = sorted(glob.glob(DOC_GLOB))
    texts = []
    for path in src:
        with open(path, "rb") as f:
            texts.append(f.read())
    corpora = {}

    def write(name, docs):
        d = os.path.join(work, name)
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(d)
        names = []
        for i, data in enumerate(docs):
            n = "%05d" % i
            with open(os.path.join(d, n), "wb") as f:
                f.write(data)
            names.append(n)
        corpora[name] = (d, names, sum(len(x) for x in docs))

    write("1x", texts)

    # n passes over the documents; pass r rotates each document's lines by
    # r n-ths, so every copy is a different file with the same words.
    def rotated(n):
        out = []
        for r in range(n):
            for data in texts:
                lines = data.splitlines(keepends=True)
                k = (r * len(lines)) // n
                out.append(b"".join(lines[k:] + lines[:k]))
        return out

    write("4x", rotated(4))
    write("16x", rotated(16))

    # One document of distinct words: every word is new to the document's
    # word set and to the tree.
    rnd = random.Random(18)
    seen, words = set(), []
    while len(words) < NUM_RANDOM_WORDS:
        w = "".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(3, 9)))
        if w not in seen:
            seen.add(w)
            words.append(w)
    write("words", [("\n".join(words) + "\n").encode()])

    small = []
    for data in texts:
        piece = []
        size = 0
        for line in data.splitlines(keepends=True):
            piece.append(line)
            size += len(line)
            if size >= SMALL_PIECE:
                small.append(b"".join(piece))
                piece, size = [], 0
        if piece:
            small.append(b"".join(piece))
    write("small", small)
    return corpora


# ---------------------------------------------------------------- wordindex

def stop_words(src_dir):
    with open(os.path.join(src_dir, "comwords.h")) as f:
        return set(re.findall(r'"([a-z]+)"', f.read()))


def fresh_dir(path, parms=None):
    if os.path.isdir(path):
        shutil.rmtree(path)
    os.makedirs(path)
    if parms:
        with open(os.path.join(path, "parms"), "w") as f:
            f.write(parms + "\n")


def wi_ingest_script(work, corpus, dbdir):
    cdir, names, _ = corpus
    rel = os.path.relpath(cdir, dbdir)
    path = os.path.join(work, "wi_ingest_%s.txt" % os.path.basename(cdir))
    with open(path, "w") as f:
        for n in names:
            f.write("i %s/%s\n" % (rel, n))
        f.write("x\n")
    return path


def wi_listing(wi, dbdir, work):
    """Keys with their counts ("C") and the height of the tree ("T")."""
    script = os.path.join(work, "wi_ct.txt")
    with open(script, "w") as f:
        f.write("C\nT\nx\n")
    r = run_process([wi], script, dbdir, capture=True)
    text = r.out.decode("latin-1")
    counts = {}
    for m in re.finditer(r"^([a-z]+):(\d+)$", text, re.M):
        counts[m.group(1)] = int(m.group(2))
    levels = [len(m.group(1)) // 15 for m in re.finditer(r"^( *)\S.*\(\d+\) $", text, re.M)]
    height = max(levels) + 1 if levels else 1
    return counts, height


def db_size(dbdir, names):
    return sum(os.path.getsize(os.path.join(dbdir, n)) for n in names
               if os.path.exists(os.path.join(dbdir, n)))


WI_FILES = ["B-TREE_FILE", "POSTINGSFILE", "TEXTFILE"]


def pick_queries(counts, stops):
    """Half the most frequent keys, half spread over the rarest quarter,
    interleaved so that neither kind runs as one block."""
    keys = [k for k in counts if k not in stops]
    half = NUM_QUERIES // 2
    by_count = sorted(keys, key=lambda k: (-counts[k], k))
    frequent = by_count[:half]
    rest = [k for k in reversed(by_count[half:])]
    pool = rest[:max(half, len(rest) // 4)]
    step = len(pool) / half
    rare = [pool[int(i * step)] for i in range(min(half, len(pool)))]
    out = []
    for a, b in zip(frequent, rare):
        out += [a, b]
    return out


# ---------------------------------------------------------------- the runs

def ingest_rounds(wi, work, corpus, parms, reps, tag, floor=None):
    """The ingestion runs of wordindex, FTS5 (a transaction per document,
    and one) and the floor, in rounds: each round runs each once, in an
    order that rotates, so that a machine that slows down or speeds up
    during the benchmark weighs on all alike."""
    dbdir = os.path.join(work, "wi_%s" % tag)
    script = wi_ingest_script(work, corpus, dbdir)
    per_doc, bulk = fts_scripts(work, corpus, tag)
    db = os.path.join(work, "fts_%s.db" % tag)

    def clean():
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.unlink(db + suffix)

    def wordindex():
        fresh_dir(dbdir, parms)
        return run_process([wi], script, dbdir)

    def fts(path):
        clean()
        r = run_process(["sqlite3", db], path, work)
        clean()
        return r

    kinds = [("wordindex", wordindex), ("doc", lambda: fts(per_doc)), ("bulk", lambda: fts(bulk))]
    if floor:
        cdir, names, _ = corpus
        path = os.path.join(work, "floor_%s.txt" % tag)
        with open(path, "w") as f:
            for n in names:
                f.write(os.path.join(cdir, n) + "\n")
        kinds.append(("floor", lambda: run_process([floor], path, work)))
    runs = {k: [] for k, _ in kinds}
    for r in range(reps):
        for i in range(len(kinds)):
            k, fn = kinds[(r + i) % len(kinds)]
            runs[k].append(fn())
    return runs


def bench_wordindex(wi, work, corpus, parms, reps, tag, stops=None, with_strace=True, ingest=None):
    """With `ingest` (ingest_rounds' runs), their database, which the last
    of them left in the directory, is the one measured."""
    dbdir = os.path.join(work, "wi_%s" % tag)
    script = wi_ingest_script(work, corpus, dbdir)
    runs = list(ingest or [])
    if not runs:
        fresh_dir(dbdir, parms)
    for _ in range(reps if not runs else 0):
        fresh_dir(dbdir, parms)
        runs.append(run_process([wi], script, dbdir))
        if runs[-1].status != 0:
            break
    if any(r.status != 0 for r in runs):
        failed = next(r.status for r in runs if r.status != 0)
        fresh_dir(dbdir, parms)
        out = run_process([wi], script, dbdir, capture=True).out.decode("latin-1")
        why = [l for l in out.splitlines() if "too big" in l or "corrupted" in l]
        return {"ingest": runs, "failed": failed, "why": why[-1] if why else "", "dbdir": dbdir}
    res = {"ingest": runs}
    res["size"] = db_size(dbdir, WI_FILES)
    counts, height = wi_listing(wi, dbdir, work)
    res["postings"] = sum(counts.values())
    res["keys"] = len(counts)
    res["height"] = height
    res["counts"] = counts
    if with_strace:
        sdir = dbdir + "_strace"
        fresh_dir(sdir, parms)
        res["ingest_calls"] = strace_calls([wi], script, sdir)
        shutil.rmtree(sdir)

    if stops is not None:
        qs = pick_queries(counts, stops)
        res["queries"] = qs
        res["nq"] = len(qs)
        qscript = os.path.join(work, "wi_q_%s.txt" % tag)
        longer = os.path.join(work, "wi_qx_%s.txt" % tag)
        for path, times in ((qscript, 1), (longer, QUERY_REPEAT)):
            with open(path, "w") as f:
                for _ in range(times):
                    for q in qs:
                        f.write("s %s\n" % q)
                f.write("x\n")
        check = run_process([wi], qscript, dbdir, capture=True)
        res["found"] = check.out.count(b"Found the key!")
        res["query"] = [run_process([wi], qscript, dbdir) for _ in range(reps)]
        res["query_long"] = [run_process([wi], longer, dbdir) for _ in range(reps)]
        if with_strace:
            res["query_calls"] = strace_calls([wi], longer, dbdir) - strace_calls([wi], qscript, dbdir)
        # S on the longest list (the key with the most documents that is
        # not a common word): a run that prints it once and one that prints
        # it PRINT_REPEAT times.
        res["print_key"] = max((k for k in counts if k not in stops), key=lambda k: (counts[k], k))
        runs = {}
        for times in (1, PRINT_REPEAT):
            path = os.path.join(work, "wi_p%d_%s.txt" % (times, tag))
            with open(path, "w") as f:
                f.write("S %s\n" % res["print_key"] * times + "x\n")
            runs[times] = path
        res["print_bytes"] = len(run_process([wi], runs[1], dbdir, capture=True).out)
        res["print"] = [run_process([wi], runs[1], dbdir) for _ in range(reps)]
        res["print_long"] = [run_process([wi], runs[PRINT_REPEAT], dbdir) for _ in range(reps)]
    res["dbdir"] = dbdir
    return res


def net_print(runs_once, runs_long, nbytes):
    """Seconds per byte of S's output, net of start-up and of the search."""
    once = med(runs_once)[0]
    longer = med(runs_long)[0]
    return max(longer - once, 0.0) / max(nbytes * (PRINT_REPEAT - 1), 1)


def fts_scripts(work, corpus, tag):
    cdir, names, _ = corpus
    head = ("PRAGMA journal_mode=WAL;\nPRAGMA synchronous=OFF;\n"
            "CREATE VIRTUAL TABLE t USING fts5(body);\n")
    rows = "".join("INSERT INTO t(body) VALUES(CAST(readfile('%s/%s') AS TEXT));\n" % (cdir, n)
                   for n in names)
    per_doc = os.path.join(work, "fts_doc_%s.sql" % tag)
    bulk = os.path.join(work, "fts_bulk_%s.sql" % tag)
    with open(per_doc, "w") as f:
        f.write(head + rows)
    with open(bulk, "w") as f:
        f.write(head + "BEGIN;\n" + rows + "COMMIT;\n")
    return per_doc, bulk


def bench_fts(work, corpus, reps, tag, queries, print_key=None, ingest=None):
    per_doc, bulk = fts_scripts(work, corpus, tag)
    db = os.path.join(work, "fts_%s.db" % tag)
    res = {"nq": len(queries)}

    def clean():
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.unlink(db + suffix)

    for kind, script in (("doc", per_doc), ("bulk", bulk)):
        runs = list(ingest[kind]) if ingest else []
        for _ in range(reps if not runs else 0):
            clean()
            runs.append(run_process(["sqlite3", db], script, work))
        res[kind] = runs
        clean()
        res[kind + "_calls"] = strace_calls(["sqlite3", db], script, work)  # and the database whose size is taken
        res[kind + "_size"] = sum(os.path.getsize(db + s) for s in ("", "-wal") if os.path.exists(db + s))
        clean()
    # The queries run on the database of the bulk load.
    clean()
    run_process(["sqlite3", db], bulk, work)
    qscript = os.path.join(work, "fts_q_%s.sql" % tag)
    longer = os.path.join(work, "fts_qx_%s.sql" % tag)
    for path, times in ((qscript, 1), (longer, QUERY_REPEAT)):
        with open(path, "w") as f:
            for _ in range(times):
                for q in queries:
                    f.write("SELECT count(*) FROM t WHERE t MATCH '\"%s\"';\n" % q)
    res["query"] = [run_process(["sqlite3", db], qscript, work) for _ in range(reps)]
    res["query_long"] = [run_process(["sqlite3", db], longer, work) for _ in range(reps)]
    if print_key:
        runs = {}
        for times in (1, PRINT_REPEAT):
            path = os.path.join(work, "fts_p%d_%s.sql" % (times, tag))
            with open(path, "w") as f:
                f.write("SELECT body FROM t WHERE t MATCH '\"%s\"';\n" % print_key * times)
            runs[times] = path
        res["print_bytes"] = len(run_process(["sqlite3", db], runs[1], work, capture=True).out)
        res["print"] = [run_process(["sqlite3", db], runs[1], work) for _ in range(reps)]
        res["print_long"] = [run_process(["sqlite3", db], runs[PRINT_REPEAT], work) for _ in range(reps)]
    clean()
    return res


def bench_grep(corpus, reps, words):
    cdir, names, _ = corpus
    per_rep = []
    for _ in range(reps):
        t0 = time.perf_counter()
        for w in words:
            subprocess.run(["grep", "-lwi", "--", w] + names, cwd=cdir,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        per_rep.append((time.perf_counter() - t0) / len(words))
    return per_rep


# ---------------------------------------------------------------- report

def fmt_spread(m, lo, hi, scale=1.0, prec=3):
    return "%.*f (%.*f-%.*f)" % (prec, m * scale, prec, lo * scale, prec, hi * scale)


def net_query(res):
    """Time per query from the difference between a run of the queries
    repeated QUERY_REPEAT times and a run of them once: process start-up
    and first touches of the files cancel out."""
    q = med(res["query"])[0]
    l = med(res["query_long"])[0]
    return max(l - q, 0.0) / (res["nq"] * (QUERY_REPEAT - 1)), q, l


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", default=None)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--parms", default="1024 2")
    ap.add_argument("--no-sweep", action="store_true")
    ap.add_argument("--corpora", default="1x,4x,16x,small,words")
    ap.add_argument("--floor", default=None)
    args = ap.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(os.path.dirname(here), "SRC")
    wi = os.path.abspath(args.bin)
    work = os.path.abspath(args.work or os.path.join(os.path.dirname(wi), "benchwork"))
    os.makedirs(work, exist_ok=True)
    for tool in ("sqlite3", "strace", "grep"):
        if not shutil.which(tool):
            sys.exit("bench: %s is needed" % tool)
    stops = stop_words(src)
    t_start = time.perf_counter()

    corpora = make_corpora(work)
    wanted = args.corpora.split(",")
    results = {}
    for tag in wanted:
        corpus = corpora[tag]
        print("bench: %s corpus (%d documents, %.1f MB) ..." % (tag, len(corpus[1]), corpus[2] / 1e6),
              file=sys.stderr, flush=True)
        rounds = ingest_rounds(wi, work, corpus, args.parms, args.reps, tag,
                               os.path.abspath(args.floor) if args.floor else None)
        w = bench_wordindex(wi, work, corpus, args.parms, args.reps, tag, stops, ingest=rounds["wordindex"])
        if "failed" in w:
            sys.exit("bench: wordindex ended with exit status %d on the %s corpus" % (w["failed"], tag))
        f = bench_fts(work, corpus, args.reps, tag, w["queries"], w["print_key"], ingest=rounds)
        if args.floor:
            w["floor"] = rounds["floor"]
        fw = w["queries"][0:NUM_GREP_WORDS:2] + w["queries"][1:NUM_GREP_WORDS:2]
        g = bench_grep(corpus, args.reps, fw[:NUM_GREP_WORDS])
        results[tag] = (corpus, w, f, g)
        shutil.rmtree(w["dbdir"])

    # ---- main table
    cols = wanted
    rows = []

    def row(label, fn):
        rows.append([label] + [fn(results[c]) for c in cols])

    row("documents", lambda r: "%d" % len(r[0][1]))
    row("text MB", lambda r: "%.1f" % (r[0][2] / 1e6))
    row("postings (doc, key)", lambda r: "%d" % r[1]["postings"])
    row("distinct keys", lambda r: "%d" % r[1]["keys"])
    row("tree height", lambda r: "%d" % r[1]["height"])
    row("wordindex ingest s", lambda r: fmt_spread(*med(r[1]["ingest"])))
    row("FTS5 per-doc txn ingest s", lambda r: fmt_spread(*med(r[2]["doc"])))
    row("FTS5 one txn ingest s", lambda r: fmt_spread(*med(r[2]["bulk"])))
    if args.floor:
        row("in-memory floor s", lambda r: fmt_spread(*med(r[1]["floor"])))
        row("ratio ingest wi/floor", lambda r: "%.2f" % (med(r[1]["ingest"])[0] / med(r[1]["floor"])[0]))
    row("wordindex us/posting", lambda r: "%.2f" % (med(r[1]["ingest"])[0] / r[1]["postings"] * 1e6))
    row("FTS5 per-doc us/posting", lambda r: "%.2f" % (med(r[2]["doc"])[0] / r[1]["postings"] * 1e6))
    row("FTS5 one txn us/posting", lambda r: "%.2f" % (med(r[2]["bulk"])[0] / r[1]["postings"] * 1e6))
    row("ratio ingest wi/FTS5 per-doc", lambda r: "%.2f" % (med(r[1]["ingest"])[0] / med(r[2]["doc"])[0]))
    row("ratio ingest wi/FTS5 one txn", lambda r: "%.2f" % (med(r[1]["ingest"])[0] / med(r[2]["bulk"])[0]))
    row("wordindex syscalls/posting", lambda r: "%.2f" % (r[1]["ingest_calls"] / r[1]["postings"]))
    row("FTS5 per-doc syscalls/posting", lambda r: "%.2f" % (r[2]["doc_calls"] / r[1]["postings"]))
    row("FTS5 one txn syscalls/posting", lambda r: "%.2f" % (r[2]["bulk_calls"] / r[1]["postings"]))
    row("wordindex peak RSS MiB", lambda r: "%.2f" % (max(x.maxrss_kb for x in r[1]["ingest"] + r[1]["query"]) / 1024))
    row("wordindex peak RssAnon MiB", lambda r: "%.2f" % (max(x.peak_anon_kb for x in r[1]["ingest"] + r[1]["query"]) / 1024))
    row("FTS5 peak RSS MiB", lambda r: "%.2f" % (max(x.maxrss_kb for x in r[2]["doc"] + r[2]["bulk"] + r[2]["query"]) / 1024))
    row("FTS5 peak RssAnon MiB", lambda r: "%.2f" % (max(x.peak_anon_kb for x in r[2]["doc"] + r[2]["bulk"] + r[2]["query"]) / 1024))
    row("wordindex files MB", lambda r: "%.2f" % (r[1]["size"] / 1e6))
    row("FTS5 database MB (one txn)", lambda r: "%.2f" % (r[2]["bulk_size"] / 1e6))
    row("queries", lambda r: "%d" % len(r[1]["queries"]))
    row("queries found", lambda r: "%d" % r[1]["found"])
    row("wordindex us/query (net)", lambda r: "%.2f" % (net_query(r[1])[0] * 1e6))
    row("wordindex queries/s", lambda r: "%.0f" % (1 / max(net_query(r[1])[0], 1e-9)))
    row("wordindex syscalls/query", lambda r: "%.2f" % (r[1]["query_calls"] / (r[1]["nq"] * (QUERY_REPEAT - 1))))
    row("FTS5 us/query (net)", lambda r: "%.2f" % (net_query(r[2])[0] * 1e6))
    row("FTS5 queries/s", lambda r: "%.0f" % (1 / max(net_query(r[2])[0], 1e-9)))
    row("ratio query wi/FTS5", lambda r: "%.3f" % (net_query(r[1])[0] / max(net_query(r[2])[0], 1e-12)))
    row("S key (longest list)", lambda r: r[1]["print_key"])
    row("S output MB", lambda r: "%.2f" % (r[1]["print_bytes"] / 1e6))
    row("wordindex S ns/byte (net)", lambda r: "%.2f" % (net_print(r[1]["print"], r[1]["print_long"], r[1]["print_bytes"]) * 1e9))
    row("FTS5 SELECT ns/byte (net)", lambda r: "%.2f" % (net_print(r[2]["print"], r[2]["print_long"], r[2]["print_bytes"]) * 1e9))
    row("ratio S/SELECT per byte", lambda r: "%.2f" % (net_print(r[1]["print"], r[1]["print_long"], r[1]["print_bytes"]) / max(net_print(r[2]["print"], r[2]["print_long"], r[2]["print_bytes"]), 1e-15)))
    row("grep -lwi ms/word", lambda r: fmt_spread(statistics.median(r[3]), min(r[3]), max(r[3]), 1e3, 1))
    row("grep/wordindex per query", lambda r: "%.0f" % (statistics.median(r[3]) / max(net_query(r[1])[0], 1e-12)))
    row("wordindex 1,000 queries s", lambda r: fmt_spread(*med(r[1]["query"]), prec=4))
    row("wordindex %d,000 queries s" % QUERY_REPEAT, lambda r: fmt_spread(*med(r[1]["query_long"]), prec=4))
    row("FTS5 1,000 queries s", lambda r: fmt_spread(*med(r[2]["query"]), prec=4))
    row("FTS5 %d,000 queries s" % QUERY_REPEAT, lambda r: fmt_spread(*med(r[2]["query_long"]), prec=4))

    width = [max(len(r[i]) for r in rows + [["metric"] + cols]) for i in range(len(cols) + 1)]

    def line(cells):
        return "  ".join(c.ljust(width[i]) if i == 0 else c.rjust(width[i]) for i, c in enumerate(cells))

    print("wordindex vs SQLite FTS5 vs grep; parms \"%s\"; median (min-max) of %d runs" % (args.parms, args.reps))
    print(line(["metric"] + cols))
    print(line(["-" * w for w in width]))
    for r in rows:
        print(line(r))

    # ---- targets
    print()
    print("targets")

    def verdict(ok):
        return "met" if ok else "MISSED"

    for tag in cols:
        corpus, w, f, g = results[tag]
        wi_t = med(w["ingest"])[0]
        q = net_query(w)[0]
        fq = net_query(f)[0]
        r1 = wi_t / med(f["doc"])[0]
        r2 = wi_t / med(f["bulk"])[0]
        sc = w["ingest_calls"] / w["postings"]
        anon = max(x.peak_anon_kb for x in w["ingest"] + w["query"]) / 1024
        print("  %-5s ingest/FTS5 per-doc %.2f <= 0.5: %s" % (tag, r1, verdict(r1 <= 0.5)))
        print("  %-5s ingest/FTS5 one txn %.2f <= 1.0: %s" % (tag, r2, verdict(r2 <= 1.0)))
        print("  %-5s query/FTS5 %.3f <= 0.1: %s" % (tag, q / fq, verdict(q <= 0.1 * fq)))
        print("  %-5s grep/query %.0f >= 1000: %s" % (tag, statistics.median(g) / q if q else float("inf"),
                                                       verdict(statistics.median(g) >= 1000 * q)))
        print("  %-5s syscalls/posting %.2f <= height %d + 4: %s" % (tag, sc, w["height"], verdict(sc <= w["height"] + 4)))
        print("  %-5s peak RssAnon %.2f MiB <= 4: %s" % (tag, anon, verdict(anon <= 4)))
        if "floor" in w:
            rf = wi_t / med(w["floor"])[0]
            print("  %-5s ingest/in-memory floor %.2f <= 1.5: %s" % (tag, rf, verdict(rf <= 1.5)))
        sp = net_print(w["print"], w["print_long"], w["print_bytes"])
        fp = net_print(f["print"], f["print_long"], f["print_bytes"])
        print("  %-5s S/SELECT per byte %.2f <= 1.0: %s" % (tag, sp / max(fp, 1e-15), verdict(sp <= fp)))
    if "1x" in results and "4x" in results:
        p1 = med(results["1x"][1]["ingest"])[0] / results["1x"][1]["postings"]
        p4 = med(results["4x"][1]["ingest"])[0] / results["4x"][1]["postings"]
        print("  4x/1x time per posting %.2f <= 1.2: %s" % (p4 / p1, verdict(p4 <= 1.2 * p1)))
    if "1x" in results and "words" in results:
        p1 = med(results["1x"][1]["ingest"])[0] / results["1x"][1]["postings"]
        pw = med(results["words"][1]["ingest"])[0] / results["words"][1]["postings"]
        print("  words/1x time per posting %.2f <= 1.5: %s" % (pw / p1, verdict(pw <= 1.5 * p1)))

    # ---- sweep
    if not args.no_sweep and "1x" in corpora:
        print()
        print("sweep on the 1x corpus: median (min-max) of %d runs" % args.reps)
        head = ["parms", "ingest s", "us/posting", "height", "files MB", "us/query", "syscalls/posting", "RssAnon MiB"]
        srows = []
        stops_ = stops
        for ps in SWEEP_PAGES:
            for gf in SWEEP_GF:
                parms = "%d %s" % (ps, gf)
                w = bench_wordindex(wi, work, corpora["1x"], parms, args.reps, "sweep", stops_)
                if "failed" in w:
                    srows.append([parms, "exit status %d: %s" % (w["failed"], w["why"])]
                                 + [""] * (len(head) - 2))
                    shutil.rmtree(w["dbdir"])
                    continue
                q = net_query(w)[0]
                srows.append([parms, fmt_spread(*med(w["ingest"])),
                              "%.2f" % (med(w["ingest"])[0] / w["postings"] * 1e6),
                              "%d" % w["height"], "%.2f" % (w["size"] / 1e6), "%.2f" % (q * 1e6),
                              "%.2f" % (w["ingest_calls"] / w["postings"]),
                              "%.2f" % (max(x.peak_anon_kb for x in w["ingest"] + w["query"]) / 1024)])
                shutil.rmtree(w["dbdir"])
        sw = [max(len(r[i]) for r in srows + [head]) for i in range(len(head))]
        print("  ".join(h.rjust(sw[i]) for i, h in enumerate(head)))
        for r in srows:
            print("  ".join(c.rjust(sw[i]) for i, c in enumerate(r)))

    print()
    print("bench time %.0f s" % (time.perf_counter() - t_start))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
