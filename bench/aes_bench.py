#!/usr/bin/env python3
"""Time a level-8 kelvane-zip run of the corpus with AES-256 against the same
run without a password, and against the traditional cipher.

The corpus is corpus_bench.py's (~100 MB, 20,000 small files among larger
ones; built once into --corpus, shared with the other benchmarks). Each round
runs, interleaved (the order turns round every other round; the machine is
shared, so single times are noisy, and every figure is the median over the
rounds):
  kelvane-zip -r -8                                    no password
  kelvane-zip -r -8 --aes       (KELVANE_ZIP_PASSWORD) AES-256
  kelvane-zip -r -8             (KELVANE_ZIP_PASSWORD) traditional cipher
Each run writes a new archive; the last one of each kind is tested once with
7z t (when installed) so that a fast but wrong archive cannot pass.

Printed: a Markdown table of median wall times, archive sizes and peak
memory, then the ratio the goal names: AES-256 at most 1.10 of the run
without a password.

  bench/aes_bench.py [--build DIR] [--corpus DIR] [--rounds N]
"""
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus_bench  # noqa: E402  (the corpus and the timed run live there)

MB = corpus_bench.MB
PASSWORD = "aes-bench-secret"


def main():
    args, kelvane = corpus_bench.kelvane_zip_bench_setup()

    root = args.corpus
    files = corpus_bench.corpus_files(os.path.join(root, "tree"))
    corpus_bytes = sum(os.path.getsize(p) for p in files)
    out = os.path.join(root, "aes-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    pw_env = dict(os.environ, KELVANE_ZIP_PASSWORD=PASSWORD)

    def fresh(name):
        path = os.path.join(out, name)
        if os.path.exists(path):
            os.remove(path)
        return path

    commands = [
        ("kelvane -8", "plain.zip", [], None),
        ("kelvane -8 --aes", "aes.zip", ["--aes"], pw_env),
        ("kelvane -8 traditional", "traditional.zip", [], pw_env),
    ]
    times = {}
    memory = {}
    for r in range(args.rounds):
        for label, name, options, env in (commands if r % 2 == 0 else commands[::-1]):
            wall, rss = corpus_bench.run([kelvane, "-q", "-r", "-8"] + options + [fresh(name), "tree"],
                                         root, env)
            times.setdefault(label, []).append(wall)
            memory[label] = max(memory.get(label, 0), rss)
            subprocess.run(["sync", "-f", out], check=True)
        print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    if shutil.which("7z"):
        for label, name, _, env in commands:
            test = ["7z", "t", "-p" + (PASSWORD if env else ""), os.path.join(out, name)]
            if subprocess.run(test, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                sys.exit("7z t refuses the archive of %s" % label)

    med = {k: statistics.median(v) for k, v in times.items()}
    print("corpus: %d files, %.1f MB; %d rounds, medians; %d cores" % (
        len(files), corpus_bytes / MB, args.rounds, os.cpu_count()))
    print()
    print("| command | seconds | archive MB | peak MB |")
    print("|---|---|---|---|")
    for label, name, _, _ in commands:
        print("| %s | %.2f | %.1f | %.1f |" % (label, med[label], os.path.getsize(os.path.join(out, name)) / MB,
                                              memory[label] / 1024))
    print()
    aes = med["kelvane -8 --aes"] / med["kelvane -8"]
    print("| ratio | value | goal | |")
    print("|---|---|---|---|")
    print("| AES-256 / no password | %.3f | <= 1.10 | %s |" % (aes, "met" if aes <= 1.10 else "not met"))
    print("| traditional / no password | %.3f | | |" % (med["kelvane -8 traditional"] / med["kelvane -8"]))
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
