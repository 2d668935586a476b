# Binary packages through CPack: from the build directory, "cpack -G DEB"
# makes tarvel_<version>_<arch>.deb and "cpack -G TGZ" a tarball of the
# installed tree.

set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VERSION ${TARVEL_VERSION})
set(CPACK_PACKAGE_VENDOR "the tarvel authors")
set(CPACK_PACKAGE_CONTACT "${TARVEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy built files into place with a chosen mode, owner and group")
# One paragraph, wrapped for the package's control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tarvel places files: it copies each source to a destination name or into\n"
  "a directory and gives the copy the permission mode, owner and group asked\n"
  "for, optionally keeping the source's times, stripping the copy, leaving an\n"
  "identical destination untouched, keeping the replaced file as a simple or\n"
  "numbered backup, or creating the missing leading directories first. A copy\n"
  "stays readable by its owner alone until it is finished, and a symbolic link\n"
  "at the destination is replaced, never written through. It is meant for the\n"
  "installation rules of build systems and for administrators putting\n"
  "programs, libraries and data in place.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

# A stripped installation (cpack, cmake --install --strip) also drops what
# the program does not need at run time and strip keeps: the compilers'
# identification (.comment) and the bare .note section.
if(CMAKE_STRIP)
  string(CONFIGURE [[
if(CMAKE_INSTALL_DO_STRIP)
  set(program "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/tarvel")
  execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "@CMAKE_STRIP@ cannot remove the .comment and .note sections of ${program}")
  endif()
endif()
]] strip_sections @ONLY)
  install(CODE "${strip_sections}")
endif()

# The time stamps of the packages and the check of a Debian package's prefix
# happen when cpack runs (cmake/CPackProjectConfig.cmake.in).
find_package(Git QUIET)
configure_file(cmake/CPackProjectConfig.cmake.in ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
# The members of a .deb get fixed modes, not the ones the umask gave them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-member-modes.cmake)

# The program reads its catalogues from the locale directory of the prefix it
# was configured with, so the package installs into that same prefix
# (configure with -DCMAKE_INSTALL_PREFIX=/usr for a system package).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# A program that other packages run, whatever their architecture: a cross
# build's packages may depend on the host's tarvel, so the package is
# Multi-Arch: foreign. CPack of CMake 3.25 has no setting for that field; the
# Priority line, which it writes as given, brings it on a line of its own.
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional\nMulti-Arch: foreign")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARVEL_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program loads nettle for the metalog's digests on first use instead of
# linking it, so dpkg-shlibdeps cannot see it in the binary: the package names
# it here, and the computed dependencies are added to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libnettle8)
# -s runs strip, which the binutils package brings.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS binutils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Configured to make Debian packages by default, for another prefix than /usr.
if("DEB" IN_LIST CPACK_GENERATOR AND NOT TARVEL_SYSTEM_PREFIX)
  message(WARNING "CPACK_GENERATOR names DEB, but the prefix is ${CMAKE_INSTALL_PREFIX}: a "
                  "distribution's package installs under /usr and is laid out for it. Configure "
                  "with -DCMAKE_INSTALL_PREFIX=/usr for it.")
endif()

include(CPack)
