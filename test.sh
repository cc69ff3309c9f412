#!/usr/bin/env bash
# Checks the include rules of the layers and the layout of the sources;
# builds Kelvane with GCC and runs every test, builds everything once more
# with clang; then builds all but the window under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests of the engine, the platform,
# the console's widget-free core and the service; runs the pool's and the
# writer's tests under ThreadSanitizer; and fuzzes every fuzz target of
# tests/fuzz/ for 10 s (the GCC run and the sanitizer run replay their seeds
# and regressions as tests labelled fuzz). Every build treats warnings as
# errors. Each stage prints how long it took, so CI's time stays in view.
set -euo pipefail
cd "$(dirname "$0")"
stage_start=$SECONDS
took() { echo "test.sh: $1 took $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

tools/install-deps.sh
took "installing what is missing"
tools/check-includes
tools/check-format
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_TESTS=ON \
      -DKELVANE_WERROR=ON
cmake --build build -j "$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600 -LE package)
took "the GCC build and every test"

# The Debian package, built anew and checked; as root it is also installed
# with apt, used for one backup and removed again.
(cd build && rm -f kelvane_*.deb && cpack -G DEB >/dev/null &&
   KELVANE_PACKAGE_TEST=$([ "$(id -u)" -eq 0 ] && echo 1 || echo 0) \
   ctest --output-on-failure --timeout 600 -L package)
took "the package"

# clang sees other faults than GCC; its warnings come from the front end, not
# from the optimiser, so an unoptimised build finds them all at the least
# cost. The tests are built (they are code too) but run by the GCC build, so
# nothing here needs debug information.
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DKELVANE_FULL_TEST_DEBUG_INFO=ON \
      -DKELVANE_BUILD_TESTS=ON -DKELVANE_WERROR=ON
cmake --build build-clang -j "$jobs"
took "the clang build"

# The sanitizer builds carry line tables only: their reports name files and
# lines, and full debug information would double what they compile.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DKELVANE_SANITIZE=ON -DKELVANE_BUILD_CONSOLE=OFF -DKELVANE_WERROR=ON
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -L 'engine|platform|core|service|base')
took "AddressSanitizer and UndefinedBehaviorSanitizer"

# ThreadSanitizer over the parallel compression: the pool and the writer's
# tests (the writer compresses with one worker per core by default), less two
# that check counts and file places through the same pool paths as the rest
# and take minutes under TSan. GCC's
# null-dereference analysis misfires on TSan's instrumentation, so that one
# warning stays a warning here.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DKELVANE_TSAN=ON \
      -DKELVANE_BUILD_CONSOLE=OFF -DKELVANE_WERROR=ON -DCMAKE_CXX_FLAGS=-Wno-error=null-dereference
cmake --build build-tsan -j "$jobs" --target kelvane_zip_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -L engine \
         -R 'CompressionPool|ZipWriter|ZipClassicGolden' -E 'SpillFileLies|BytesDoneEnds')
took "ThreadSanitizer"

# Every fuzz target (tests/fuzz/: the directory reader, the inflater, the
# update, the restore, the mask matcher, the hive and its import, the
# command-line splitter, the archive-name formatter) fuzzed for 10 s from the
# seeds and regressions kept in the repo, through tools/fuzz.sh; what the
# fuzzer finds new goes to the build folder, never into the repo, and so does
# any input that crashes or hangs it (TARGET-crash-*, -timeout-*, -leak-*).
# Nine targets at 10 s and their build keep the stage near three minutes;
# longer campaigns are run by hand with tools/fuzz.sh.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DKELVANE_FUZZ=ON -DKELVANE_BUILD_CONSOLE=OFF -DKELVANE_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target kelvane_fuzz_targets
took "building the fuzz targets"
for seeds in tests/fuzz/*/seeds; do
  target=$(basename "$(dirname "$seeds")")
  tools/fuzz.sh "$target" 10
done
took "fuzzing every target"
