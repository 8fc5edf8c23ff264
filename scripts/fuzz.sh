#!/usr/bin/env bash
# fuzz.sh [seconds] — build the two fuzz targets (clang-14, libFuzzer, AddressSanitizer + UBSan)
# in build-fuzz/ and run each for a bounded time (default 60 s each; LUMIRO_FUZZ_SECONDS), both at
# once when there are two cores or more (LUMIRO_JOBS, else nproc):
#   state_fuzzer      from the seeds in tests/fuzz/corpus
#   processor_fuzzer  from the seeds in tests/fuzz/processor-corpus and two large seeds it
#                     writes at start (40000 sibling nodes; one element with 160000 attributes;
#                     LUMIRO_FUZZ_LARGE_SEEDS=0 leaves them out)
# A crash, a hang (an input taking over 20 s) or a non-finite output sample exits non-zero and
# leaves the failing input in build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${LUMIRO_FUZZ_SECONDS:-60}}"

source "$root/scripts/env.sh"

fuzz="$root/build-fuzz"
lumiro_configure_clang "$fuzz" -DLUMIRO_FUZZ=ON -DLUMIRO_VST2=OFF
cmake --build "$fuzz" --target state_fuzzer processor_fuzzer -j "${LUMIRO_JOBS:-$(nproc)}"

scratch="$(mktemp -d)"
config="$(mktemp -d)"
trap 'rm -rf "$scratch" "$config"' EXIT

# run_fuzzer <name> <corpus folders...>: new inputs go to a scratch folder, never to the seeds;
# each fuzzer has a settings folder of its own.
run_fuzzer() {
  local name="$1"
  shift
  local log="$fuzz/$name.log" rc=0
  mkdir -p "$scratch/$name" "$config/$name"
  echo "fuzz: $name for ${seconds} s (log: $log)"
  XDG_CONFIG_HOME="$config/$name" "$fuzz/tests/fuzz/$name" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$fuzz/$name-" "$scratch/$name" "$@" \
    > "$log" 2>&1 || rc=$?
  if ((rc == 0)); then
    grep -E '^(Done|stat::)' "$log" || true
  else
    tail -n 80 "$log"
    echo "fuzz: $name failed (exit $rc); the failing input is in $fuzz/"
  fi
  return "$rc"
}

# Each fuzzer is one process on one core.
parallel=0
((${LUMIRO_JOBS:-$(nproc)} < 2)) || parallel=1
rc=0
if ((parallel)); then
  run_fuzzer state_fuzzer "$root/tests/fuzz/corpus" &
  state=$!
else
  run_fuzzer state_fuzzer "$root/tests/fuzz/corpus" || rc=$?
fi

seeds=("$root/tests/fuzz/processor-corpus")
if [[ "${LUMIRO_FUZZ_LARGE_SEEDS:-1}" != 0 ]]; then
  mkdir -p "$scratch/large-seeds"
  XDG_CONFIG_HOME="$config" LUMIRO_FUZZ_WRITE_LARGE_SEEDS="$scratch/large-seeds" "$fuzz/tests/fuzz/processor_fuzzer"
  seeds+=("$scratch/large-seeds")
fi
run_fuzzer processor_fuzzer "${seeds[@]}" || rc=$?
if ((parallel)); then
  wait "$state" || rc=$?
fi
exit "$rc"
