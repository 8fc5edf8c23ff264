#!/usr/bin/env bash
# fuzz.sh [seconds] — build the state fuzzer (clang, libFuzzer, AddressSanitizer + UBSan) in
# build-fuzz/ and run it for a bounded time (default 60 s) from the seed corpus in
# tests/fuzz/corpus. A crash exits non-zero and leaves the failing input in build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${LUMIRO_FUZZ_SECONDS:-60}}"

source "$root/scripts/env.sh"

fuzz="$root/build-fuzz"
if [[ ! -f "$fuzz/build.ninja" ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMIRO_FUZZ=ON -DLUMIRO_VST2=OFF -DLUMIRO_BENCH=OFF -DLUMIRO_TOOLS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --build "$fuzz" --target state_fuzzer -j "${LUMIRO_JOBS:-$(nproc)}"

scratch="$(mktemp -d)"
config="$(mktemp -d)"
trap 'rm -rf "$scratch" "$config"' EXIT
log="$fuzz/state_fuzzer.log"
echo "fuzz: state_fuzzer for ${seconds} s (log: $log)"
if XDG_CONFIG_HOME="$config" "$fuzz/tests/fuzz/state_fuzzer" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$fuzz/" "$scratch" "$root/tests/fuzz/corpus" \
     > "$log" 2>&1; then
  grep -E '^(Done|stat::)' "$log" || true
else
  rc=$?
  tail -n 80 "$log"
  echo "fuzz: state_fuzzer failed (exit $rc); the failing input is in $fuzz/"
  exit "$rc"
fi
