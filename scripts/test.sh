#!/usr/bin/env bash
# test.sh — install everything, build the whole project (modules, tools, tests, benchmarks)
# and run every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${LUMIRO_BUILD_DIR:-$root/build}"
cd "$build"
ctest --output-on-failure -j "${LUMIRO_JOBS:-$(nproc)}"
