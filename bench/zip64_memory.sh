#!/usr/bin/env bash
# Peak memory of kelvane-zip while it writes an archive of many small files
# (ZIP64 by its member count) and while it updates it with one file changed.
#
#   cmake --build build --target kelvane-zip
#   bench/zip64_memory.sh [FILES] [WORK_FOLDER]
#
# FILES defaults to 70000; the tree goes under WORK_FOLDER (default /dev/shm
# when it exists, as removing tens of thousands of files from a disk can take
# minutes), and is removed at the end. Prints one Markdown table row per run:
# maximum resident set size (from /usr/bin/time -v) and wall time.
# Goal: under 64 MB for both runs at 70,000 files.
set -euo pipefail
files=${1:-70000}
parent=${2:-}
if [[ -z "$parent" ]]; then
    parent=/tmp
    [[ -d /dev/shm && -w /dev/shm ]] && parent=/dev/shm
fi
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/build/zip/tools/kelvane-zip/kelvane-zip"
[[ -x "$tool" ]] || { echo "build kelvane-zip first: $tool" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (package time)" >&2; exit 2; }

work=$(mktemp -d "$parent/kelvane-zip64-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/src" "$files" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, 'd%d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder)
    with open(os.path.join(folder, 'f%d.txt' % i), 'w') as f:
        f.write('file %d: %s\n' % (i, 'x' * (i % 97)))
    os.utime(os.path.join(folder, 'f%d.txt' % i), (1704067200, 1704067200))
EOF

measure() {
    local label=$1
    (cd "$work/src" && /usr/bin/time -v "$tool" -6 -r "$work/many.zip" . \
        >/dev/null 2>"$work/time.txt") || { cat "$work/time.txt" >&2; exit 1; }
    local kb wall
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
    awk -v l="$label" -v f="$files" -v k="$kb" -v w="$wall" \
        'BEGIN { printf "| %s | %d | %.1f MB | %s |\n", l, f, k / 1024, w }'
}

echo '| run | files | peak RSS | wall time |'
echo '|---|---|---|---|'
measure create
echo "changed" > "$work/src/d1/f1000.txt"
measure "update (1 changed)"
