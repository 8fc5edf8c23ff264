#!/usr/bin/env bash
# tsan.sh [build|test] — build the host tests and the plug-in modules they load (VST3 and VST2)
# with clang-14 and ThreadSanitizer in build-tsan/, and run the host tests there: JUCE's own
# hosting code drives the modules from its threads, and any data race, lock-order inversion or
# other report stops the run (halt_on_error=1); the editor tests then run again on a virtual
# display. "build" or "test" does only that half.
# tests/tsan.supp silences reports inside third-party code only (never our own code).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-all}"

source "$root/scripts/env.sh"

dir="$root/build-tsan"
jobs="${LUMIRO_JOBS:-$(nproc)}"
# The build runs sanitized code too: JUCE's VST3 helper loads the module to describe it.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp}"
if [[ "$what" != test ]]; then
  lumiro_configure_clang "$dir" -DLUMIRO_SANITIZE=thread
  cmake --build "$dir" -j "$jobs" --target host_tests
fi
[[ "$what" != build ]] || exit 0

config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
echo "tsan: the host tests under ThreadSanitizer"
cd "$dir/tests/host"   # ctest here runs the host tests alone
XDG_CONFIG_HOME="$config" ctest --output-on-failure -j "$jobs"

# The editor tests again, on a virtual display (without one they skip above). Lock-order checks
# stay off here: JUCE's MessageManager::Lock destroys its entry mutex still locked (see
# tests/tsan.supp), and once another mutex takes that address, ThreadSanitizer's deadlock
# detector stops on an internal check instead of reporting. Races still stop the run.
echo "tsan: the editor host tests on a virtual display"
TSAN_OPTIONS="$TSAN_OPTIONS detect_deadlocks=0" XDG_CONFIG_HOME="$config" \
  xvfb-run -a ctest --output-on-failure -j "$jobs" -R Editor
