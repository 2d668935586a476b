# Configures and builds the source tree as a distribution builds its
# package: for the prefix /usr, without the tests, in a build directory of
# its own. The tests of the /usr package work in that directory.
# Arguments: CMAKE SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
. "$(dirname "$0")/common.sh"
cmake=$1 source_dir=$2 build=$3 generator=$4 compiler=$5

"$cmake" -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cannot configure $build for /usr"; finish; }
"$cmake" --build "$build" --parallel 8 >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cannot build $build"; finish; }
finish
