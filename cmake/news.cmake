# Reading NEWS: its releases ("VERSION (YYYY-MM-DD)" lines, each followed by
# items that begin with "- " and go on in lines indented by two spaces) and
# the dates they name. Used at configure time, by cpack (the default time
# stamp of the packages) and by cmake/changelog.cmake.

# tarvel_news_releases(NEWS_FILE OUT): OUT becomes the list of releases,
# newest first, each "VERSION|YYYY-MM-DD|ITEM\nITEM\n..." with the lines of
# an item joined by single blanks. A semicolon in the text would split the
# list, so it stands there as TARVEL_NEWS_SEMICOLON (a control character).
# Fails when NEWS_FILE has no release or a line that belongs to none of its
# items.
string(ASCII 26 TARVEL_NEWS_SEMICOLON)
function(tarvel_news_releases news_file out)
  file(READ "${news_file}" text)
  string(REPLACE ";" "${TARVEL_NEWS_SEMICOLON}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(releases "")
  set(release "")
  set(item "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9][0-9A-Za-z.+~-]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      if(release)
        list(APPEND releases "${release}${item}")
      endif()
      set(release "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|")
      set(item "")
    elseif(release AND line MATCHES "^- (.*)$")
      set(item "${item}${CMAKE_MATCH_1}\n")
    elseif(release AND NOT item STREQUAL "" AND line MATCHES "^  ([^ ].*)$")
      string(REGEX REPLACE "\n$" " ${CMAKE_MATCH_1}\n" item "${item}")
    elseif(release AND NOT line STREQUAL "")
      message(FATAL_ERROR "${news_file}: not part of an item: ${line}")
    endif()
  endforeach()
  if(NOT release)
    message(FATAL_ERROR "${news_file} names no release (a line \"VERSION (YYYY-MM-DD)\")")
  endif()
  list(APPEND releases "${release}${item}")
  set(${out} "${releases}" PARENT_SCOPE)
endfunction()

# tarvel_news_latest(NEWS_FILE VERSION_OUT DATE_OUT): the newest release.
function(tarvel_news_latest news_file version_out date_out)
  tarvel_news_releases("${news_file}" releases)
  list(GET releases 0 latest)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|" ignored "${latest}")
  set(${version_out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${date_out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# tarvel_date_epoch(YYYY-MM-DD OUT): OUT becomes the seconds from the epoch
# to midnight UTC of that day (the proleptic Gregorian calendar).
function(tarvel_date_epoch date out)
  tarvel_date_days("${date}" days)
  math(EXPR seconds "${days} * 86400")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# tarvel_date_rfc2822(YYYY-MM-DD OUT): OUT becomes "Www, DD Mmm YYYY", the
# date as mail headers and changelogs write it.
function(tarvel_date_rfc2822 date out)
  tarvel_date_days("${date}" days)
  string(SUBSTRING "${date}" 0 4 year)
  string(SUBSTRING "${date}" 5 2 month)
  string(SUBSTRING "${date}" 8 2 day)
  # 1 January 1970 was a Thursday.
  math(EXPR weekday "(${days} % 7 + 7 + 4) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekdays ${weekday} weekday_name)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${year}" PARENT_SCOPE)
endfunction()

# Days from 1970-01-01 to DATE: the days of the 400-year eras since the year
# 0, counted from March so that a leap day ends its year.
function(tarvel_date_days date out)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "not a date YYYY-MM-DD: ${date}")
  endif()
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "not a date: ${date}")
  endif()
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month_from_march "${month} + 9")
  else()
    math(EXPR month_from_march "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()
