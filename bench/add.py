#!/usr/bin/env python3
"""Bulk insertion against the interactive program: wordindex-add and
wordindex (a script of "i" commands) insert the same corpora (those of
bench.py) into fresh directories, and their time per posting is compared.

Usage: bench/add.py --bin build-bench/wordindex [--work DIR] [--reps N]
                    [--parms "1024 2"] [--corpora 1x,4x,small] [--strict]

wordindex-add is looked for beside --bin. Every figure is the median of
--reps whole-process runs (spread: min-max); a posting is one (document,
key) pair, counted by the "C" command on the result. The two programs must
leave the same B-TREE_FILE, POSTINGSFILE and TEXTFILE; the ratio of their
times should stay within 1.10 (--strict: exit status 1 when it does not).
"""

import argparse
import filecmp
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import (WI_FILES, fresh_dir, make_corpora, med, run_process,  # noqa: E402
                   wi_ingest_script, wi_listing)

LIMIT = 1.10


def add_list(work, corpus):
    """The corpus's paths, NUL-separated, for wordindex-add -0."""
    cdir, names, _ = corpus
    path = os.path.join(work, "add_%s.list" % os.path.basename(cdir))
    with open(path, "wb") as f:
        for n in names:
            f.write(os.path.join(cdir, n).encode() + b"\0")
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", default=None)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--parms", default="1024 2")
    ap.add_argument("--corpora", default="1x,4x,small")
    ap.add_argument("--strict", action="store_true")
    args = ap.parse_args()

    wi = os.path.abspath(args.bin)
    add = os.path.join(os.path.dirname(wi), "wordindex-add")
    if not os.access(add, os.X_OK):
        sys.exit("add.py: %s is needed" % add)
    work = os.path.abspath(args.work or os.path.join(os.path.dirname(wi), "benchwork"))
    os.makedirs(work, exist_ok=True)
    corpora = make_corpora(work)

    rows = []
    worst = 0.0
    for tag in args.corpora.split(","):
        corpus = corpora[tag]
        print("add.py: %s corpus (%d documents, %.1f MB) ..." % (tag, len(corpus[1]), corpus[2] / 1e6),
              file=sys.stderr, flush=True)
        by_i = os.path.join(work, "add_i_%s" % tag)
        by_add = os.path.join(work, "add_add_%s" % tag)
        script = wi_ingest_script(work, corpus, by_i)
        listing = add_list(work, corpus)
        i_runs, add_runs = [], []
        # Alternating runs, so that a change in the machine's load falls on both.
        for _ in range(args.reps):
            fresh_dir(by_i, args.parms)
            i_runs.append(run_process([wi], script, by_i))
            fresh_dir(by_add, args.parms)
            add_runs.append(run_process([add, "-q", "-C", by_add, "-0", "--from", listing], os.devnull, work))
            if i_runs[-1].status != 0 or add_runs[-1].status != 0:
                sys.exit("add.py: exit status %d (wordindex) and %d (wordindex-add) on the %s corpus"
                         % (i_runs[-1].status, add_runs[-1].status, tag))
        same = all(filecmp.cmp(os.path.join(by_i, f), os.path.join(by_add, f), shallow=False) for f in WI_FILES)
        if not same:
            sys.exit("add.py: wordindex-add and wordindex made different files on the %s corpus" % tag)
        counts, _ = wi_listing(wi, by_i, work)
        postings = sum(counts.values())
        mi, lo_i, hi_i = med(i_runs)
        ma, lo_a, hi_a = med(add_runs)
        ratio = ma / mi
        worst = max(worst, ratio)
        rows.append((tag, len(corpus[1]), postings, mi, lo_i, hi_i, ma, lo_a, hi_a, ratio))

    print("%-6s %9s %10s %24s %24s %7s" % ("corpus", "documents", "postings", "wordindex ns/posting",
                                         "wordindex-add ns/posting", "ratio"))
    for tag, docs, postings, mi, lo_i, hi_i, ma, lo_a, hi_a, ratio in rows:
        def ns(m, lo, hi):
            return "%.1f (%.1f-%.1f)" % (1e9 * m / postings, 1e9 * lo / postings, 1e9 * hi / postings)
        print("%-6s %9d %10d %24s %24s %7.3f" % (tag, docs, postings, ns(mi, lo_i, hi_i), ns(ma, lo_a, hi_a),
                                                 ratio))
    print("identical B-TREE_FILE, POSTINGSFILE, TEXTFILE: yes; worst ratio %.3f (limit %.2f): %s"
          % (worst, LIMIT, "within" if worst <= LIMIT else "OVER"))
    return 1 if args.strict and worst > LIMIT else 0


if __name__ == "__main__":
    sys.exit(main())
