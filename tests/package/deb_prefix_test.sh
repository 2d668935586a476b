# A build set up to make Debian packages for another prefix than /usr draws
# a CMake warning when it is configured; one for /usr does not.
# Arguments: CMAKE SOURCE_DIR GENERATOR CXX_COMPILER
. "$(dirname "$0")/common.sh"
cmake=$1 source_dir=$2 generator=$3 compiler=$4

# configure PREFIX: configure a scratch build for PREFIX that makes Debian
# packages by default; its output is in $scratch/log.
configure() {
  rm -rf "$scratch/build"
  "$cmake" -S "$source_dir" -B "$scratch/build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_INSTALL_PREFIX="$1" -DCPACK_GENERATOR=DEB -DBUILD_TESTING=OFF >"$scratch/log" 2>&1 ||
    { cat "$scratch/log"; fail "cannot configure for $1"; }
}

configure /opt/tarvel
grep -q 'CMake Warning' "$scratch/log" && grep -q 'DCMAKE_INSTALL_PREFIX=/usr' "$scratch/log" ||
  { cat "$scratch/log"; fail "no warning for a Debian package under /opt/tarvel"; }
configure /usr
grep -q 'CMake Warning' "$scratch/log" && { cat "$scratch/log"; fail "a warning for a Debian package under /usr"; }
finish
