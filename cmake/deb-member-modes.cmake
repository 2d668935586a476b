# Run by cpack after it has made its packages (CPACK_POST_BUILD_SCRIPTS).
# The members of a .deb (debian-binary, control.tar.gz, data.tar.gz) get
# the mode their files had while cpack wrote them, which depends on the umask
# of whoever ran it; every member is given mode 0644 here, as the package
# tools write it, so that the bytes depend on the commit alone. The mode is
# a field of 8 characters at offset 40 of each 60-byte member header.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(tarvel_dd dd REQUIRED)
set(mode_field "${CPACK_TOPLEVEL_DIRECTORY}/deb-member-mode")
file(WRITE "${mode_field}" "100644  ")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" package_size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS package_size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(SUBSTRING "${header}" 58 2 end)
    if(NOT end STREQUAL "`\n" OR NOT size MATCHES "^([0-9]+) *$")
      message(FATAL_ERROR "${package}: no member header at offset ${offset}")
    endif()
    set(size ${CMAKE_MATCH_1})
    if(NOT mode STREQUAL "100644  ")
      math(EXPR field "${offset} + 40")
      execute_process(COMMAND "${tarvel_dd}" "of=${package}" bs=1 seek=${field} count=8 conv=notrunc
                      INPUT_FILE "${mode_field}" RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot set the mode of a member of ${package}")
      endif()
    endif()
    # Members start at even offsets.
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
file(REMOVE "${mode_field}")
