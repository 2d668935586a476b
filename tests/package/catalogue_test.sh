# Every message the program looks up is in po/quenbox.pot and translated in
# every shipped catalogue: the template is extracted afresh from the sources
# into the build tree and compared with both.
# Arguments: CMAKE SOURCE_DIR WORK_DIR VERSION "LANGS"
. "$(dirname "$0")/common.sh"
cmake=$1 source_dir=$2 work_dir=$3 version=$4 langs=$5
[ "$langs" = - ] && langs=

need xgettext gettext
need msgcmp gettext
fresh=$work_dir/quenbox-fresh.pot
"$cmake" -DXGETTEXT="$(command -v xgettext)" -DSOURCE_DIR="$source_dir" -DOUTPUT="$fresh" \
  -DVERSION="$version" -P "$source_dir/po/make-pot.cmake" || fail "cannot extract the messages"

# The quotation marks are messages too, with a word for the translator.
for mark in '`' "'"; do
  grep -q "^msgid \"$mark\"\$" "$fresh" || fail "the quotation mark $mark is not extracted"
done
[ "$(grep -c '^#\. TRANSLATORS: the \(grave accent\|apostrophe\) stands for' "$fresh")" -eq 2 ] ||
  fail "the quotation marks lack their translator comments"

msgcmp --use-untranslated "$source_dir/po/quenbox.pot" "$fresh" >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; fail "po/quenbox.pot lacks messages; run the pot target"; }
for lang in $langs; do
  msgcmp "$source_dir/po/$lang.po" "$fresh" >"$scratch/out" 2>&1 ||
    { cat "$scratch/out"; fail "po/$lang.po lacks translations"; }
  if command -v msgfmt >/dev/null 2>&1; then
    msgfmt --check --output-file=/dev/null "$source_dir/po/$lang.po" >"$scratch/out" 2>&1 ||
      { cat "$scratch/out"; fail "po/$lang.po does not compile cleanly"; }
  fi
done
finish
