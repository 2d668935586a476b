# The manual page names every long option of the program's option table, so
# the two cannot drift apart.
# Arguments: SOURCE (src/tarvel.cpp) PAGE
. "$(dirname "$0")/common.sh"
source=$1 page=$2

# The page's text without roff escapes for dashes and fonts.
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' "$page" >"$scratch/text"
names_every_option "the manual page" "$scratch/text" "$source"
finish
