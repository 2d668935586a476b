# Writes the message template OUTPUT from every source file under SOURCE_DIR,
# with XGETTEXT; shared by the "pot" target and the catalogue test so both
# extract exactly the same messages.
#   cmake -DXGETTEXT=... -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P make-pot.cmake
foreach(required XGETTEXT SOURCE_DIR OUTPUT VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-pot.cmake needs -D${required}=...")
  endif()
endforeach()

file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
     ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/lib/*.h)
list(SORT sources)

# _ and N_ are the program's own macros; the plural and context forms are
# named as well, so a message that starts using them is not missed.
execute_process(
  COMMAND
    ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --keyword=ngettext:1,2
    --keyword=dcngettext:2,3 --keyword=pgettext:1c,2 --add-comments=TRANSLATORS:
    --package-name=quenbox --package-version=${VERSION} --copyright-holder=the\ tarvel\ authors
    --msgid-bugs-address=https://tarvel.invalid/translations/ --output=${OUTPUT} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${status})")
endif()
