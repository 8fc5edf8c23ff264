#!/usr/bin/env bash
# test.sh — install everything, build the whole project (modules, tools, tests, benchmarks),
# fuzz the state and preset loading for a bounded time, then run every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${LUMIRO_BUILD_DIR:-$root/build}"

bash "$root/scripts/fuzz.sh"

# Tests never touch the user's real settings or data folders. The editor tests need a display:
# every test runs under a virtual X server.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
cd "$build"
XDG_CONFIG_HOME="$config" xvfb-run -a ctest --output-on-failure -j "${LUMIRO_JOBS:-$(nproc)}"
