#!/usr/bin/env python3
"""Stop signals at random moments during an ingestion of real documents.

Each trial inserts the same few hundred files from /usr/share/doc into a
fresh directory with one wordindex process, and at a random moment sends it
SIGINT, SIGTERM, SIGHUP or SIGPIPE (or closes the pipe its output goes to,
so that its next write raises SIGPIPE). Then it asks, of what the stop left:

- is TEXTFILE the first n documents exactly (no fragment, nothing lost)?
- does wordindex-check pass it, and is the index complete? An index is
  complete when a rebuild from TEXTFILE (in a copy) gives the same two index
  files, since a rebuild indexes the documents in the same order as the
  insertions did. A check that passes an incomplete index is counted.
- after the README's recovery (wordindex-rebuild, then wordindex-check), is
  every document of TEXTFILE indexed and the check clean?

Usage: bench/stopsignals.py --bin build [--trials 200] [--docs 300] [--seed 1]
Bounded in time: each trial takes well under a second with a release build.
"""
import argparse
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, "closed pipe"]


def corpus(n):
    files = []
    for root, dirs, names in os.walk("/usr/share/doc"):
        dirs.sort()
        for name in sorted(names):
            p = os.path.join(root, name)
            if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) > 0 and os.access(p, os.R_OK):
                with open(p, "rb") as f:
                    if b"\x16" not in f.read():  # a TAG byte would make two documents of one file
                        files.append(p)
    files.sort()
    return files[:n]


def run_tool(tool, d):
    return subprocess.run([tool, d], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode


def same_index(a, b):
    return all(open(os.path.join(a, f), "rb").read() == open(os.path.join(b, f), "rb").read()
               for f in ("B-TREE_FILE", "POSTINGSFILE"))


def documents_prefix(textfile, docs):
    """The number n such that TEXTFILE is exactly the first n documents, or -1."""
    pos, n = 0, 0
    while pos < len(textfile):
        if n == len(docs) or not textfile.startswith(docs[n], pos):
            return -1
        pos += len(docs[n])
        n += 1
    return n


def trial(args, files, docs, rng, how, delay, work):
    d = tempfile.mkdtemp(dir=work)
    with open(os.path.join(d, "parms"), "w") as f:
        f.write(args.parms + "\n")
    commands = "".join("i %s\n" % p for p in files) + "x\n"
    piped = how == "closed pipe"
    p = subprocess.Popen([os.path.join(args.bin, "wordindex")], cwd=d, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE if piped else subprocess.DEVNULL, stderr=subprocess.STDOUT)
    stop = threading.Event()

    def drain():  # reads the output until the moment comes, then closes the pipe
        fd = p.stdout.fileno()
        while not stop.is_set():
            if select.select([fd], [], [], 0.001)[0] and not os.read(fd, 65536):
                break
        p.stdout.close()

    reader = threading.Thread(target=drain) if piped else None
    if reader:
        reader.start()
    p.stdin.write(commands.encode())
    p.stdin.close()
    started = time.time()
    time.sleep(delay)
    if piped:
        stop.set()
        reader.join()
    else:
        try:
            p.send_signal(how)
        except ProcessLookupError:
            pass
    status = p.wait()
    ran = time.time() - started
    if not os.path.exists(os.path.join(d, "TEXTFILE")):  # stopped before it set up: nothing to lose
        shutil.rmtree(d)
        return {"ran": ran, "status": status, "docs": 0, "check": None, "complete": True, "recovered": True}
    text = open(os.path.join(d, "TEXTFILE"), "rb").read()
    n = documents_prefix(text, docs)

    check = run_tool(os.path.join(args.bin, "wordindex-check"), d)
    copy = d + ".rebuilt"
    shutil.copytree(d, copy)
    rebuilt = run_tool(os.path.join(args.bin, "wordindex-rebuild"), copy)
    complete = rebuilt == 0 and same_index(d, copy)
    shutil.rmtree(copy)

    # The README's recovery.
    recovered = run_tool(os.path.join(args.bin, "wordindex-rebuild"), d) == 0 and \
        run_tool(os.path.join(args.bin, "wordindex-check"), d) == 0
    shutil.rmtree(d)
    return {"ran": ran, "status": status, "docs": n, "check": check, "complete": complete, "recovered": recovered}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="directory with wordindex, wordindex-check, wordindex-rebuild")
    ap.add_argument("--trials", type=int, default=200)
    ap.add_argument("--docs", type=int, default=300)
    ap.add_argument("--parms", default="1024 2")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    rng = random.Random(args.seed)
    files = corpus(args.docs)
    docs = [b"\x16" + open(p, "rb").read() for p in files]
    work = tempfile.mkdtemp(prefix="stopsignals-")
    try:
        # How long a whole ingestion takes: the signals fall inside it.
        r = trial(args, files, docs, rng, signal.SIGCONT, 0, work)
        span = r["ran"]
        if r["docs"] != len(files):
            sys.exit("the ingestion without a signal did not store every document")
        counts = {"trials": 0, "stopped early": 0, "fragment or loss": 0, "check passed": 0,
                  "check passed, index incomplete": 0, "not recovered": 0}
        statuses = {}
        for _ in range(args.trials):
            how = rng.choice(SIGNALS)
            r = trial(args, files, docs, rng, how, rng.uniform(0, span * 0.8), work)
            counts["trials"] += 1
            counts["stopped early"] += r["docs"] < len(files)
            counts["fragment or loss"] += r["docs"] < 0
            counts["check passed"] += r["check"] == 0
            counts["check passed, index incomplete"] += r["check"] == 0 and not r["complete"]
            counts["not recovered"] += not r["recovered"]
            key = "%s: %d" % (how if isinstance(how, str) else signal.Signals(how).name, r["status"])
            statuses[key] = statuses.get(key, 0) + 1
        print("%d documents, an ingestion of %.3f s; signals within its first 80%%" % (len(files), span))
        for k, v in counts.items():
            print("%-32s %d" % (k, v))
        print("statuses (negative: killed by that signal):")
        for k in sorted(statuses):
            print("  %-28s %d" % (k, statuses[k]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
