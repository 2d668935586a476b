# Two builds of the same source in different directories make the same .deb,
# byte for byte: the source is copied to another directory, configured for
# /usr in a build directory of another name and depth, built and packaged,
# and compared with the package of the /usr build tree. Neither the source
# nor the build directory may show in what the compiler emits.
# Arguments: CMAKE CPACK SOURCE_DIR USR_BUILD_DIR GENERATOR CXX_COMPILER
. "$(dirname "$0")/common.sh"
cmake=$1 cpack=$2 source_dir=$3 usr_build=$4 generator=$5 compiler=$6

need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
# Both packages take their times from here, so that the copy, which has no
# history of its own, is stamped as the checkout is.
export SOURCE_DATE_EPOCH=1000000000

# The source as it stands (the files git knows and new ones it does not
# ignore), else the whole tree but its build directories.
copy=$scratch/elsewhere/tarvel-source
mkdir -p "$copy"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z -c -o --exclude-standard | xargs -0 cp --parents -t "$copy") ||
    { fail "cannot copy the source"; finish; }
else
  (cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' -exec cp -a -t "$copy" {} +) ||
    { fail "cannot copy the source"; finish; }
fi
other_build=$scratch/elsewhere/b/another-build-directory
"$cmake" -S "$copy" -B "$other_build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cannot configure $other_build"; finish; }
"$cmake" --build "$other_build" --parallel 6 >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cannot build $other_build"; finish; }

# make_deb BUILD NAME: the .deb cpack makes from BUILD into $scratch/NAME.
make_deb() {
  (cd "$1" && "$cpack" -G DEB -B "$scratch/$2") >"$scratch/$2.log" 2>&1 ||
    { cat "$scratch/$2.log" >&2; return 1; }
  ls "$scratch/$2"/tarvel_*.deb
}
here=$(make_deb "$usr_build" here) || { fail "cpack -G DEB failed in $usr_build"; finish; }
there=$(make_deb "$other_build" there) || { fail "cpack -G DEB failed in $other_build"; finish; }
if ! cmp -s "$here" "$there"; then
  fail "the packages built in $usr_build and $other_build differ"
  mkdir "$scratch/a" "$scratch/b"
  dpkg-deb -x "$here" "$scratch/a" && dpkg-deb -x "$there" "$scratch/b" &&
    diff -r "$scratch/a" "$scratch/b"
fi
# The build directories' names are nowhere in the program.
mkdir -p "$scratch/x"
dpkg-deb -x "$there" "$scratch/x"
for dir in "$source_dir" "$usr_build" "$copy" "$other_build"; do
  grep -qF "$dir" "$scratch/x/usr/bin/tarvel" && fail "the program holds the name $dir"
done
finish
