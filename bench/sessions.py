#!/usr/bin/env python3
"""Multi-session byte identity of the interactive program against a reference.

Each scenario is a directory on which several sessions of `wordindex` run one
after another, the same sessions on a reference binary (e.g. one built from
an earlier commit) and on the binary under test, each in a directory of its
own. After every session the two runs are compared: standard output, exit
status and the bytes of TEXTFILE, B-TREE_FILE and POSTINGSFILE. NAMESFILE is
the catalogue beside them, which the reference may not know; it is not
compared, but it may never change what the program does.

Between sessions a scenario may:
- remove TEXTFILE (the next session prints "Creating text file..."), with or
  without NAMESFILE;
- damage NAMESFILE (cut it, overwrite bytes, fill it with garbage, make it a
  directory), take away its read or write permission, or make the directory
  read-only so that a missing NAMESFILE cannot be created;
- kill a session with SIGKILL at a random moment of a long insertion. That
  session runs on the binary under test only and is not compared (a kill
  falls at no reproducible point); its three files are then copied to the
  reference's directory, so that the next sessions start from one state.
Page sizes go down to 128 bytes with files of long words, so that the
page-too-big stop (status 254) ends sessions in the middle of an insertion.

Only what the design describes for the interactive program is used: no
stop signal but SIGKILL, no symbolic links, no database file as an input,
TEXTFILE never read-only. (Mends made after an earlier reference, e.g. stop
signals finishing an insertion, refused symbolic links, closed descriptors,
are thereby left out of the comparison; a difference that remains is a
fault.) Run as root, every program runs as the user nobody (65534), so that
the permission bits hold.

After each scenario the tested directory goes through the README's recovery
(wordindex-check; on status 1 wordindex-rebuild, then wordindex-check) when
the tools are beside the binary under test, and every catalogued name is
held to its document: the counts are printed.

Usage: bench/sessions.py --ref DIR --new DIR [--scenarios 200] [--seed 1]
  DIR holds wordindex (and, for --new, the tools). Prints one line per
  difference (with the scenario's seed, to run it again with --only SEED)
  and a summary. Differences with a known cause that is no fault (in a
  catalogue of the older format, which has no checksum, random bytes written
  over NAMESFILE may read as another parms or another sound record; the
  current format's checksums tell them) are counted apart, by cause. Exit
  status 0 when no other difference was found, 1 otherwise.
"""
import argparse
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

FILES = ("TEXTFILE", "B-TREE_FILE", "POSTINGSFILE")
# Differences that are no fault of the comparison's subject, each with why.
PARMS_MEND = ("the recorded parms refused: bytes overwritten in NAMESFILE's header read as another parms "
              "(the parms check is a mend; the older format has no checksum to tell damage)")
NAME_DAMAGE = ("bytes overwritten in a record of NAMESFILE read as another sound record "
               "(the older format has no checksum to tell damage)")
NOBODY = 65534
WORDS = ["cat", "dog", "the", "license", "copyright", "software", "debian", "gnu", "free", "version",
         "alpha", "beta", "gamma", "zzz", "documentation", "program"]


def corpus(limit):
    """Text files of /usr/share/doc (no NUL, no byte 22), smallest first."""
    found = []
    for root, dirs, names in os.walk("/usr/share/doc"):
        dirs.sort()
        for name in sorted(names):
            p = os.path.join(root, name)
            try:
                if os.path.islink(p) or not os.path.isfile(p) or not 0 < os.path.getsize(p) <= 400000:
                    continue
                with open(p, "rb") as f:
                    b = f.read()
            except OSError:
                continue
            if b"\0" not in b and b"\x16" not in b:
                found.append(b)
    found.sort(key=len)
    step = max(1, len(found) // limit)
    return found[::step][:limit]


def long_words(rng, n):
    letters = "abcdefghijklmnopqrstuvwxyz"
    return " ".join("".join(rng.choice(letters) for _ in range(rng.randint(80, 99))) for _ in range(n)).encode()


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Runner:
    def __init__(self, root_user):
        self.pre = as_nobody if root_user else None

    def session(self, binary, d, commands):
        r = subprocess.run([binary], cwd=d, input=commands.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=self.pre, timeout=300, env={})
        return r.stdout, r.returncode, r.stderr

    def killed_session(self, binary, d, commands, delay):
        p = subprocess.Popen([binary], cwd=d, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=self.pre, env={})
        p.stdin.write(commands.encode())
        p.stdin.close()
        time.sleep(delay)
        try:
            p.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass
        return p.wait()

    def tool(self, binary, d, args=()):
        r = subprocess.run([binary, *args], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=self.pre, timeout=600, env={})
        return r.returncode, r.stdout


def read(d, name):
    try:
        with open(os.path.join(d, name), "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, PermissionError):
        return None


def remove(d, name):
    p = os.path.join(d, name)
    if os.path.isdir(p) and not os.path.islink(p):
        shutil.rmtree(p)
    elif os.path.lexists(p):
        os.unlink(p)


def sync(src, dst):
    """dst's three files become src's."""
    for f in FILES:
        remove(dst, f)
        if os.path.exists(os.path.join(src, f)):
            shutil.copy2(os.path.join(src, f), os.path.join(dst, f))
            os.chmod(os.path.join(dst, f), 0o666)


def damage_names(rng, d):
    """One kind of trouble for NAMESFILE in d; returns its name and what undoes it after the session."""
    p = os.path.join(d, "NAMESFILE")
    exists = os.path.isfile(p)
    kinds = ["cut", "overwrite", "garbage", "directory", "unreadable", "unwritable", "uncreatable", "removed"]
    kind = rng.choice(kinds)
    undo = None
    if kind in ("cut", "overwrite", "unreadable", "unwritable") and not exists:
        kind = "garbage"
    if kind == "cut":
        b = read(d, "NAMESFILE")
        with open(p, "wb") as f:
            f.write(b[:rng.randint(0, len(b))])
    elif kind == "overwrite":
        b = bytearray(read(d, "NAMESFILE"))
        for _ in range(rng.randint(1, 4)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        with open(p, "wb") as f:
            f.write(bytes(b))
    elif kind == "garbage":
        remove(d, "NAMESFILE")
        with open(p, "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(rng.randint(1, 200))))
        os.chmod(p, 0o666)
    elif kind == "directory":
        remove(d, "NAMESFILE")
        os.mkdir(p)
    elif kind == "unreadable":
        os.chmod(p, 0o222)
        undo = lambda: os.chmod(p, 0o666)
    elif kind == "unwritable":
        os.chmod(p, 0o444)
        undo = lambda: os.chmod(p, 0o666)
    elif kind == "uncreatable":
        remove(d, "NAMESFILE")
        if all(os.path.exists(os.path.join(d, f)) for f in FILES):
            os.chmod(d, 0o555)
            undo = lambda: os.chmod(d, 0o777)
    elif kind == "removed":
        remove(d, "NAMESFILE")
    return kind, undo


def commands(rng, inputs, kill=False):
    lines = []
    for _ in range(rng.randint(1, 6)):
        r = rng.random()
        if r < 0.75:
            lines.append("i %s" % rng.choice(inputs))
        elif r < 0.9:
            lines.append("s %s" % rng.choice(WORDS))
        else:
            lines.append("S %s" % rng.choice(WORDS))
    if kill:
        lines.append("i %s" % inputs[-1])  # the largest input: a long insertion to fall into
    if rng.random() < 0.8:
        lines.append("x")
    return "".join(l + "\n" for l in lines)


def crc32c(data, crc=0):
    """CRC-32C, as NAMESFILE's checksums are made (catalogue/crc32c.cpp)."""
    table = crc32c.table
    if table is None:
        table = crc32c.table = []
        for i in range(256):
            c = i
            for _ in range(8):
                c = (c >> 1) ^ (0x82F63B78 if c & 1 else 0)
            table.append(c)
    c = crc ^ 0xFFFFFFFF
    for byte in data:
        c = (c >> 8) ^ table[(c ^ byte) & 0xFF]
    return c ^ 0xFFFFFFFF


crc32c.table = None


def catalogue_records(b):
    """(offset, length, committed, path) of each record of a NAMESFILE, in
    either format (SRC/def.h); a record whose checksums fail ends the list."""
    le = lambda at, n: int.from_bytes(b[at:at + n], "little", signed=True)
    out = []
    if b[:8] == b"NAMESFL2" and len(b) >= 32:
        pos = 32
        while pos + 84 <= len(b):
            plen = le(pos + 24, 4)
            if plen < 1 or pos + 84 + plen > len(b):
                break
            path = b[pos + 84:pos + 84 + plen]
            if (crc32c(path, crc32c(b[pos + 4:pos + 28])) != le(pos, 4) & 0xFFFFFFFF or
                    crc32c(b[pos + 28:pos + 80]) != le(pos + 80, 4) & 0xFFFFFFFF):
                break
            out.append((le(pos + 8, 8), le(pos + 32, 8), le(pos + 28, 4) == 1, path))
            pos += 84 + plen
    elif b[:8] == b"NAMESFL1" and len(b) >= 28:
        pos = 28
        while pos + 52 <= len(b):
            plen = le(pos + 32, 4)
            if plen < 1 or pos + 52 + plen > len(b):
                break
            out.append((le(pos, 8), le(pos + 36, 8), le(pos + 44, 8) >= 0, b[pos + 52:pos + 52 + plen]))
            pos += 52 + plen
    return out


def names_right(d, sources):
    """Committed records that name their document rightly, and those that do not."""
    b = read(d, "NAMESFILE")
    text = read(d, "TEXTFILE") or b""
    if not b:
        return 0, 0
    good = bad = 0
    for off, length, committed, raw in catalogue_records(b):
        if not committed:
            continue
        path = raw.decode("utf-8", "surrogateescape")
        doc = text[off + 1:off + 1 + length] if 0 <= off < len(text) and text[off] == 22 else None
        src = sources.get(path)
        # A document whose copy a kill cut holds the start of its file.
        if doc is not None and src is not None and src.startswith(doc) and len(doc) == length:
            good += 1
        else:
            bad += 1
    return good, bad


def scenario(args, run, seed, texts, work, totals):
    rng = random.Random(seed)
    base = tempfile.mkdtemp(dir=work)
    os.chmod(base, 0o755)
    inputs_dir = os.path.join(base, "in")
    os.mkdir(inputs_dir)
    page = rng.choice([128, 256, 512, 1024, 1024, 4096])
    gf = rng.choice(["1.5", "2", "3"])
    picks = rng.sample(texts, rng.randint(3, 8))
    if page < 1024 and rng.random() < 0.7:
        picks.append(long_words(rng, rng.randint(5, 40)))
    picks.sort(key=len)
    inputs = []
    sources = {}
    for i, b in enumerate(picks):
        p = os.path.join(inputs_dir, "f%d" % i)
        with open(p, "wb") as f:
            f.write(b)
        os.chmod(p, 0o644)
        inputs.append(p)
        sources[p] = b
    dirs = {}
    for side in ("ref", "new"):
        d = os.path.join(base, side)
        os.mkdir(d)
        os.chmod(d, 0o777)
        with open(os.path.join(d, "parms"), "w") as f:
            f.write("%d %s\n" % (page, gf))
        os.chmod(os.path.join(d, "parms"), 0o644)
        dirs[side] = d
    ref_bin = os.path.join(args.ref, "wordindex")
    new_bin = os.path.join(args.new, "wordindex")
    events = []
    diffs = []
    for s in range(rng.randint(2, 6)):
        event = None
        if s > 0:
            r = rng.random()
            if r < 0.2:
                event = "TEXTFILE removed"
                for d in dirs.values():
                    remove(d, "TEXTFILE")
                if rng.random() < 0.5:
                    event += ", NAMESFILE too"
                    remove(dirs["new"], "NAMESFILE")
            elif r < 0.45:
                event = "NAMESFILE " + "%s"
            elif r < 0.6 and os.path.exists(os.path.join(dirs["new"], "TEXTFILE")):
                event = "killed"
        undo = None
        if event and event.startswith("NAMESFILE"):
            kind, undo = damage_names(rng, dirs["new"])
            event = event % kind
            if kind == "uncreatable" and undo:  # the reference's directory alike
                os.chmod(dirs["ref"], 0o555)
                ref_undo, new_undo = (lambda: os.chmod(dirs["ref"], 0o777)), undo
                undo = lambda: (ref_undo(), new_undo())
        if event == "killed":
            status = run.killed_session(new_bin, dirs["new"], commands(rng, inputs, kill=True),
                                        rng.uniform(0.0, 0.03))
            sync(dirs["new"], dirs["ref"])
            events.append("killed(%d)" % status)
            totals["killed"] += 1
            continue
        cmds = commands(rng, inputs)
        out_r, st_r, _ = run.session(ref_bin, dirs["ref"], cmds)
        out_n, st_n, err_n = run.session(new_bin, dirs["new"], cmds)
        if undo:
            undo()
        events.append((event + ": " if event else "") + "session(%d)" % st_r)
        totals["sessions"] += 1
        totals["status %d" % st_r] = totals.get("status %d" % st_r, 0) + 1
        if event:
            totals["after: " + event.split(",")[0]] = totals.get("after: " + event.split(",")[0], 0) + 1
        what = []
        if out_r != out_n:
            what.append("standard output")
        if st_r != st_n:
            what.append("status %d against %d" % (st_n, st_r))
        for f in FILES:
            if read(dirs["ref"], f) != read(dirs["new"], f):
                what.append(f)
        if what:
            a, b = out_r.decode(errors="replace").splitlines(), out_n.decode(errors="replace").splitlines()
            i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
            first = (a[i] if i < len(a) else "(end)", b[i] if i < len(b) else "(end)")
            kind = None
            if first[1].startswith("parms gives page size") and any("overwrite" in e for e in events + [event or ""]):
                kind = PARMS_MEND
            diffs.append((kind, "session %d (%s): %s differ" % (s + 1, event or "plain", ", ".join(what))))
            if args.only is not None:  # the first line where the outputs part
                print("  reference: %r\n  tested:    %r" % first)
            sync(dirs["new"], dirs["ref"])  # later sessions start from one state again
        if err_n:
            totals["sessions with standard error"] += 1
    recovery = ""
    check = os.path.join(args.new, "wordindex-check")
    if os.path.exists(check):
        d = dirs["new"]
        st1, _ = run.tool(check, d)
        st2 = st3 = None
        if st1 == 1:
            st2, _ = run.tool(os.path.join(args.new, "wordindex-rebuild"), d)
            st3, _ = run.tool(check, d)
        good, bad = names_right(d, sources)
        totals["check %s" % st1] = totals.get("check %s" % st1, 0) + 1
        if st1 == 1:
            key = "rebuild %s, check %s" % (st2, st3)
            totals[key] = totals.get(key, 0) + 1
        totals["names right"] += good
        totals["names wrong"] += bad
        recovery = "check %s%s, names %d right %d wrong" % (
            st1, "" if st2 is None else ", rebuild %s, check %s" % (st2, st3), good, bad)
        if bad:
            overwritten = any("overwrite" in e for e in events)
            diffs.append((NAME_DAMAGE if overwritten else None, "a catalogued name is wrong after the recovery"))
    if args.keep:
        print("scenario %d kept in %s" % (seed, base))
    else:
        shutil.rmtree(base, ignore_errors=True)
    return diffs, "page %d, gf %s: %s; %s" % (page, gf, " ".join(events), recovery)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ref", required=True, help="directory with the reference wordindex")
    ap.add_argument("--new", required=True, help="directory with the wordindex under test (and its tools)")
    ap.add_argument("--scenarios", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--only", type=int, help="run the one scenario of this seed, and show it")
    ap.add_argument("--verbose", action="store_true", help="show every scenario")
    ap.add_argument("--keep", action="store_true", help="with --only: keep the scenario's directories")
    ap.add_argument("--corpus", type=int, default=400, help="files taken from /usr/share/doc")
    args = ap.parse_args()
    args.ref = os.path.abspath(args.ref)
    args.new = os.path.abspath(args.new)
    run = Runner(os.geteuid() == 0)
    texts = corpus(args.corpus)
    args.keep = args.keep and args.only is not None
    work = tempfile.mkdtemp(prefix="sessions-")
    os.chmod(work, 0o755)
    totals = {"sessions": 0, "killed": 0, "sessions with standard error": 0, "names right": 0, "names wrong": 0}
    differing = 0
    classified = {}
    seeds = [args.only] if args.only is not None else [args.seed * 1000003 + i for i in range(args.scenarios)]
    try:
        for seed in seeds:
            diffs, story = scenario(args, run, seed, texts, work, totals)
            if args.only is not None or args.verbose:
                print("seed %d: %s" % (seed, story))
            faults = [d for kind, d in diffs if kind is None]
            for kind in {kind for kind, _ in diffs if kind is not None}:
                classified[kind] = classified.get(kind, 0) + 1
            if faults:
                differing += 1
                for d in faults:
                    print("seed %d: %s [%s]" % (seed, d, story))
                sys.stdout.flush()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("%d scenarios, %d sessions compared (%d more killed, then their files carried over); "
          "%d scenarios differed unexplained" % (len(seeds), totals["sessions"], totals["killed"], differing))
    for kind, n in sorted(classified.items()):
        print("  scenarios with a difference explained, %d: %s" % (n, kind))
    for k in sorted(totals):
        if k not in ("sessions", "killed"):
            print("  %-40s %d" % (k, totals[k]))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
