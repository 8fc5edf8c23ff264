#!/usr/bin/env bash
# test.sh — install everything, build the whole project (modules, tools, tests, benchmarks) and
# run every test; then the sanitizer builds (clang-14): every test again under AddressSanitizer
# + UBSan (scripts/asan.sh), the state and preset fuzzers for a bounded time (scripts/fuzz.sh)
# and the host tests under ThreadSanitizer (scripts/tsan.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${LUMIRO_BUILD_DIR:-$root/build}"

# Tests never touch the user's real settings or data folders.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
(cd "$build" && XDG_CONFIG_HOME="$config" ctest --output-on-failure -j "${LUMIRO_JOBS:-$(nproc)}")

bash "$root/scripts/asan.sh"
bash "$root/scripts/fuzz.sh"
bash "$root/scripts/tsan.sh"
