#!/usr/bin/env python3
"""Deflate benchmark: the engine's compressor against gzip -N and zip -N.

Builds a corpus of real files (text and documentation, source code, binaries
and libraries, already-compressed files) from what the machine holds, plus
seeded generated data (random bytes, log-like text), under a folder in /tmp;
then compresses every file at levels 1, 6, 8 and 9 with
build/bench/kelvane_deflate_file, `gzip -N` and `zip -N`, each pinned to one
core, and prints one table: sizes of the compressed data (gzip without its
header and trailer, zip's member data), our size relative to zip's, speeds
in MB/s of input (best CPU time of the repeats), and whether our member data
are byte-identical to zip's.

  bench/deflate_bench.py [--build DIR] [--corpus DIR] [--repeat N] [--levels 1,6,8,9]

Speed goals live here, never in the tests.
"""
import argparse
import glob
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1 << 20


def gather(paths, limit):
    """Concatenates readable regular files, in sorted order, up to limit bytes."""
    out = bytearray()
    for p in sorted(paths):
        if len(out) >= limit:
            break
        try:
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    out += f.read(limit - len(out))
        except OSError:
            pass
    return bytes(out)


def build_corpus(folder):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1951)
    files = {}
    files["text-docs.txt"] = gather(
        glob.glob("/usr/share/common-licenses/*")
        + glob.glob("/usr/share/doc/*/copyright")
        + glob.glob("/usr/share/doc/*/*.txt")
        + glob.glob("/usr/share/doc/*/README*"), 5 * MB)
    files["source-headers.h"] = gather(
        glob.glob("/usr/include/*.h") + glob.glob("/usr/include/*/*.h")
        + glob.glob("/usr/include/c++/*/bits/*"), 6 * MB)
    files["binaries.bin"] = gather(
        [p for p in glob.glob("/usr/bin/*") if os.path.getsize(p) < 3 * MB], 6 * MB)
    libc = glob.glob("/usr/lib/x86_64-linux-gnu/libc.so.6") or glob.glob("/lib/*/libc.so.6")
    files["library.so"] = gather(libc, 4 * MB) if libc else b""
    files["compressed.gz"] = gather(glob.glob("/usr/share/man/man1/*.gz")
                                    + glob.glob("/usr/share/doc/*/*.gz"), 3 * MB)
    files["random.bin"] = bytes(rng.getrandbits(8) for _ in range(3 * MB))
    lines = []
    size = 0
    words = ["backup", "started", "finished", "member", "archive", "skipped", "folder",
             "error", "ok", "compressed", "stored", "scheduled", "service", "console"]
    while size < 4 * MB:
        line = "%02d.%02d.2026 %02d:%02d:%02d |%s %s /home/op/Docs/%s%05d.%s %d\r\n" % (
            rng.randint(1, 28), rng.randint(1, 12), rng.randint(0, 23), rng.randint(0, 59),
            rng.randint(0, 59), rng.choice(words), rng.choice(words), rng.choice(words),
            rng.randint(0, 99999), rng.choice(["txt", "doc", "xls", "pdf"]), rng.randint(0, 10**7))
        lines.append(line)
        size += len(line)
    files["generated-log.txt"] = "".join(lines).encode()
    for name, data in files.items():
        if data:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return [os.path.join(folder, n) for n, d in files.items() if d]


def cpu_time(cmd, repeat, stdout=None):
    """Best user+system CPU time of the child over `repeat` runs, on core 0."""
    best = None
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as out:
            subprocess.run(["taskset", "-c", "0"] + cmd, check=True, stdout=out)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = t if best is None else min(best, t)
    return max(best, 1e-6)


def zip_member_data(archive):
    """(method, raw member data) of the only member of `archive`."""
    with zipfile.ZipFile(archive) as z:
        info = z.infolist()[0]
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return info.compress_type, f.read(info.compress_size)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--corpus", default="/tmp/kelvane-deflate-corpus")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--levels", default="1,6,8,9")
    args = ap.parse_args()

    driver = os.path.join(args.build, "bench", "kelvane_deflate_file")
    if not os.path.exists(driver):
        sys.exit("build the driver first: cmake --build %s --target kelvane_deflate_file" % args.build)
    for tool in ("gzip", "zip", "taskset"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed" % tool)

    files = build_corpus(args.corpus)
    work = os.path.join(args.corpus, "out")
    os.makedirs(work, exist_ok=True)
    levels = [int(x) for x in args.levels.split(",")]

    print("| file | MB | level | ours bytes | zip bytes | gzip bytes | ours/zip | ours MB/s | zip MB/s | gzip MB/s | identical to zip |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    totals = {}
    identical = 0
    cases = 0
    worst = 0.0
    for path in files:
        size = os.path.getsize(path)
        for level in levels:
            ours_out = os.path.join(work, "ours.raw")
            t_ours = cpu_time([driver, str(level), path, ours_out], args.repeat)
            ours_size = os.path.getsize(ours_out)

            gz_out = os.path.join(work, "out.gz")
            t_gzip = cpu_time(["gzip", "-n", "-c", "-%d" % level, path], args.repeat, stdout=gz_out)
            gzip_size = os.path.getsize(gz_out) - 10 - 8  # header without name, trailer

            zip_out = os.path.join(work, "out.zip")
            t_zip = 0.0
            best = None
            for _ in range(args.repeat):
                if os.path.exists(zip_out):
                    os.remove(zip_out)
                t = cpu_time(["zip", "-q", "-X", "-j", "-%d" % level, zip_out, path], 1)
                best = t if best is None else min(best, t)
            t_zip = best
            _, zip_data = zip_member_data(zip_out)
            with open(ours_out, "rb") as f:
                ours_data = f.read()
            same = ours_data == zip_data
            identical += same
            cases += 1
            ratio = ours_size / max(len(zip_data), 1)
            worst = max(worst, ratio)
            t = totals.setdefault(level, [0, 0.0, 0.0, 0.0])
            t[0] += size
            t[1] += t_ours
            t[2] += t_zip
            t[3] += t_gzip
            print("| %s | %.1f | %d | %d | %d | %d | %+.3f%% | %.1f | %.1f | %.1f | %s |" % (
                os.path.basename(path), size / MB, level, ours_size, len(zip_data), gzip_size,
                (ratio - 1) * 100, size / MB / t_ours, size / MB / t_zip, size / MB / t_gzip,
                "yes" if same else "no"))
            sys.stdout.flush()
    print()
    print("| level | corpus MB | ours MB/s | zip MB/s | gzip MB/s |")
    print("|---|---|---|---|---|")
    for level in levels:
        s, a, b, c = totals[level]
        print("| %d | %.1f | %.1f | %.1f | %.1f |" % (level, s / MB, s / MB / a, s / MB / b, s / MB / c))
    print()
    print("identical member data: %d of %d; largest ours/zip size: %+.3f%%" % (identical, cases, (worst - 1) * 100))


if __name__ == "__main__":
    main()
