#!/usr/bin/env bash
# Soaks the backup for as long as asked: the soak test of tests/soak/ (the
# console in automatic mode over a tree that changes under it, runs killed
# and runs on a nearly full disk, every archive checked) with more runs than
# CTest gives it. The seed is printed first and again with the figures at the
# end; --seed replays a soak's choices.
#
#   tools/soak.sh --runs N [--seed S]
#
# BUILD_DIR names the build folder (default build); what is missing in it is
# built first.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: tools/soak.sh --runs N [--seed S]" >&2; exit 2; }
runs= seed=
while [ $# -gt 0 ]; do
    case $1 in
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
        --seed) [ $# -ge 2 ] || usage; seed=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
# Without --seed every soak explores new choices; the one taken is printed.
[ -n "$seed" ] || seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
[[ $seed =~ ^[0-9]+$ ]] || usage

build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)" --target kelvane_soak_tests >/dev/null
KELVANE_SOAK_RUNS=$runs KELVANE_SOAK_SEED=$seed \
    "$build/tests/soak/kelvane_soak_tests" --gtest_filter='Soak.*'
