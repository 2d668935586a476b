# The info manual has the node that the help footer names, and that node
# names every long option of the program's option table.
# Arguments: SOURCE (src/tarvel.cpp) INFO_FILE TEXI
. "$(dirname "$0")/common.sh"
source=$1 info_file=$2 texi=$3

if [ "$info_file" != - ] && command -v info >/dev/null 2>&1; then
  info --file "$info_file" --node 'tarvel invocation' --output - >"$scratch/node" 2>"$scratch/err" ||
    fail "info cannot show the node: $(cat "$scratch/err")"
  grep -q '^File: quenbox.info,  Node: tarvel invocation,' "$scratch/node" ||
    fail "info shows another node: $(head -1 "$scratch/node")"
elif command -v makeinfo >/dev/null 2>&1; then
  echo "info not found (Debian package info): reading the node through makeinfo --plaintext"
  makeinfo --plaintext --output="$scratch/all" "$texi" || fail "makeinfo --plaintext fails"
  # The node runs from its chapter title to the next chapter, the index; the
  # table of contents names both first.
  awk '/^1 .*tarvel.*: copy files into place$/ { text = ""; on = 1 }
       on && /^Index$/ { on = 0 }
       on { text = text $0 "\n" }
       END { printf "%s", text }' "$scratch/all" >"$scratch/node"
  [ -s "$scratch/node" ] || fail "no node 'tarvel invocation' in the plain text"
else
  skip "makeinfo (Debian package texinfo) not found: no info manual"
fi
names_every_option "the node 'tarvel invocation'" "$scratch/node" "$source"
finish
