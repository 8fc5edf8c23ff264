#!/usr/bin/env bash
# test.sh — install everything, build the whole project (modules, tools, tests, benchmarks) and
# run every test; then the sanitizer builds (clang-14): every test again under AddressSanitizer
# + UBSan (scripts/asan.sh), the state and preset fuzzers for a bounded time (scripts/fuzz.sh)
# and the host tests under ThreadSanitizer (scripts/tsan.sh). Every step after the build runs even
# when an earlier one fails; the script fails at the end, naming the steps that failed. At the end
# it prints each step's wall time and CPU time (user + system of every process the step ran).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMIRO_BUILD_DIR:-$root/build}"

failed=()
timings=()

# cpu_seconds: sets cpu to the user + system seconds of this shell's finished child processes
# (times runs in this shell, not in a subshell, which would count its own children only).
cpu_seconds() {
  local out
  out="$(mktemp)"
  times > "$out"
  # second line: the children's user and system time, as "1m2.345s 0m6.789s"
  cpu="$(sed -n 2p "$out" | awk '{ s = 0; for (i = 1; i <= 2; ++i) { split($i, a, /[ms]/); s += a[1] * 60 + a[2] } printf "%.0f", s }')"
  rm -f "$out"
}

# step <name> <command...>: runs a step, notes its times, and its name when it fails.
step() {
  local name="$1" rc=0 start cpu0 cpu
  shift
  echo "== test.sh: $name"
  start="$EPOCHREALTIME"
  cpu_seconds
  cpu0="$cpu"
  "$@" || rc=$?
  cpu_seconds
  timings+=("$(awk -v n="$name" -v s="$start" -v e="$EPOCHREALTIME" -v c="$((cpu - cpu0))" \
    'BEGIN { printf "  %-28s %7.0f s wall %8d s CPU", n, e - s, c }')")
  ((rc == 0)) || failed+=("$name")
  return "$rc"
}

report_times() {
  echo "test.sh: time per step"
  printf '%s\n' "${timings[@]}"
}
trap report_times EXIT

step "install" bash "$root/scripts/install-deps.sh"
step "build" bash "$root/scripts/build.sh"

# Tests never touch the user's real settings or data folders. The editor tests need a display:
# every test runs under a virtual X server.
config="$(mktemp -d)"
trap 'rm -rf "$config"; report_times' EXIT
# The include graph between folders: no arrow up a floor, none between the signal libraries, no
# cycle, and no product name in the framework (scripts/include-graph.py).
step "include graph" python3 "$root/scripts/include-graph.py" --quiet || true
step "tests" bash -c 'cd "$1" && XDG_CONFIG_HOME="$2" xvfb-run -a ctest --output-on-failure -j "$3"' _ \
  "$build" "$config" "${LUMIRO_JOBS:-$(nproc)}" || true
step "ASan + UBSan build" bash "$root/scripts/asan.sh" build || true
step "tests under ASan + UBSan" bash "$root/scripts/asan.sh" test || true
step "fuzzers" bash "$root/scripts/fuzz.sh" || true
step "TSan build" bash "$root/scripts/tsan.sh" build || true
step "host tests under TSan" bash "$root/scripts/tsan.sh" test || true

if ((${#failed[@]})); then
  printf 'test.sh: failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "test.sh: all passed"
