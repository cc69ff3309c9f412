#!/usr/bin/env python3
"""Time kelvane-zip's archive test and restore against unzip's, on the corpus.

The corpus is corpus_bench.py's (~100 MB, 20,000 small files among larger
ones; built once into --corpus, shared with that benchmark), archived once
with kelvane-zip -r -8. Each round then runs, interleaved (the order turns
round every other round; the machine is shared, so single times are noisy,
and every figure is the median over the rounds):
  kelvane-zip -t                  against  unzip -t -qq
  kelvane-zip -x -d DIR           against  unzip -qq -d DIR, and unzip followed
                                           by sync -f DIR (kelvane's restore
                                           ends with one syncfs, so this is the
                                           like-for-like figure)
  kelvane-zip -r -8 alone         against  the same run followed by kelvane-zip -t
                                           (what a check after every run costs)
Every restore goes into a fresh empty folder, removed afterwards and its
removal flushed to disk before the next timed command, so no command pays
for another's write-back.

Printed: a Markdown table of median wall times and peak memory, then the
ratios the goals name: the test at most 0.4 of unzip -t, a check after the
run adding at most 15 % to a level-8 run, and the restore against unzip's.

  bench/restore_bench.py [--build DIR] [--corpus DIR] [--rounds N]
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


def flush(path):
    """Writes the file system of `path` out, outside any timed command."""
    subprocess.run(["sync", "-f", path], check=True)


def file_count(tree):
    return sum(len(names) for _, _, names in os.walk(tree))


def main():
    args, kelvane = corpus_bench.kelvane_zip_bench_setup()
    if shutil.which("unzip") is None:
        sys.exit("unzip is needed")

    root = args.corpus
    files = corpus_bench.corpus_files(os.path.join(root, "tree"))
    corpus_bytes = sum(os.path.getsize(p) for p in files)
    out = os.path.join(root, "restore-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    archive = os.path.join(out, "k8.zip")
    corpus_bench.run([kelvane, "-r", "-8", archive, "tree"], root)
    written = os.path.join(out, "written.zip")

    def fresh_folder(name):
        path = os.path.join(out, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def write_archive():
        if os.path.exists(written):
            os.remove(written)
        return [kelvane, "-r", "-8", written, "tree"]

    times = {}
    memory = {}

    def record(label, wall, rss):
        times.setdefault(label, []).append(wall)
        memory[label] = max(memory.get(label, 0), rss)

    def timed(label, cmd, settle=None):
        """Runs `cmd` (a list, or a list of lists run one after the other,
        their times added) and records it; `settle` is a folder removed and
        flushed afterwards, untimed."""
        wall = 0.0
        rss = 0
        for one in (cmd if isinstance(cmd[0], list) else [cmd]):
            w, r = corpus_bench.run(one, root)
            wall += w
            rss = max(rss, r)
        record(label, wall, rss)
        if settle is not None:
            shutil.rmtree(settle, ignore_errors=True)
        flush(out)

    commands = [
        ("kelvane -t", lambda: ([kelvane, "-t", archive], None)),
        ("unzip -t", lambda: (["unzip", "-t", "-qq", archive], None)),
        ("kelvane -x", lambda: ([kelvane, "-x", archive, "-d", fresh_folder("kx")], os.path.join(out, "kx"))),
        ("unzip -x", lambda: (["unzip", "-qq", archive, "-d", fresh_folder("ux")], os.path.join(out, "ux"))),
        ("unzip -x, sync -f", lambda: ([["unzip", "-qq", archive, "-d", fresh_folder("us")],
                                        ["sync", "-f", out]], os.path.join(out, "us"))),
        ("kelvane -8", lambda: (write_archive(), None)),
        ("kelvane -8, kelvane -t", lambda: ([write_archive(), [kelvane, "-t", written]], None)),
    ]

    # Once, untimed: the restore gives back every file.
    check = fresh_folder("check")
    corpus_bench.run([kelvane, "-x", archive, "-d", check], root)
    if file_count(check) != len(files):
        sys.exit("the restore gave %d files of %d" % (file_count(check), len(files)))
    shutil.rmtree(check)
    flush(out)

    for r in range(args.rounds):
        for label, make in (commands if r % 2 == 0 else commands[::-1]):
            cmd, settle = make()
            timed(label, cmd, settle)
        print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    med = {k: statistics.median(v) for k, v in times.items()}
    print("corpus: %d files, %.1f MB; archive %.1f MB (kelvane-zip -8); %d rounds, medians; %d cores" % (
        len(files), corpus_bytes / MB, os.path.getsize(archive) / MB, args.rounds, os.cpu_count()))
    print()
    print("| command | seconds | peak MB |")
    print("|---|---|---|")
    for label, _ in commands:
        print("| %s | %.2f | %.1f |" % (label, med[label], memory[label] / 1024))

    print()
    print("| ratio | value | goal | |")
    print("|---|---|---|---|")

    def row(name, value, goal):
        if goal is None:
            print("| %s | %.2f | | |" % (name, value))
        else:
            print("| %s | %.2f | <= %.2f | %s |" % (name, value, goal, "met" if value <= goal else "not met"))

    row("kelvane -t / unzip -t", med["kelvane -t"] / med["unzip -t"], 0.4)
    row("check after the run: (kelvane -8, kelvane -t) / kelvane -8 - 1",
        med["kelvane -8, kelvane -t"] / med["kelvane -8"] - 1, 0.15)
    row("kelvane -x / unzip -x", med["kelvane -x"] / med["unzip -x"], None)
    row("kelvane -x / (unzip -x, sync -f)", med["kelvane -x"] / med["unzip -x, sync -f"], None)


if __name__ == "__main__":
    main()
