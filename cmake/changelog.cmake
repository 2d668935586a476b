# Writes the changelog of the Debian package, compressed, from NEWS: one
# entry for each release, its items as the entry's lines, signed by the
# maintainer on the release's date.
#   cmake -DNEWS=... -DOUTPUT=.../changelog.gz -DPACKAGE=... -DVERSION=...
#         -DMAINTAINER=... -DGZIP=... -P changelog.cmake
foreach(required NEWS OUTPUT PACKAGE VERSION MAINTAINER GZIP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "changelog.cmake needs -D${required}=...")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/news.cmake)

# wrap(TEXT OUT): TEXT as lines of at most 76 columns, the first begun with
# "  * ", the others indented to match.
function(wrap text out)
  string(REPLACE " " ";" words "${text}")
  set(lines "")
  set(line "  *")
  foreach(word IN LISTS words)
    if(word STREQUAL "")
      continue()
    endif()
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 76 AND NOT line MATCHES "^ *\\*?$")
      string(APPEND lines "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  set(${out} "${lines}${line}\n" PARENT_SCOPE)
endfunction()

tarvel_news_releases("${NEWS}" releases)
tarvel_news_latest("${NEWS}" latest_version latest_date)
if(NOT latest_version STREQUAL VERSION)
  message(WARNING "the newest release in ${NEWS} is ${latest_version}, not ${VERSION}: "
                  "the package's changelog does not describe its version")
endif()

set(changelog "")
foreach(release IN LISTS releases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" ignored "${release}")
  set(version "${CMAKE_MATCH_1}")
  set(date "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\n$" "" items "${CMAKE_MATCH_3}")
  string(REPLACE "\n" ";" items "${items}")
  tarvel_date_rfc2822("${date}" day)
  if(NOT changelog STREQUAL "")
    string(APPEND changelog "\n")
  endif()
  string(APPEND changelog "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  foreach(item IN LISTS items)
    wrap("${item}" lines)
    string(APPEND changelog "${lines}")
  endforeach()
  string(APPEND changelog "\n -- ${MAINTAINER}  ${day} 12:00:00 +0000\n")
endforeach()
string(REPLACE "${TARVEL_NEWS_SEMICOLON}" ";" changelog "${changelog}")

# gzip -n leaves out the name and time of the input, so the same NEWS gives
# the same bytes.
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${changelog}")
execute_process(COMMAND "${GZIP}" -9 -n -c "${plain}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${GZIP} failed (${status})")
endif()
