#!/usr/bin/env python3
"""Archive a ~100 MB mixed corpus with kelvane-zip and its peers, in one run.

The corpus (built once into --corpus, rebuilt when its recipe changes):
  text/      seeded generated prose, ~25 MB in 200 files
  source/    C and C++ headers of this machine, ~15 MB
  bin/       programs and shared libraries of this machine, ~20 MB
  packed/    files that are already compressed: the machine's .gz manuals
             and seeded text deflated here, ~10 MB
  random/    seeded random bytes, ~10 MB in 10 files
  small/     20,000 small files (50 B to 1.6 KB, text and binary) in 2,000
             nested folders
Generated parts come from a fixed seed; the parts copied from the machine
are chosen in sorted order, so a corpus is the same from run to run on one
machine. Every file gets the same fixed modification time.

Each round runs every command once, interleaved, and every figure is the
median over the rounds (the machine is shared, so single times are noisy):
  kelvane-zip -r -N (the levels of --levels), kelvane-zip -8 with a password,
  zip -r -8, zip -r -1, 7z a -tzip -mx=5 -mmt=2, 7z a -tzip -mx=1 -mmt=2,
  bsdtar -a (zip by the suffix), the page-cache read of every file,
  and updates of an unchanged tree and of one where 1 % of the files were
  touched: kelvane-zip -r -8 (its default update) against zip -r -u -8,
  each from a copy of its own level-8 archive flushed to disk first.
Printed: wall time, processor time (user and system, all threads), archive
size and peak resident memory of each command, the ratios the performance
goals name, and how many of kelvane's level-1 and level-8 members carry
compressed data byte-identical to zip -1's and zip -8's. Wall times on a
shared machine move from run to run; the processor times show whether a
change in a ratio came from us or from the peer.

  bench/corpus_bench.py [--build DIR] [--corpus DIR] [--rounds N] [--levels 1,8]
"""
import argparse
import glob
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1 << 20
SEED = 20261215
RECIPE = "corpus-v1"
FIXED_MTIME = 1765800000  # 2025-12-15, whole seconds, even (DOS time has 2 s steps)

WORDS = ("the of and to in is was that for on with as by at from archive backup folder member "
         "compressed stored level schedule service console operator password update file time "
         "window chain block tree code length distance literal match table register value "
         "system program group mask path name size date error cancel progress event list").split()


def prose(rng, size):
    out = []
    n = 0
    weights = [1.0 / (i + 1) for i in range(len(WORDS))]
    while n < size:
        words = rng.choices(WORDS, weights, k=rng.randint(6, 18))
        line = " ".join(words).capitalize() + ". "
        if rng.random() < 0.1:
            line += "\n\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def copy_files(paths, folder, limit):
    total = 0
    os.makedirs(folder, exist_ok=True)
    for i, p in enumerate(sorted(paths)):
        if total >= limit:
            break
        try:
            if not os.path.isfile(p) or os.path.islink(p):
                continue
            size = os.path.getsize(p)
            if size == 0 or size > 4 * MB:
                continue
            dest = os.path.join(folder, "%05d-%s" % (i, os.path.basename(p)))
            shutil.copyfile(p, dest)
            total += size
        except OSError:
            pass
    return total


def build_corpus(root):
    marker = os.path.join(root, ".recipe")
    if os.path.exists(marker) and open(marker).read() == RECIPE:
        return
    if os.path.exists(root):
        shutil.rmtree(root)
    rng = random.Random(SEED)
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "text"))
    for i in range(200):
        with open(os.path.join(tree, "text", "doc%03d.txt" % i), "wb") as f:
            f.write(prose(rng, rng.randint(60_000, 190_000)))
    copy_files(glob.glob("/usr/include/**/*.h", recursive=True), os.path.join(tree, "source"), 15 * MB)
    copy_files(glob.glob("/usr/bin/*") + glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"),
               os.path.join(tree, "bin"), 20 * MB)
    packed = os.path.join(tree, "packed")
    got = copy_files(glob.glob("/usr/share/man/man*/*.gz"), packed, 5 * MB)
    i = 0
    while got < 10 * MB:
        data = zlib.compress(prose(rng, 400_000), 9)
        with open(os.path.join(packed, "made%03d.z" % i), "wb") as f:
            f.write(data)
        got += len(data)
        i += 1
    os.makedirs(os.path.join(tree, "random"))
    for i in range(10):
        with open(os.path.join(tree, "random", "noise%02d.bin" % i), "wb") as f:
            f.write(rng.randbytes(MB))
    for n in range(20_000):
        d = os.path.join(tree, "small", "a%02d" % (n % 20), "b%d" % (n // 20 % 10), "c%d" % (n // 200 % 10))
        os.makedirs(d, exist_ok=True)
        size = rng.randint(50, 1600)
        if n % 3 == 0:
            data = rng.randbytes(size // 4) * 4
        else:
            data = prose(rng, size)
        with open(os.path.join(d, "f%05d.%s" % (n, "bin" if n % 3 == 0 else "txt")), "wb") as f:
            f.write(data)
    for dirpath, _, names in os.walk(tree):
        for name in names:
            os.utime(os.path.join(dirpath, name), (FIXED_MTIME, FIXED_MTIME))
    with open(marker, "w") as f:
        f.write(RECIPE)


def kelvane_zip_bench_setup():
    """The arguments every kelvane-zip benchmark over the corpus takes
    (--build, --corpus, --rounds), the path of the built kelvane-zip, and
    the corpus built when missing."""
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--corpus", default=os.path.join(tempfile.gettempdir(), "kelvane-corpus-bench"))
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    kelvane = os.path.abspath(os.path.join(args.build, "zip", "tools", "kelvane-zip", "kelvane-zip"))
    if not os.path.exists(kelvane):
        sys.exit("build kelvane-zip first: cmake --build %s --target kelvane-zip" % args.build)
    build_corpus(args.corpus)
    return args, kelvane


def corpus_files(tree):
    out = []
    for dirpath, _, names in os.walk(tree):
        out += [os.path.join(dirpath, n) for n in names]
    return sorted(out)


TIME = shutil.which("time", path="/usr/bin:/bin")


def run(cmd, cwd, env=None):
    """(wall seconds, peak resident KiB, processor seconds) of one command.

    The peak comes from /usr/bin/time when it is there: a child forked from
    this Python process would report Python's own resident size as its peak,
    which the kernel carries across exec. Without it the figure is that upper
    bound."""
    report = os.path.join(tempfile.gettempdir(), "kelvane-corpus-bench.rss")
    full = [TIME, "-f", "%M", "-o", report] + cmd if TIME else cmd
    start = time.monotonic()
    proc = subprocess.Popen(full, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    # kelvane-zip 1: an entry named no file; zip 12: nothing to update.
    if code not in (0, 1) and not (cmd[0] == "zip" and code == 12):
        sys.exit("%s failed (%d): %s" % (" ".join(cmd), code, err.decode(errors="replace")))
    rss = usage.ru_maxrss
    if TIME:
        with open(report) as f:
            rss = int(f.read().split()[-1])
    # The rusage of /usr/bin/time includes the command it waited for.
    return wall, rss, usage.ru_utime + usage.ru_stime


def member_data(archive):
    """name -> raw member data (compressed bytes as stored)."""
    out = {}
    with zipfile.ZipFile(archive) as z, open(archive, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset)
            header = f.read(30)
            name_len, extra_len = struct.unpack("<HH", header[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            out[info.filename] = f.read(info.compress_size)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--corpus", default=os.path.join(tempfile.gettempdir(), "kelvane-corpus-bench"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--levels", default="1,8", help="kelvane-zip levels to run (8 is always run)")
    args = ap.parse_args()

    kelvane = os.path.abspath(os.path.join(args.build, "zip", "tools", "kelvane-zip", "kelvane-zip"))
    if not os.path.exists(kelvane):
        sys.exit("build kelvane-zip first: cmake --build %s --target kelvane-zip" % args.build)
    for tool in ("zip", "7z", "bsdtar"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed" % tool)
    levels = sorted({int(x) for x in args.levels.split(",")} | {8})

    build_corpus(args.corpus)
    root = args.corpus
    files = corpus_files(os.path.join(root, "tree"))
    corpus_bytes = sum(os.path.getsize(p) for p in files)
    touched = files[::100]
    out = os.path.join(root, "out")
    os.makedirs(out, exist_ok=True)
    pw_env = dict(os.environ, KELVANE_ZIP_PASSWORD="corpus-bench-secret")

    def fresh(name):
        path = os.path.join(out, name)
        if os.path.exists(path):
            os.remove(path)
        return path

    creates = [("kelvane -%d" % lv, lambda lv=lv: [kelvane, "-r", "-%d" % lv, fresh("k%d.zip" % lv), "tree"], None)
               for lv in levels]
    creates += [
        ("kelvane -8 password", lambda: [kelvane, "-r", "-8", fresh("kpw.zip"), "tree"], pw_env),
        ("zip -r -8", lambda: ["zip", "-q", "-r", "-8", fresh("z8.zip"), "tree"], None),
        ("zip -r -1", lambda: ["zip", "-q", "-r", "-1", fresh("z1.zip"), "tree"], None),
        ("7z -mx=5 -mmt=2", lambda: ["7z", "a", "-bd", "-tzip", "-mx=5", "-mmt=2", fresh("s5.zip"), "tree"], None),
        ("7z -mx=1 -mmt=2", lambda: ["7z", "a", "-bd", "-tzip", "-mx=1", "-mmt=2", fresh("s1.zip"), "tree"], None),
        ("bsdtar -a", lambda: ["bsdtar", "-a", "-cf", fresh("b.zip"), "tree"], None),
    ]
    archive_of = {"kelvane -%d" % lv: "k%d.zip" % lv for lv in levels}
    archive_of.update({"kelvane -8 password": "kpw.zip", "zip -r -8": "z8.zip", "zip -r -1": "z1.zip",
                       "7z -mx=5 -mmt=2": "s5.zip", "7z -mx=1 -mmt=2": "s1.zip", "bsdtar -a": "b.zip"})
    times = {}
    cpu = {}
    memory = {}

    def record(label, wall, rss, processor):
        times.setdefault(label, []).append(wall)
        cpu.setdefault(label, []).append(processor)
        memory[label] = max(memory.get(label, 0), rss)

    for r in range(args.rounds):
        # Page-cache read of every file, as the floor of any archiver.
        record("read every file", *run(["sh", "-c", "find tree -type f -exec cat {} + > /dev/null"], root))
        order = creates if r % 2 == 0 else list(reversed(creates))
        for label, cmd, env in order:
            record(label, *run(cmd(), root, env))
        # Updates: each tool updates a copy of its own level-8 archive.
        for state in ("unchanged", "1% touched"):
            if state == "1% touched":
                for p in touched:
                    os.utime(p, (FIXED_MTIME + 3600 + 2 * r, FIXED_MTIME + 3600 + 2 * r))
            shutil.copyfile(os.path.join(out, "k8.zip"), os.path.join(out, "ku.zip"))
            shutil.copyfile(os.path.join(out, "z8.zip"), os.path.join(out, "zu.zip"))
            # The copies are set-up, not part of either update: left dirty,
            # their write-back runs during the timed command and holds up
            # whichever tool flushes its archive before renaming it. The
            # archive a real update meets was written long before.
            os.sync()
            pair = [("kelvane update " + state, [kelvane, "-r", "-8", os.path.join(out, "ku.zip"), "tree"]),
                    ("zip -u " + state, ["zip", "-q", "-r", "-u", "-8", os.path.join(out, "zu.zip"), "tree"])]
            for label, cmd in (pair if r % 2 == 0 else pair[::-1]):
                record(label, *run(cmd, root))
        for p in touched:
            os.utime(p, (FIXED_MTIME, FIXED_MTIME))
        print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    med = {k: statistics.median(v) for k, v in times.items()}
    med_cpu = {k: statistics.median(v) for k, v in cpu.items()}
    print("corpus: %d files, %.1f MB; %d rounds, medians; %d cores" % (
        len(files), corpus_bytes / MB, args.rounds, os.cpu_count()))
    print()
    print("| command | seconds | CPU seconds | MB out | peak MB |")
    print("|---|---|---|---|---|")
    for label in ["read every file"] + [c[0] for c in creates] + [
            "kelvane update unchanged", "zip -u unchanged", "kelvane update 1% touched", "zip -u 1% touched"]:
        size = ""
        if label in archive_of:
            size = "%.1f" % (os.path.getsize(os.path.join(out, archive_of[label])) / MB)
        print("| %s | %.2f | %.2f | %s | %.1f |" % (label, med[label], med_cpu[label], size,
                                                  memory[label] / 1024))

    def ratio(a, b, goal, verb="<="):
        value = med[a] / med[b]
        ok = value <= goal
        print("| %s / %s | %.2f | %s %.2f | %s |" % (a, b, value, verb, goal, "met" if ok else "not met"))

    print()
    print("| ratio | value | goal | |")
    print("|---|---|---|---|")
    ratio("kelvane -8", "zip -r -8", 0.30)
    if "kelvane -1" in med:
        ratio("kelvane -1", "zip -r -1", 0.5)
        ratio("kelvane -1", "read every file", 1.05)
    for lv in levels:
        ratio("kelvane -%d" % lv, "7z -mx=1 -mmt=2", 1.0, "<")
    ratio("kelvane update unchanged", "zip -u unchanged", 0.5)
    ratio("kelvane update 1% touched", "zip -u 1% touched", 0.5)
    ratio("kelvane -8 password", "kelvane -8", 1.2)
    peak = max(v for k, v in memory.items() if k.startswith("kelvane")) / 1024
    print("| kelvane peak memory | %.1f MB | < 64 MB | %s |" % (peak, "met" if peak < 64 else "not met"))

    print()
    for lv in levels:
        if lv not in (1, 8):
            continue
        ours = member_data(os.path.join(out, "k%d.zip" % lv))
        theirs = member_data(os.path.join(out, "z%d.zip" % lv))
        same = sum(1 for name, data in ours.items() if theirs.get(name) == data)
        print("kelvane -%d members with compressed data identical to zip -%d's: %d of %d (zip holds %d)" % (
            lv, lv, same, len(ours), len(theirs)))


if __name__ == "__main__":
    main()
