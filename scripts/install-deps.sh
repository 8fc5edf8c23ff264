#!/usr/bin/env bash
# install-deps.sh — everything a fresh Debian 12 (bookworm) x86-64 machine needs to build and
# test Lumiro: Debian packages, then JUCE 8 and the FST headers (scripts/fetch-juce.sh).
# Needs root for apt-get (uses sudo when not root). Idempotent: present packages are skipped
# and the JUCE cache is reused.
#   SKIP_APT_UPDATE=1   do not run apt-get update
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

pkgs=(
  # toolchain and build
  g++ cmake ninja-build pkgconf ccache make python3   # python3: scripts/include-graph.py
  dpkg-dev xz-utils debian-archive-keyring     # fetch-juce.sh: apt source, dpkg-source -x, dpkg-deb -x
  # JUCE 8 on Linux (JUCE_WEB_BROWSER=0, JUCE_USE_CURL=0)
  libasound2-dev libfreetype-dev libfontconfig-dev
  libx11-dev libxext-dev libxcomposite-dev libxcursor-dev libxinerama-dev libxrandr-dev libxrender-dev
  zlib1g-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev
  # libraries of our own code; the editor's embedded faces (DejaVu Sans Book and Bold)
  libboost-dev libsleef-dev fonts-dejavu-core
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libsimde-dev libbenchmark-dev locales
  clang-14 libclang-rt-14-dev
  libfftw3-dev libzita-convolver-dev
  xvfb xauth evilwm                            # editor tests under a virtual X server, one with a window manager
  # the user manual: typeset from Markdown (python3-markdown) and HTML by WeasyPrint, read back by
  # its tests with poppler-utils (pdftotext, pdfimages; pdftoppm to look at its pages)
  weasyprint python3-markdown poppler-utils
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) == 0 ]] || SUDO="sudo"
  [[ "${SKIP_APT_UPDATE:-0}" == 1 ]] || $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all ${#pkgs[@]} packages present"
fi

bash "$here/fetch-juce.sh" >/dev/null
