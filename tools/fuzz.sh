#!/usr/bin/env bash
# Fuzzes one target for a while by hand: tools/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a folder of tests/fuzz/ (zipreader, inflate, hive, hive_import,
# archive_name, wildcards, command_line, zip_update, zip_extract). Configures
# and builds the clang fuzz build in build-fuzz/ when needed, starts from the
# target's seeds and regressions in the repository, and keeps what it finds
# in the build folder, never in the repository: new inputs in
# build-fuzz/corpus/TARGET/, inputs that crash or hang it as
# build-fuzz/TARGET-crash-*, -timeout-*, -leak-*. An input that found a
# fault belongs in tests/fuzz/TARGET/regressions/ once the fault is mended.
# ./test.sh runs every target this way for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [ ! -d "tests/fuzz/$target/seeds" ]; then
  echo "tools/fuzz.sh: no fuzz target \"$target\" (no tests/fuzz/$target/seeds)" >&2
  exit 2
fi

build=${KELVANE_FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKELVANE_FUZZ=ON -DKELVANE_BUILD_CONSOLE=OFF -DKELVANE_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "kelvane_${target}_fuzz"

inputs=("tests/fuzz/$target/seeds")
[ -d "tests/fuzz/$target/regressions" ] && inputs+=("tests/fuzz/$target/regressions")
mkdir -p "$build/corpus/$target"
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$build/tests/fuzz/kelvane_${target}_fuzz" -max_total_time="$seconds" -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$build/$target-" "$@" \
  "$build/corpus/$target" "${inputs[@]}"
