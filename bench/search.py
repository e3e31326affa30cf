#!/usr/bin/env python3
"""wordindex-search against SQLite FTS5 (through the sqlite3 shell) and
Xapian (bench/xapian-peer.cpp, built as bench-xapian), every query a whole
process, on the corpora of bench/bench.py: the copyright files under
/usr/share/doc once ("1x") and sixteen times with rotated lines ("16x",
every copy a different file with the same words).

Usage: bench/search.py --bin-dir build-bench [--work DIR] [--reps N]
                       [--parms "1024 2"] [--corpora 1x,16x] [--wordindex-only]
                       [--search-args "--key"]

The same word rule for every engine: runs of the letters A-Z and a-z cut to
their first 99 letters, the common words (SRC/comwords.h, as read) passed
over, the rest lower-cased. FTS5 is given each document as that sequence of
words (one blank between them), so its tokenizer sees the same words; the
Xapian peer cuts the words itself. The three indexes then hold the same
postings (document, word) pairs, which the run checks and prints.
wordindex-search matches exact words (its default): FTS5 and Xapian match
the words themselves too. --search-args gives wordindex-search options for
every query (e.g. --key, the match by index key, or --exact for a build
that did not match whole words by default).

Rounds are interleaved: each round runs every query once on each engine, in
a rotating order, and each figure is the median over --reps rounds, in
milliseconds of wall time of the whole process (output to /dev/null), with
the CPU time (user + system) of the same runs. In-process figures: Xapian's
and FTS5's are measured inside the process (the peer's --repeat: the median
of 11 runs; the shell: a run of the statement 21 times less a run of it once,
over 20); wordindex's is its whole-process median less the
whole-process median of a word that is not indexed (start-up, lock,
catalogue, one descent): net of start-up.

Ranked queries take the best 10 by BM25: wordindex (k1 1.2, b 0.75), FTS5's
bm25() (k1 1.2, b 0.75), Xapian's default weighting (BM25, k1 1, b 0.5).
"""

import argparse
import glob
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the corpus and database helpers of the main benchmark)

SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "SRC")

# (label, kind, terms, FTS5 MATCH expression, target kind)
# kind: list (paths), count (-c), rank (best 10)
QUERIES = [
    ("one word (permission)", "list", ["permission"], "permission", "word"),
    ("rare word (zlib)", "list", ["zlib"], "zlib", "word"),
    ("AND (free software)", "list", ["free", "software"], "free software", "word"),
    ("OR (zlib OR bzip)", "list", ["zlib", "OR", "bzip"], "zlib OR bzip", "word"),
    ("NOT (software -free)", "list", ["software", "-free"], "software NOT free", "word"),
    ("prefix (distrib*)", "list", ["distrib*"], "distrib*", "word"),
    ("-c license", "count", ["license"], "license", "word"),
    ('phrase "free software"', "list", ["free software"], '"free software"', "phrase"),
    ("ranked top 10, one word (warranty)", "rank", ["warranty"], "warranty", "rank"),
    ("ranked top 10, two words (public license)", "rank", ["public", "license"], "public license", "rank"),
]


def stop_words():
    with open(os.path.join(SRC, "comwords.h")) as f:
        return set(w.encode() for w in re.findall(r'"([a-z]+)"', f.read()))


def make_corpus(work, tag, copies):
    """The copyright files `copies` times: copy r with its lines rotated by
    r / copies of their number (copy 0 is the file as it is); beside each
    document its words under the word rule, for FTS5."""
    stops = stop_words()
    texts = []
    for path in sorted(glob.glob(bench.DOC_GLOB)):
        with open(path, "rb") as f:
            texts.append(f.read())
    d = os.path.join(work, tag)
    w = os.path.join(work, tag + "-words")
    for x in (d, w):
        if os.path.isdir(x):
            shutil.rmtree(x)
        os.makedirs(x)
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
            words = [x[:99] for x in re.findall(rb"[A-Za-z]+", doc)]
            with open(os.path.join(w, n), "wb") as f:
                f.write(b" ".join(x.lower() for x in words if x not in stops))
            names.append(n)
            size += len(doc)
    return d, names, size


def run(cmd, cwd, stdin=None):
    """One whole run: wall ms, CPU ms (user + system), output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdin=fin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = (time.perf_counter() - t0) * 1000
    if stdin:
        fin.close()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1000
    return wall, cpu, p.stdout, p.stderr


def fts_sql(kind, match):
    m = match.replace("'", "''")
    if kind == "count":
        return "SELECT count(*) FROM t WHERE t MATCH '%s';" % m
    if kind == "rank":
        return "SELECT path FROM t WHERE t MATCH '%s' ORDER BY bm25(t) LIMIT 10;" % m
    return "SELECT path FROM t WHERE t MATCH '%s';" % m


def fts_load(work, corpus, tag, per_doc):
    """The FTS5 database of the corpus's words: the SQL script and the db."""
    cdir, names, _ = corpus
    wdir = cdir + "-words"
    db = os.path.join(work, "fts_%s%s.db" % (tag, "_doc" if per_doc else ""))
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.unlink(db + suffix)
    script = os.path.join(work, "fts_%s%s.sql" % (tag, "_doc" if per_doc else ""))
    with open(script, "w") as f:
        f.write("PRAGMA journal_mode=WAL;\nPRAGMA synchronous=OFF;\n"
                "CREATE VIRTUAL TABLE t USING fts5(body, path UNINDEXED);\n")
        if not per_doc:
            f.write("BEGIN;\n")
        for n in names:
            f.write("INSERT INTO t(body, path) VALUES(CAST(readfile('%s/%s') AS TEXT), '%s/%s');\n"
                    % (wdir, n, cdir, n))
        if not per_doc:
            f.write("COMMIT;\n")
    return script, db


def fts_in_process(db, sql, work, n=21):
    """One statement's time inside the shell, ms: a shell that runs it n
    times less one that runs it once, over n - 1 (medians of 5 each)."""
    once = os.path.join(work, "fts_once.sql")
    many = os.path.join(work, "fts_many.sql")
    with open(once, "w") as f:
        f.write(sql + "\n")
    with open(many, "w") as f:
        f.write((sql + "\n") * n)
    t1 = statistics.median(run(["sqlite3", db], work, stdin=once)[0] for _ in range(5))
    tn = statistics.median(run(["sqlite3", db], work, stdin=many)[0] for _ in range(5))
    return max(tn - t1, 0.0) / (n - 1)


def xapian_in_process(xp, xdb, args, work):
    p = subprocess.run([xp, "query", xdb, "--repeat", "11"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=work)
    m = re.search(rb"in-process ms ([0-9.]+)", p.stderr)
    return float(m.group(1)) if m else None


def sizes_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(path) for f in fs)


def run_corpus(tag, corpus, bindir, work, parms, reps, xp, search_args):
    wi = os.path.join(bindir, "wordindex")
    ws = os.path.join(bindir, "wordindex-search")
    cdir, names, _ = corpus
    dbdir = os.path.join(work, "search_%s" % tag)
    bench.fresh_dir(dbdir, parms)
    ingest = {}
    script = bench.wi_ingest_script(work, corpus, dbdir)
    t0 = time.perf_counter()
    with open(script, "rb") as fin:
        subprocess.run([wi], stdin=fin, stdout=subprocess.DEVNULL, cwd=dbdir, check=True)
    ingest["wordindex (i per document)"] = time.perf_counter() - t0
    fscript, db = fts_load(work, corpus, tag, False)
    t0 = time.perf_counter()
    with open(fscript, "rb") as fin:
        subprocess.run(["sqlite3", db], stdin=fin, stdout=subprocess.DEVNULL, cwd=work, check=True)
    ingest["FTS5 one transaction"] = time.perf_counter() - t0
    xdb = os.path.join(work, "xapian_%s" % tag)
    listfile = os.path.join(work, "list_%s.txt" % tag)
    with open(listfile, "w") as f:
        f.write("".join("%s/%s\n" % (cdir, n) for n in names))
    if xp:
        t0 = time.perf_counter()
        subprocess.run([xp, "index", xdb, listfile], check=True, cwd=work)
        ingest["Xapian one commit"] = time.perf_counter() - t0

    # The same postings in every index.
    wi_postings = sum(int(x) for x in re.findall(rb"^[a-z]+:(\d+)$",
                      run([wi], dbdir, stdin=write_script(work, "C\nx\n"))[2], re.M))
    p = subprocess.run(["sqlite3", db, "CREATE VIRTUAL TABLE IF NOT EXISTS v USING fts5vocab(t, 'row');"
                        " SELECT sum(doc), count(*) FROM v;"], stdout=subprocess.PIPE, cwd=work, check=True)
    fts_postings, fts_words = p.stdout.decode().strip().split("|")
    postings = {"wordindex": wi_postings, "FTS5": int(fts_postings)}
    if xp:
        st = subprocess.run([xp, "stats", xdb], stdout=subprocess.PIPE, check=True).stdout.decode()
        postings["Xapian"] = int(re.search(r"postings (\d+)", st).group(1))
    wi_bytes = sum(os.path.getsize(os.path.join(dbdir, f)) for f in os.listdir(dbdir))
    exact = os.path.join(dbdir, "EXACTFILE")
    disk = {"wordindex (every file)": wi_bytes,
            "EXACTFILE": os.path.getsize(exact) if os.path.exists(exact) else 0,
            "FTS5 (every table)": sizes_of(db)}
    # FTS5's index without the stored documents: its data and idx tables.
    p = subprocess.run(["sqlite3", db, "SELECT sum(pgsize) FROM dbstat WHERE name IN ('t_data', 't_idx');"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=work)
    if p.stdout.strip().isdigit():
        disk["FTS5 index (t_data, t_idx)"] = int(p.stdout.strip())
    if xp:
        disk["Xapian (every table)"] = sizes_of(xdb)
        disk["Xapian postings and positions"] = sum(
            os.path.getsize(os.path.join(xdb, f)) for f in ("postlist.glass", "position.glass")
            if os.path.exists(os.path.join(xdb, f)))

    def wi_cmd(kind, terms):
        c = [ws] + search_args
        if kind == "count":
            c.append("-c")
        if kind == "rank":
            c += ["--rank", "--limit", "10"]
        return c + ["--"] + terms

    def xp_cmd(kind, terms):
        c = [xp, "query", xdb]
        if kind == "count":
            c.append("-c")
        if kind == "rank":
            c += ["--rank", "--limit", "10"]
        return c + terms

    startup = ("start-up: a word not indexed", [ws] + search_args + ["qqqqzz"], None, None)
    version = ("start-up: --version / SELECT 1 / (none)", [ws, "--version"], ["sqlite3", db, "SELECT 1;"], None)
    plans = [version, startup]
    for label, kind, terms, match, _ in QUERIES:
        plans.append((label, wi_cmd(kind, terms), ["sqlite3", db, fts_sql(kind, match)],
                      xp_cmd(kind, terms) if xp else None))
    wall = {(p[0], e): [] for p in plans for e in range(3)}
    cpu = {(p[0], e): [] for p in plans for e in range(3)}
    found = {}
    for r in range(reps):
        for i, plan in enumerate(plans):
            cmds = list(enumerate(plan[1:]))
            k = (r + i) % 3  # a rotating order of the engines
            for e, cmd in cmds[k:] + cmds[:k]:
                if not cmd:
                    continue
                w, c, out, _ = run(cmd, dbdir if e == 0 else work)
                wall[(plan[0], e)].append(w)
                cpu[(plan[0], e)].append(c)
                found[(plan[0], e)] = out.strip().decode() if plan[0].startswith("-c") else str(out.count(b"\n"))
    med = {k: statistics.median(v) for k, v in wall.items() if v}
    medcpu = {k: statistics.median(v) for k, v in cpu.items() if v}
    inproc = {}
    base = med[(startup[0], 0)]
    for label, kind, terms, match, _ in QUERIES:
        inproc[(label, 0)] = med[(label, 0)] - base
        inproc[(label, 1)] = fts_in_process(db, fts_sql(kind, match), work)
        if xp:
            inproc[(label, 2)] = xapian_in_process(xp, xdb, xp_cmd(kind, terms)[3:], work)
    shutil.rmtree(dbdir)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.unlink(db + suffix)
    if os.path.isdir(xdb):
        shutil.rmtree(xdb)
    return plans, med, medcpu, inproc, found, ingest, postings, disk, fts_words


def write_script(work, text):
    path = os.path.join(work, "search_script.txt")
    with open(path, "w") as f:
        f.write(text)
    return path


def ms(v):
    return "-" if v is None else "%.2f" % v


def ratio(a, b):
    return "-" if a is None or not b else "%.2f" % (a / b)


def table(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r)))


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
        sys.exit("bench/search.py: sqlite3 is needed (bench/setup.sh installs it)")
    xp = os.path.join(bindir, "bench-xapian")
    if not os.path.exists(xp):
        print("bench/search.py: %s is missing (Xapian's development files: bench/setup.sh); "
              "the table goes without Xapian" % xp, file=sys.stderr)
        xp = None
    missed = []
    for tag in args.corpora.split(","):
        corpus = make_corpus(work, tag, int(tag.rstrip("x")))
        print("search: %s corpus (%d documents, %.1f MB) ..." % (tag, len(corpus[1]), corpus[2] / 1e6),
              file=sys.stderr, flush=True)
        plans, med, cpu, inproc, found, ingest, postings, disk, fts_words = run_corpus(
            tag, corpus, bindir, work, args.parms, args.reps, xp, args.search_args.split())
        shutil.rmtree(corpus[0])
        shutil.rmtree(corpus[0] + "-words")
        print()
        print("%s corpus: %d documents, %.1f MB; medians of %d interleaved rounds, whole processes, ms"
              % (tag, len(corpus[1]), corpus[2] / 1e6, args.reps))
        print("postings (document, word): " + ", ".join("%s %d" % kv for kv in postings.items()) +
              "; FTS5 words %s" % fts_words)
        print("ingestion, one run each, s: " + ", ".join("%s %.2f" % kv for kv in ingest.items()))
        print("on disk, MB: " + ", ".join("%s %.1f" % (k, v / 1e6) for k, v in disk.items()))
        head = ("query", "wordindex", "FTS5", "Xapian", "wi/FTS5", "wi/Xapian", "wi CPU", "CPU/wall", "found wi/FTS5/Xapian")
        rows = [head]
        for plan in plans:
            label = plan[0]
            w, f, x = med.get((label, 0)), med.get((label, 1)), med.get((label, 2))
            c = cpu.get((label, 0))
            fd = "/".join(found.get((label, e), "-") for e in range(3))
            rows.append((label, ms(w), ms(f), ms(x), ratio(w, f), ratio(w, x), ms(c), ratio(c, w), fd))
        table(rows)
        print()
        print("in process, ms (wordindex: net of start-up; FTS5: 21 runs in one shell less 1, over 20; Xapian: the peer's --repeat)")
        rows = [("query", "wordindex", "FTS5", "Xapian", "wi/FTS5", "wi/Xapian")]
        for label, *_ in QUERIES:
            w, f, x = inproc.get((label, 0)), inproc.get((label, 1)), inproc.get((label, 2))
            rows.append((label, ms(w), ms(f), ms(x), ratio(w, f), ratio(w, x)))
        table(rows)
        print()
        print("targets (%s, whole processes):" % tag)
        for label, kind, terms, match, target in QUERIES:
            w, f, x, c = med[(label, 0)], med[(label, 1)], med.get((label, 2)), cpu[(label, 0)]
            goals = []
            if target == "word":
                goals += [("<= FTS5", w <= f), ("<= Xapian", x is None or w <= x)]
            elif target == "phrase":
                goals += [("<= 0.5 FTS5", w <= 0.5 * f), ("<= Xapian", x is None or w <= x)]
            else:
                goals.append(("<= 0.5 FTS5", w <= 0.5 * f))
                if tag == "16x" and x is not None:
                    goals.append(("<= 1.5 Xapian", w <= 1.5 * x))
            goals.append(("CPU <= 2 wall", c <= 2 * w))
            for name, ok in goals:
                print("  %-44s %-14s %s" % (label, name, "met" if ok else "MISSED"))
                if not ok:
                    missed.append("%s %s %s" % (tag, label, name))
    print()
    print("search targets missed: %d" % len(missed) + ("" if not missed else " (" + "; ".join(missed) + ")"))


if __name__ == "__main__":
    main()
