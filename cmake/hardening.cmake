# Hardening of every build, the same a distribution gives the programs it
# packages: the program runs as root on directories others can write to, so
# an overflow should end it rather than be exploited.
#
# - stack protection for every function with a local array or address taken;
# - a position-independent executable, so the address space is randomised;
# - relocations resolved at start-up and made read-only (relro, now);
# - the checked variants of the C library's string and memory calls
#   (_FORTIFY_SOURCE=2), for the program's own code (tarvel_fortify); the
#   test helpers are built without them. They need optimisation, so a Debug
#   build goes without (glibc warns otherwise), and so do the sanitizer and
#   fuzzing builds, whose run-time checks cover the same calls more
#   thoroughly and would miss the checked variants. A _FORTIFY_SOURCE given
#   in CMAKE_CXX_FLAGS (a packager's build flags) is left as it is.

option(TARVEL_HARDENING "Build with stack protection, PIE, read-only relocations and fortified C library calls"
       ON)

# Whether the program's code gets the checked calls (in every configuration
# but Debug).
if(TARVEL_HARDENING AND NOT TARVEL_SANITIZE AND NOT TARVEL_FUZZ)
  set(TARVEL_FORTIFY TRUE)
else()
  set(TARVEL_FORTIFY FALSE)
endif()

# tarvel_fortify(TARGET...): compile TARGETs with the checked C library calls
# where this build has them.
function(tarvel_fortify)
  if(TARVEL_FORTIFY AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    foreach(target IN LISTS ARGN)
      target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endforeach()
  endif()
endfunction()

if(NOT TARVEL_HARDENING)
  return()
endif()

add_compile_options(-fstack-protector-strong)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# With the position-independent code also link a position-independent
# executable (clang 14 does not by default).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
add_link_options(LINKER:-z,relro LINKER:-z,now)
