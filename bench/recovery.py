#!/usr/bin/env python3
"""Adversarial runs of the README's recovery (wordindex-check, then
wordindex-rebuild on status 1, then wordindex-check --deep).

flips: a catalogue of a few dozen records (files of /usr/share/doc inserted
  by wordindex-add) is changed one byte at a time, every byte, with several
  values each (the byte's lowest and highest bit flipped, 0x00, 0xff), and
  each change goes through the recipe. Counted: changes the first check
  passed (undetected), names of records the change did not touch that are
  gone after the recovery (intact names deleted), names on a document they
  do not belong to, and recoveries after which the deep check fails.

kills: a rebuild is killed (SIGKILL) at a random moment, hundreds of times,
  on copies of a database whose catalogue the rebuild rewrites (it is in the
  older format, or has a damaged record), so that kills fall in the build,
  between the renames and in the catalogue's own rewrite. Counted: states
  the check passed although files of the stopped rebuild lay beside the
  database without its line naming them (silent leftovers), states not
  recovered by the recipe, and names lost.

Usage: bench/recovery.py --bin DIR [--records 40] [--values 1,128,0,255]
                         [--kills 300] [--only flips|kills]
  DIR holds the five programs (a release build). Exit status 0 when every
  count that should be 0 is.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sessions import catalogue_records  # noqa: E402

FIXED = 84  # a record of the current format without its path (catalogue/catalogue.h)
HEADER = 32


def run(tool, d, *args):
    r = subprocess.run([tool, *args], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def names(d):
    """{offset: path} of the committed records of d's catalogue."""
    try:
        with open(os.path.join(d, "NAMESFILE"), "rb") as f:
            b = f.read()
    except OSError:
        return {}
    return {off: path for off, _, committed, path in catalogue_records(b) if committed}


def recipe(b, d):
    st, out, _ = run(b["check"], d)
    rebuilt = None
    if st == 1:
        rebuilt = run(b["rebuild"], d)[0]
    after = run(b["check"], d, "--deep")[0]
    return st, out, rebuilt, after


def make_database(b, work, records):
    d = os.path.join(work, "base")
    os.makedirs(d)
    with open(os.path.join(d, "parms"), "w") as f:
        f.write("1024 2\n")
    files = []
    for root, dirs, fs in os.walk("/usr/share/doc"):
        dirs.sort()
        for n in sorted(fs):
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p) and n in ("copyright", "README", "NEWS", "changelog"):
                files.append(p)
    with open(os.path.join(work, "list"), "w") as f:
        f.write("\n".join(files[:records]) + "\n")
    subprocess.run([b["add"], "-q", "-C", d, "--from", os.path.join(work, "list")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return d


def extents(data):
    """(start, end) of each record of a catalogue of the current format."""
    out, pos = [], HEADER
    while pos + FIXED <= len(data):
        plen = int.from_bytes(data[pos + 24:pos + 28], "little")
        out.append((pos, pos + FIXED + plen))
        pos += FIXED + plen
    return out


def flips(b, work, args):
    base = make_database(b, work, args.records)
    with open(os.path.join(base, "NAMESFILE"), "rb") as f:
        orig = f.read()
    before = names(base)
    spans = extents(orig)
    owner = {}
    for (start, end), (off, _, _, _) in zip(spans, catalogue_records(orig)):
        for i in range(start, end):
            owner[i] = off
    values = [int(v) for v in args.values.split(",")]
    c = dict(changes=0, undetected=0, intact_deleted=0, wrong_names=0, not_recovered=0)
    d = os.path.join(work, "d")
    for i in range(len(orig)):
        for v in values:
            new = bytearray(orig)
            new[i] = new[i] ^ v if v in (1, 128) else v
            if new[i] == orig[i]:
                continue
            c["changes"] += 1
            shutil.rmtree(d, ignore_errors=True)
            shutil.copytree(base, d)
            with open(os.path.join(d, "NAMESFILE"), "wb") as f:
                f.write(new)
            first, out, rebuilt, after = recipe(b, d)
            if first == 0:
                c["undetected"] += 1
                print("undetected: byte %d set to %d" % (i, new[i]))
            if after != 0 or rebuilt not in (None, 0):
                c["not_recovered"] += 1
                print("not recovered: byte %d set to %d (rebuild %s, check %s)" % (i, new[i], rebuilt, after))
            got = names(d)
            for off, path in before.items():
                if owner.get(i) != off and got.get(off) != path:
                    c["intact_deleted"] += 1
                    print("intact name deleted: byte %d set to %d: %r" % (i, new[i], path))
            c["wrong_names"] += sum(1 for off, path in got.items() if before.get(off) != path)
    print("flips: %d records, %d bytes; %d changes through the recipe: undetected %d, intact names deleted %d, "
          "names wrong %d, not recovered %d" % (len(before), len(orig), c["changes"], c["undetected"],
                                                c["intact_deleted"], c["wrong_names"], c["not_recovered"]))
    return c["undetected"] + c["intact_deleted"] + c["wrong_names"] + c["not_recovered"]


def older_format(data):
    """A catalogue of the current format written in the older one."""
    out = bytearray(b"NAMESFL1" + data[8:28])
    for start, end in extents(data):
        r = data[start:end]
        le = lambda at, n: r[at:at + n]
        words = le(40, 8) if int.from_bytes(le(28, 4), "little") == 1 else (-1).to_bytes(8, "little", signed=True)
        out += le(8, 8) + le(16, 8) + le(48, 8) + le(56, 8) + le(24, 4) + le(32, 8) + words + r[FIXED:]
    return bytes(out)


def kills(b, work, args):
    base = make_database(b, work, args.records * 10)  # a rebuild long enough for kills to fall all over it
    with open(os.path.join(base, "NAMESFILE"), "rb") as f:
        orig = f.read()
    before = names(base)
    # How long a rebuild takes here: the kills fall within it.
    d = os.path.join(work, "t")
    shutil.copytree(base, d)
    t0 = time.monotonic()
    run(b["rebuild"], d)
    span = (time.monotonic() - t0) * 1.2
    rng = random.Random(24)
    c = dict(kills=0, silent_leftovers=0, not_recovered=0, names_lost=0, leftovers=0, rebuilt_first=0)
    for k in range(args.kills):
        shutil.rmtree(d, ignore_errors=True)
        shutil.copytree(base, d)
        damaged = k % 2 == 1
        data = bytearray(orig)
        if damaged:  # a byte of a middle record's path
            start, end = extents(orig)[len(before) // 2]
            data[end - 1] ^= 1
        else:
            data = older_format(orig)
        with open(os.path.join(d, "NAMESFILE"), "wb") as f:
            f.write(data)
        p = subprocess.Popen([b["rebuild"]], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, span))
        try:
            p.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        c["kills"] += 1
        time.sleep(0.01)  # the build's own process ends with the rebuild
        left = [n for n in ("B-TREE_FILE.rebuild", "POSTINGSFILE.rebuild", "NAMESFILE.rebuild")
                if os.path.exists(os.path.join(d, n))]
        st, out, _ = run(b["check"], d)
        if left:
            c["leftovers"] += 1
            if st == 0 and "left by a rebuild" not in out:
                c["silent_leftovers"] += 1
                print("kill %d: check passed with %s beside the files, unnamed" % (k, ", ".join(left)))
        if st == 0 and p.returncode == -signal.SIGKILL:
            c["rebuilt_first"] += 1
        first, _, rebuilt, after = recipe(b, d)
        if after != 0 or rebuilt not in (None, 0):
            c["not_recovered"] += 1
            print("kill %d: not recovered (check %s, rebuild %s, check %s)" % (k, first, rebuilt, after))
        got = names(d)
        gone = sorted(before)[len(before) // 2] if damaged else None  # the damaged record may go
        lost = [p for off, p in before.items() if got.get(off) != p and off != gone]
        if lost:
            c["names_lost"] += len(lost)
            print("kill %d: names lost %s" % (k, lost))
        left = [n for n in ("B-TREE_FILE.rebuild", "POSTINGSFILE.rebuild", "NAMESFILE.rebuild")
                if os.path.exists(os.path.join(d, n))]
        st, out, _ = run(b["check"], d)
        if left and (st != 0 or "left by a rebuild" not in out):  # passed with the line that names them
            c["silent_leftovers"] += 1
            print("kill %d: after the recipe %s beside the files, check %d without naming them" % (
                k, ", ".join(left), st))
    print("kills: %d rebuilds killed (%d left files of their own beside the database); check passed with "
          "leftovers unnamed %d, not recovered %d, names lost %d" % (
              c["kills"], c["leftovers"], c["silent_leftovers"], c["not_recovered"], c["names_lost"]))
    return c["silent_leftovers"] + c["not_recovered"] + c["names_lost"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--records", type=int, default=40)
    ap.add_argument("--values", default="1,128,0,255")
    ap.add_argument("--kills", type=int, default=300)
    ap.add_argument("--only", choices=("flips", "kills"))
    args = ap.parse_args()
    d = os.path.abspath(args.bin)
    b = {t: os.path.join(d, "wordindex-" + t) for t in ("check", "rebuild", "add")}
    work = tempfile.mkdtemp(prefix="recovery-")
    bad = 0
    try:
        if args.only in (None, "flips"):
            bad += flips(b, os.path.join(work, "flips"), args)
        if args.only in (None, "kills"):
            bad += kills(b, os.path.join(work, "kills"), args)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
