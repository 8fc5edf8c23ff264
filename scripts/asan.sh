#!/usr/bin/env bash
# asan.sh [build|test] — build the whole test suite, the VST3 module and the fuzz targets with
# clang-14, AddressSanitizer and UBSan (every report fatal) in build-fuzz/, and run every test
# there (ctest); "build" or "test" does only that half. The fuzz targets themselves run in
# scripts/fuzz.sh, from the same folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-all}"

source "$root/scripts/env.sh"

dir="$root/build-fuzz"
jobs="${LUMIRO_JOBS:-$(nproc)}"
if [[ "$what" != test ]]; then
  lumiro_configure_clang "$dir" -DLUMIRO_FUZZ=ON -DLUMIRO_VST2=OFF
  cmake --build "$dir" -j "$jobs"
fi
[[ "$what" != build ]] || exit 0

# Tests never touch the user's real settings or data folders; the editor tests need a display.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
echo "asan: every test under AddressSanitizer + UBSan"
cd "$dir"
XDG_CONFIG_HOME="$config" \
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=0}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  xvfb-run -a ctest --output-on-failure -j "$jobs"
