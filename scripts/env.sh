# Sourced by the build scripts: the compiler cache, shared across clones and build folders
# (paths relative to the repository; build folders not hashed, since JUCE's juceaide is built
# at configure time).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"
