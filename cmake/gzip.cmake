# Compresses INPUT into OUTPUT as distributions want their documentation:
# the best compression, without the input's name and time (gzip -9n), so the
# same input always gives the same bytes.
#   cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P gzip.cmake
foreach(required GZIP INPUT OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "gzip.cmake needs -D${required}=...")
  endif()
endforeach()
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${GZIP} failed on ${INPUT} (${status})")
endif()
