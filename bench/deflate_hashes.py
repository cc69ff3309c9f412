#!/usr/bin/env python3
"""Output fingerprint of the compressor: proves a speed change kept every byte.

Generates a small seeded corpus (text, source, binary, random, zeros, a mix of
them, files shaped to stress the window slide and the block ends, and a few
tiny files), compresses each file at levels 0 to 9 with
build/bench/kelvane_deflate_file and prints one line per (file, level): the
SHA-256 of the raw deflate stream, its size, the method and the text flag.

  bench/deflate_hashes.py [--driver PATH] [--corpus DIR] > before.txt
  ... change the compressor, rebuild ...
  bench/deflate_hashes.py > after.txt && diff before.txt after.txt

The machine's own files (documentation, headers, programs) feed the text and
binary samples, so the fingerprint compares builds on one machine, not across
machines.
"""
import argparse
import glob
import hashlib
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from deflate_bench import gather  # noqa: E402  one corpus reader for both scripts
MB = 1 << 20


def build_corpus(folder):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20261215)
    files = {}
    files["text.txt"] = gather(glob.glob("/usr/share/common-licenses/*")
                               + glob.glob("/usr/share/doc/*/copyright"), 3 * MB)
    files["source.h"] = gather(glob.glob("/usr/include/*.h") + glob.glob("/usr/include/*/*.h"), 2 * MB)
    files["binary.bin"] = gather([p for p in glob.glob("/usr/bin/*") if os.path.getsize(p) < 2 * MB], 3 * MB)
    files["random.bin"] = rng.randbytes(MB + 12345)
    files["zeros.bin"] = bytes(2 * MB + 7)
    mixed = bytearray()
    sources = [files["text.txt"], files["binary.bin"], files["random.bin"], files["zeros.bin"]]
    while len(mixed) < 3 * MB:
        src = rng.choice(sources)
        n = rng.randint(1, 200000)
        at = rng.randint(0, max(0, len(src) - n))
        mixed += src[at:at + n]
    files["mixed.bin"] = bytes(mixed)
    # Repeats just inside and just outside the reach of a match, across slides.
    block = rng.randbytes(32506 - 100)
    far = bytearray()
    for k in range(40):
        far += block[: 1000 + 37 * k] + rng.randbytes(100 + k)
    files["far-repeats.bin"] = bytes(far)
    # Short skewed alphabet: long Huffman codes and many early block ends.
    files["skewed.bin"] = bytes(min(int(rng.expovariate(0.05)), 255) for _ in range(600000))
    for n in (0, 1, 2, 3, 100, 4096, 65535, 65536, 65537):
        files["tiny-%d.bin" % n] = rng.randbytes(n // 2) + bytes(n - n // 2)
    paths = []
    for name, data in sorted(files.items()):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bench", "kelvane_deflate_file"))
    ap.add_argument("--corpus", default="/tmp/kelvane-deflate-hashes")
    args = ap.parse_args()
    if not os.path.exists(args.driver):
        sys.exit("build the driver first: cmake --build build --target kelvane_deflate_file")
    out = os.path.join(args.corpus, "out.raw")
    for path in build_corpus(os.path.join(args.corpus, "in")):
        for level in range(10):
            line = subprocess.run([args.driver, str(level), path, out], check=True,
                                  capture_output=True, text=True).stdout.split()
            with open(out, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            # input bytes, output bytes, method, text flag (the time is left out)
            print(os.path.basename(path), level, digest, line[0], line[1], line[2], line[3], line[5])
            sys.stdout.flush()


if __name__ == "__main__":
    main()
