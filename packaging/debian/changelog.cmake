# Writes the Debian changelog of the package from NEWS:
#   cmake -DNEWS=<NEWS> -DVERSION=<version> -DMAINTAINER=<name <address>>
#         -DOUTPUT=<file> -P changelog.cmake
# A release in NEWS is a line "VERSION (YYYY-MM-DD)", underlined with dashes,
# then its items; each becomes an entry "demoprep (VERSION) unstable" with the
# items indented two columns and a trailer naming MAINTAINER and the date at
# noon UTC. The newest release must be VERSION: a package whose changelog
# tells of another version is refused here rather than shipped.
cmake_minimum_required(VERSION 3.25)
foreach(variable NEWS VERSION MAINTAINER OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "usage: cmake -DNEWS=<file> -DVERSION=<version> -DMAINTAINER=<maintainer> -DOUTPUT=<file> -P changelog.cmake")
  endif()
endforeach()

# The date as RFC 5322 wants it, e.g. "Wed, 23 Dec 2026 12:00:00 +0000"; the
# weekday by Sakamoto's method (0 is Sunday).
function(rfc5322_date year month day out)
  math(EXPR month "${month}")  # no leading zero
  math(EXPR day "${day}")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day 0${day})
  endif()
  set(${out} "${weekday}, ${day} ${month_name} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS ${NEWS} lines)
set(changelog "")
set(entry "")
set(newest "")
set(header_regex "^([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")

# Closes the entry being read: its items without the blank lines around them,
# and its trailer.
macro(close_entry)
  if(NOT release STREQUAL "")
    string(REGEX REPLACE "^\n+" "" entry "${entry}")
    string(REGEX REPLACE "\n+$" "" entry "${entry}")
    if(entry STREQUAL "")
      message(FATAL_ERROR "${NEWS}: release ${release} tells no change")
    endif()
    string(APPEND changelog "demoprep (${release}) unstable; urgency=medium\n\n"
      "${entry}\n\n -- ${MAINTAINER}  ${release_date}\n\n")
  endif()
  set(entry "")
endmacro()

set(release "")
foreach(line IN LISTS lines)
  if(line MATCHES "${header_regex}")
    # Taken before close_entry(), whose own matches replace these.
    set(header ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    close_entry()
    list(GET header 0 release)
    list(SUBLIST header 1 3 date)
    rfc5322_date(${date} release_date)
    if(newest STREQUAL "")
      set(newest ${release})
    endif()
  elseif(release STREQUAL "" OR line MATCHES "^-+$")
    # The title and the words above the first release; the underlines.
  elseif(line STREQUAL "")
    string(APPEND entry "\n")
  else()
    string(APPEND entry "  ${line}\n")
  endif()
endforeach()
close_entry()

if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest release is '${newest}', the project's version is ${VERSION}: add the release to ${NEWS}")
endif()
string(REGEX REPLACE "\n+$" "\n" changelog "${changelog}")
file(WRITE ${OUTPUT} "${changelog}")
