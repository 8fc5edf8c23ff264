#!/usr/bin/env bash
# fetch-juce.sh — bring JUCE 8 (Debian trixie's source package, with Debian's
# patches applied) and trixie's FST headers (VST2 API, GPL-3) into the
# git-ignored cache folder .deps/, on a Debian bookworm machine. Called by
# scripts/install-deps.sh and, when no JUCE tree is configured, by CMake.
#
# * No change to the system's apt sources: a private apt config (own sources
#   list, own lists dir, no pkgcache, empty dpkg status) is used for trixie.
# * The archive mirror is NOT hard-coded: it is read at run time from the
#   machine's own apt configuration (the URI that serves this machine's
#   release, e.g. bookworm), whether in sources.list or deb822 *.sources.
# * Idempotent: stamp files; a second run prints the result and exits at once.
#   Downloaded files are kept in <cache>/dl, so a re-unpack needs no network.
#
# Last line of stdout: path of <cache>/deps.cmake, which sets
#   JUCE_SOURCE_DIR      the unpacked, patched JUCE tree
#   FST_VST2_SDK_DIR     a dir with pluginterfaces/vst2.x/{aeffect,aeffectx,fst}.h
#
# Env:
#   JUCE_CACHE_DIR     cache root (default: <repo>/.deps, git-ignored)
#   JUCE_DEB_VERSION   exact Debian source version (default 8.0.6+ds-2)
#   FST_DEB_VERSION    exact fst-dev version (default 0.177.0-1; "" = skip FST)
#   JUCE_DEB_SUITE     suite to take them from (default trixie)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo_root="$(cd "$here/.." && pwd)"
CACHE="${JUCE_CACHE_DIR:-$repo_root/.deps}"
JUCE_VER="${JUCE_DEB_VERSION:-8.0.6+ds-2}"
FST_VER="${FST_DEB_VERSION-0.177.0-1}"
SUITE="${JUCE_DEB_SUITE:-trixie}"

log() { echo "fetch-juce: $*" >&2; }

juce_dir="$CACHE/juce-$JUCE_VER"
fst_dir="$CACHE/fst-$FST_VER"
deps="$CACHE/deps.cmake"

write_deps() {
    {
        echo "# written by scripts/fetch-juce.sh"
        echo "set(JUCE_SOURCE_DIR \"$juce_dir\")"
        if [[ -n "$FST_VER" ]]; then echo "set(FST_VST2_SDK_DIR \"$fst_dir/vst2sdk\")"; fi
    } > "$deps.tmp"
    mv "$deps.tmp" "$deps"
}

need_juce=1; need_fst=0
[[ -f "$juce_dir/.fetch-complete" ]] && need_juce=0
[[ -n "$FST_VER" && ! -f "$fst_dir/.fetch-complete" ]] && need_fst=1
if (( ! need_juce && ! need_fst )); then
    write_deps
    log "cached: $juce_dir${FST_VER:+ and $fst_dir}"
    echo "$deps"
    exit 0
fi

# --- 1. derive the Debian mirror from this machine's apt configuration -------
derive_mirror() {
    local codename="" uri=""
    if [[ -r /etc/os-release ]]; then
        codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    fi
    # (a) ask apt itself: covers one-line *.list and deb822 *.sources alike,
    #     and needs no downloaded lists thanks to --no-release-info.
    if [[ -n "$codename" ]]; then
        uri="$(apt-get indextargets --no-release-info \
                 --format '$(REPO_URI) $(RELEASE) $(TARGET_OF)' 2>/dev/null \
               | awk -v c="$codename" '$2 == c && $3 == "deb" { print $1; exit }')"
    fi
    # (b) fallback: parse the files (one-line and deb822 formats).
    if [[ -z "$uri" ]]; then
        uri="$( { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
                  | sed -E 's/\[[^]]*\]//' \
                  | awk -v c="$codename" '$1 == "deb" && (c == "" || $3 == c) { print $2; exit }';
                  cat /etc/apt/sources.list.d/*.sources 2>/dev/null \
                  | awk -v c="$codename" '
                      function hit() { return u != "" && (c == "" || s ~ "(^| )" c "( |$)") }
                      /^[[:space:]]*$/ { if (hit()) { print u; done = 1; exit } u = ""; s = ""; next }
                      /^URIs:/   { u = $2 }
                      /^Suites:/ { s = $0; sub(/^Suites:[[:space:]]*/, "", s) }
                      END { if (!done && hit()) print u }'; } \
              | grep -v -- '-security' | head -n1)"
    fi
    [[ -n "$uri" ]] || { log "cannot find a Debian mirror in the apt configuration"; return 1; }
    echo "${uri%/}"
}

# --- 2. private apt config: trixie deb + deb-src, nothing of the system's -----
apt_private_update() {
    local mirror work keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    mirror="$(derive_mirror)"
    log "mirror derived from the apt configuration; suite $SUITE"
    work="$CACHE/apt-$SUITE"
    mkdir -p "$work/lists/partial" "$work/parts" "$work/cache/archives/partial"
    {
        echo "deb-src [signed-by=$keyring] $mirror $SUITE main"
        echo "deb [signed-by=$keyring arch=$(dpkg --print-architecture)] $mirror $SUITE main"
    } > "$work/sources.list"
    APT=(-o "Dir::Etc::sourcelist=$work/sources.list"
         -o "Dir::Etc::sourceparts=$work/parts"
         -o "Dir::State::Lists=$work/lists"
         -o "Dir::State::status=/dev/null"
         -o "Dir::Cache=$work/cache"
         -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
         -o "APT::Sandbox::User=root")
    apt-get "${APT[@]}" -q update >&2
}

mkdir -p "$CACHE/dl"
cd "$CACHE/dl"
APT=()
have_juce_files() { [[ -f "juce_${JUCE_VER}.dsc" ]]; }
have_fst_file()   { [[ -f "fst-dev_${FST_VER}_all.deb" ]]; }
if { (( need_juce )) && ! have_juce_files; } || { (( need_fst )) && ! have_fst_file; }; then
    apt_private_update
    if (( need_juce )) && ! have_juce_files; then
        apt-get "${APT[@]}" -q source --download-only "juce=$JUCE_VER" >&2 \
          || { log "juce=$JUCE_VER not available from $SUITE; set JUCE_DEB_VERSION (apt-cache showsrc juce)"; exit 1; }
    fi
    if (( need_fst )) && ! have_fst_file; then
        apt-get "${APT[@]}" -q download "fst-dev=$FST_VER" >&2 \
          || { log "fst-dev=$FST_VER not available from $SUITE; set FST_DEB_VERSION"; exit 1; }
    fi
    rm -rf "$CACHE/apt-$SUITE/lists"   # 20 MB of indexes, not needed any more
fi

# --- 3. JUCE: unpack with Debian's patches applied (quilt series) -------------
if (( need_juce )); then
    rm -rf "$juce_dir.tmp" "$juce_dir"
    # apt checked the files against the signed Sources index; dpkg-source re-checks
    # the checksums (it only warns that it cannot check the .dsc's own signature).
    dpkg-source --no-copy -x "juce_${JUCE_VER}.dsc" "$juce_dir.tmp" >&2
    echo "juce $JUCE_VER from $SUITE, Debian patches applied" > "$juce_dir.tmp/.fetch-complete"
    mv "$juce_dir.tmp" "$juce_dir"
    log "unpacked: $juce_dir"
fi

# --- 4. FST: headers only (arch:all .deb, extracted, not installed) -----------
if (( need_fst )); then
    rm -rf "$fst_dir.tmp" "$fst_dir"
    mkdir -p "$fst_dir.tmp/root"
    dpkg-deb -x "fst-dev_${FST_VER}_all.deb" "$fst_dir.tmp/root"
    # JUCE includes <pluginterfaces/vst2.x/aeffect.h> and <.../aeffectx.h>; FST's
    # aeffect.h/aeffectx.h are "#define FST2VST 1 / #include "fst.h"" wrappers.
    mkdir -p "$fst_dir.tmp/vst2sdk/pluginterfaces/vst2.x"
    cp "$fst_dir.tmp/root/usr/include/pluginterfaces/fst/"{aeffect.h,aeffectx.h,fst.h} \
       "$fst_dir.tmp/vst2sdk/pluginterfaces/vst2.x/"
    # Two layout fixes so FST matches what JUCE's VST2 code assumes of the SDK
    # (field offsets unchanged, only sizeof grows; found with ASan, JUCE host
    # loading the JUCE VST2 plug-in):
    #  - VstSpeakerArrangement::speakers[] is a flexible array in FST, but JUCE
    #    allocates sizeof(VstSpeakerArrangement) + (max(8,n)-8)*sizeof(props),
    #    i.e. assumes 8 inline elements -> heap overflow (segfault) without this.
    #  - VstPinProperties lacks the SDK's trailing reserved bytes, and JUCE writes
    #    kVstMaxShortLabelLen+1 bytes into shortLabel[8] -> 1-byte overflow.
    h="$fst_dir.tmp/vst2sdk/pluginterfaces/vst2.x/fst.h"
    sed -i -e 's/t_fstSpeakerProperties speakers\[\];/t_fstSpeakerProperties speakers[8]; \/* 8 inline, as JUCE expects *\//' \
           -e 's/^\(  char shortLabel\[8\];\)$/\1\n  char _future[48]; \/* SDK-sized struct *\//' "$h"
    grep -q 'speakers\[8\]' "$h" && grep -q '_future\[48\]' "$h" \
        || { log "FST layout fixes did not apply (FST_DEB_VERSION changed?)"; exit 1; }
    echo "fst-dev $FST_VER from $SUITE (GPL-3.0-or-later)" > "$fst_dir.tmp/.fetch-complete"
    mv "$fst_dir.tmp" "$fst_dir"
    log "unpacked: $fst_dir"
fi

write_deps
echo "$deps"
