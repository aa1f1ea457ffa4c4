# Runs demoprep on a fresh copy of the sample demonstration and shows what the
# run did: the new ZIZI.BAT and the first 8 bytes of ZIZI.ZOR before and after.
#   cmake -DDEMOPREP=<program> -DSAMPLE=<folder> -DSCRATCH=<folder> -P run-sample.cmake

function(header_of file out)
  file(READ "${file}" hex LIMIT 8 HEX)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  string(STRIP "${hex}" hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
file(COPY "${SAMPLE}/" DESTINATION "${SCRATCH}")
header_of("${SCRATCH}/ZIZI.ZOR" before)
header_of("${SCRATCH}/DEMO.ZOR" demo)

execute_process(COMMAND "${DEMOPREP}" WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE status)
header_of("${SCRATCH}/ZIZI.ZOR" after)

message("demoprep ran in ${SCRATCH} and ended with exit status ${status}.")
if(EXISTS "${SCRATCH}/ZIZI.BAT")
  file(READ "${SCRATCH}/ZIZI.BAT" script)
  file(SIZE "${SCRATCH}/ZIZI.BAT" size)
  string(REPLACE "\r" "" script "${script}")
  message("\nZIZI.BAT (${size} bytes, made from DEMO.BAT):\n${script}")
else()
  message("\nZIZI.BAT was not made.")
endif()
message("First 8 bytes of DEMO.ZOR:          ${demo}")
message("First 8 bytes of ZIZI.ZOR, before:  ${before}")
message("First 8 bytes of ZIZI.ZOR, after:   ${after}")
