#!/usr/bin/env bash
# Builds Kelvane and runs every test; then builds the engine, the platform and
# the console's widget-free core once more under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs their tests.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_TESTS=ON \
      -DKELVANE_WERROR=ON
cmake --build build -j "$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600 -LE package)

# The Debian package, built anew and checked; as root it is also installed
# with apt, used for one backup and removed again.
(cd build && rm -f kelvane_*.deb && cpack -G DEB >/dev/null &&
   KELVANE_PACKAGE_TEST=$([ "$(id -u)" -eq 0 ] && echo 1 || echo 0) \
   ctest --output-on-failure --timeout 600 -L package)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON \
      -DKELVANE_BUILD_CONSOLE=OFF -DKELVANE_WERROR=ON
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -L 'engine|platform|core')

# ThreadSanitizer over the parallel compression: the pool and the writer's
# tests (the writer compresses with one worker per core by default), less two
# that check counts and file places through the same pool paths as the rest
# and take minutes under TSan. GCC's
# null-dereference analysis misfires on TSan's instrumentation, so that one
# warning stays a warning here.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TSAN=ON \
      -DKELVANE_BUILD_CONSOLE=OFF -DKELVANE_WERROR=ON -DCMAKE_CXX_FLAGS=-Wno-error=null-dereference
cmake --build build-tsan -j "$jobs" --target kelvane_zip_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -L engine \
         -R 'CompressionPool|ZipWriter|ZipClassicGolden' -E 'SpillFileLies|BytesDoneEnds')
