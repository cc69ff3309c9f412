#!/usr/bin/env python3
"""Inflate benchmark: the engine's inflater against zlib's on one core.

Takes the corpus of bench/deflate_bench.py (built under /tmp when missing),
makes raw Deflate streams of every compressible file with the engine's
compressor at level 8 (build/bench/kelvane_deflate_file) and with zlib at
level 6 (Python's zlib module, raw), and inflates each stream with
build/bench/kelvane_inflate_file pinned to core 0: ours and zlib's in
interleaved rounds, input in 64 KiB pieces, output through a 64 KiB buffer.
Prints a Markdown table of median speeds (MB/s of output) and the ratio,
then the totals over the corpus.

With --callgrind it also counts instructions under valgrind's callgrind for
one run of each inflater per stream, less a run that only reads the stream:
a measure the machine's load does not move.

  bench/inflate_bench.py [--build DIR] [--corpus DIR] [--rounds N] [--callgrind]

Speed goals live here, never in the tests.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import deflate_bench  # noqa: E402  (the corpus)

MB = 1 << 20


def make_streams(files, deflater, work):
    """(name, path) of each raw stream: ours at level 8 and zlib's at 6."""
    streams = []
    for path in files:
        base = os.path.basename(path)
        ours = os.path.join(work, base + ".ours8")
        line = subprocess.run([deflater, "8", path, ours], check=True, capture_output=True,
                              text=True).stdout.split()
        if line[2] == "8":  # method 8: a stream; 0: the file was stored whole
            streams.append((base + ", ours -8", ours))
        with open(path, "rb") as f:
            data = f.read()
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        if len(packed) < len(data):
            theirs = os.path.join(work, base + ".zlib6")
            with open(theirs, "wb") as f:
                f.write(packed)
            streams.append((base + ", zlib -6", theirs))
    return streams


def instructions(driver, stream, which):
    """Instructions callgrind counts for one run of `which`."""
    with tempfile.TemporaryDirectory() as tmp:
        done = subprocess.run(["valgrind", "--tool=callgrind",
                               "--callgrind-out-file=" + os.path.join(tmp, "out"),
                               driver, stream, "1", which],
                              capture_output=True, text=True)
    m = re.search(r"Collected : (\d+)", done.stderr)
    if not m:
        sys.exit("callgrind failed on %s: %s" % (stream, done.stderr[-500:]))
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--corpus", default="/tmp/kelvane-deflate-corpus")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--callgrind", action="store_true")
    args = ap.parse_args()

    deflater = os.path.join(args.build, "bench", "kelvane_deflate_file")
    driver = os.path.join(args.build, "bench", "kelvane_inflate_file")
    for tool in (deflater, driver):
        if not os.path.exists(tool):
            sys.exit("build the drivers first: cmake --build %s --target kelvane_deflate_file "
                     "kelvane_inflate_file" % args.build)
    if shutil.which("taskset") is None:
        sys.exit("taskset is needed")
    if args.callgrind and shutil.which("valgrind") is None:
        sys.exit("valgrind is needed for --callgrind")

    files = deflate_bench.build_corpus(args.corpus)
    work = os.path.join(args.corpus, "inflate")
    os.makedirs(work, exist_ok=True)
    streams = make_streams(files, deflater, work)

    header = "| stream | MB out | ours MB/s | zlib MB/s | ours/zlib |"
    rule = "|---|---|---|---|---|"
    if args.callgrind:
        header += " ours Minstr | zlib Minstr | zlib/ours instr |"
        rule += "---|---|---|"
    print(header)
    print(rule)
    total_out = total_ours = total_zlib = 0.0
    total_io = total_iz = 0
    for name, path in streams:
        line = subprocess.run(["taskset", "-c", "0", driver, path, str(args.rounds)],
                              capture_output=True, text=True)
        fields = line.stdout.split()
        if line.returncode != 0 or len(fields) < 5 or fields[4] != "same":
            sys.exit("%s: the inflaters disagree or fail: %s %s" % (name, line.stdout, line.stderr))
        out, t_ours, t_zlib = int(fields[0]), float(fields[2]), float(fields[3])
        total_out += out
        total_ours += t_ours
        total_zlib += t_zlib
        row = "| %s | %.1f | %.0f | %.0f | %.2f |" % (
            name, out / MB, out / MB / t_ours, out / MB / t_zlib, t_zlib / t_ours)
        if args.callgrind:
            base = instructions(driver, path, "none")
            io = instructions(driver, path, "ours") - base
            iz = instructions(driver, path, "zlib") - base
            total_io += io
            total_iz += iz
            row += " %.1f | %.1f | %.2f |" % (io / 1e6, iz / 1e6, iz / io)
        print(row)
        sys.stdout.flush()
    print()
    print("corpus: %.1f MB of output; ours %.0f MB/s, zlib %.0f MB/s; ours/zlib speed %.2f"
          % (total_out / MB, total_out / MB / total_ours, total_out / MB / total_zlib,
             total_zlib / total_ours))
    if args.callgrind:
        print("instructions: ours %.0f M, zlib %.0f M; zlib/ours %.2f"
              % (total_io / 1e6, total_iz / 1e6, total_iz / total_io))


if __name__ == "__main__":
    main()
