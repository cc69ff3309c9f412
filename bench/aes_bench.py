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

The same three runs are made over a second tree, the corpus's files of 256 KB
and more (28 files, 31 MB), where the key derivation the format asks for once
per member no longer dominates: that tree shows what the encryption of the
data costs.

Printed: a Markdown table of median wall and processor times, archive sizes
and peak memory per tree, then the ratio the goal names: AES-256 at most 1.10
of the run without a password. Processor times (the run's user and system
time) are steadier than wall times on a shared machine.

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
LARGE = 256 * 1024


def large_tree(root, files):
    """The corpus's files of LARGE bytes or more, hard-linked into a tree of
    their own: few members, so the data's encryption is measured without the
    per-member key derivation dominating it."""
    tree = os.path.join(root, "aes-large")
    shutil.rmtree(tree, ignore_errors=True)
    for path in files:
        if os.path.getsize(path) >= LARGE:
            link = os.path.join(tree, os.path.relpath(path, os.path.join(root, "tree")))
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.link(path, link)
    return tree


def main():
    args, kelvane = corpus_bench.kelvane_zip_bench_setup()

    root = args.corpus
    files = corpus_bench.corpus_files(os.path.join(root, "tree"))
    large = large_tree(root, files)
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
        ("kelvane -8", "plain", [], None),
        ("kelvane -8 --aes", "aes", ["--aes"], pw_env),
        ("kelvane -8 traditional", "traditional", [], pw_env),
    ]
    trees = [("corpus", os.path.join(root, "tree")), ("large", large)]
    times = {}
    cpu = {}
    memory = {}
    for r in range(args.rounds):
        for tree_label, tree in trees:
            for label, name, options, env in (commands if r % 2 == 0 else commands[::-1]):
                key = (tree_label, label)
                before = os.times()
                wall, rss = corpus_bench.run(
                    [kelvane, "-q", "-r", "-8"] + options + [fresh(name + "-" + tree_label + ".zip"), "."], tree, env)
                after = os.times()
                times.setdefault(key, []).append(wall)
                cpu.setdefault(key, []).append(after.children_user + after.children_system -
                                               before.children_user - before.children_system)
                memory[key] = max(memory.get(key, 0), rss)
                subprocess.run(["sync", "-f", out], check=True)
        print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    if shutil.which("7z"):
        for tree_label, _ in trees:
            for label, name, _, env in commands:
                archive = os.path.join(out, name + "-" + tree_label + ".zip")
                test = ["7z", "t", "-p" + (PASSWORD if env else ""), archive]
                if subprocess.run(test, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                    sys.exit("7z t refuses the archive of %s over the %s" % (label, tree_label))

    med = {k: statistics.median(v) for k, v in times.items()}
    med_cpu = {k: statistics.median(v) for k, v in cpu.items()}
    for tree_label, tree in trees:
        tree_files = corpus_bench.corpus_files(tree)
        print("%s: %d files, %.1f MB; %d rounds, medians; %d cores" % (
            tree_label, len(tree_files), sum(os.path.getsize(p) for p in tree_files) / MB, args.rounds,
            os.cpu_count()))
    print()
    print("| tree | command | seconds | CPU seconds | archive MB | peak MB |")
    print("|---|---|---|---|---|---|")
    for tree_label, _ in trees:
        for label, name, _, _ in commands:
            key = (tree_label, label)
            archive = os.path.join(out, name + "-" + tree_label + ".zip")
            print("| %s | %s | %.2f | %.2f | %.1f | %.1f |" % (
                tree_label, label, med[key], med_cpu[key], os.path.getsize(archive) / MB, memory[key] / 1024))
    print()
    print("| tree | ratio | seconds | CPU seconds | goal |")
    print("|---|---|---|---|---|")
    for tree_label, _ in trees:
        for label, text, goal in (("kelvane -8 --aes", "AES-256 / no password", "<= 1.10"),
                                  ("kelvane -8 traditional", "traditional / no password", "")):
            plain = (tree_label, "kelvane -8")
            key = (tree_label, label)
            print("| %s | %s | %.3f | %.3f | %s |" % (tree_label, text, med[key] / med[plain],
                                                      med_cpu[key] / med_cpu[plain], goal))
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(large, ignore_errors=True)


if __name__ == "__main__":
    main()
