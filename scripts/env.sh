# Sourced by the build scripts: the compiler cache, shared across clones and build folders
# (paths relative to the repository; build folders not hashed, since JUCE's juceaide is built
# at configure time).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"

# lumiro_configure_clang <build folder> [cmake options...] — configures a clang-14 build folder
# (RelWithDebInfo, Ninja, ccache) once; later calls leave an existing folder as it is.
lumiro_configure_clang() {
  local dir="$1"
  shift
  if [[ ! -f "$dir/build.ninja" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLUMIRO_BENCH=OFF -DLUMIRO_TOOLS=OFF \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
  fi
}
