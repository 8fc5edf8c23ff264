#!/usr/bin/env bash
# test.sh — install everything, build the whole project (modules, tools, tests, benchmarks) and
# run every test; then the sanitizer builds (clang-14): every test again under AddressSanitizer
# + UBSan (scripts/asan.sh), the state and preset fuzzers for a bounded time (scripts/fuzz.sh)
# and the host tests under ThreadSanitizer (scripts/tsan.sh). Every step after the build runs even
# when an earlier one fails; the script fails at the end, naming the steps that failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${LUMIRO_BUILD_DIR:-$root/build}"

failed=()
step() {
  local name="$1"
  shift
  echo "== test.sh: $name"
  "$@" || failed+=("$name")
}

# Tests never touch the user's real settings or data folders. The editor tests need a display:
# every test runs under a virtual X server.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
# The include graph between folders: no arrow up a floor, none between the signal libraries, no
# cycle, and no product name in the framework (scripts/include-graph.py).
step "include graph" python3 "$root/scripts/include-graph.py" --quiet
step "tests" bash -c 'cd "$1" && XDG_CONFIG_HOME="$2" xvfb-run -a ctest --output-on-failure -j "$3"' _ \
  "$build" "$config" "${LUMIRO_JOBS:-$(nproc)}"
step "tests under ASan + UBSan" bash "$root/scripts/asan.sh"
step "fuzzers" bash "$root/scripts/fuzz.sh"
step "host tests under TSan" bash "$root/scripts/tsan.sh"

if ((${#failed[@]})); then
  printf 'test.sh: failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "test.sh: all passed"
