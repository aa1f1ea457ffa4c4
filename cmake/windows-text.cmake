# Writes a text file for Windows: INPUT with CR LF line ends, formatted first
# with GROFF when that is given (for the manual page).
#   cmake [-DGROFF=groff] -DINPUT=<file> -DOUTPUT=<file> -P windows-text.cmake
# The manual comes out as plain ASCII: left-adjusted and unhyphenated, so that
# quoted messages keep their own spacing, with "*" for the bullets and no
# backspace overstrikes for bold or underline.
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake [-DGROFF=groff] -DINPUT=<file> -DOUTPUT=<file> -P windows-text.cmake")
endif()

if(GROFF)
  set(preamble ${OUTPUT}.tr)
  file(WRITE ${preamble} ".ad l\n.char \\[bu] *\n")
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -rHY=0 -ww ${preamble} ${INPUT}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE warnings
    RESULT_VARIABLE status)
  file(REMOVE ${preamble})
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff failed on ${INPUT} (${status}):\n${warnings}")
  endif()
else()
  file(READ ${INPUT} text)
endif()

string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
