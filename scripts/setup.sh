#!/usr/bin/env bash
# setup.sh [input.wav] [output.wav] — install everything, build the plug-in modules, the tools
# and the user manual (Lumiro Manual.pdf beside the modules, with pictures of the editor taken
# by the editor tests), then render a file (or a generated test signal) through the plug-in's
# processor.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" Lumiro_All lumiro_render manual
build="${LUMIRO_BUILD_DIR:-$root/build}"
out="${2:-$root/out/lumiro-render.wav}"
mkdir -p "$(dirname "$out")"
if (($#)); then
  "$build/tools/lumiro_render" "$1" "$out"
else
  rm -f "$out" # one existing file name would be taken as the input
  "$build/tools/lumiro_render" "$out"
fi
