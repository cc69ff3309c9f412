#!/usr/bin/env bash
# Builds Kelvane and starts the console.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
exec build/console/kelvane "$@"
