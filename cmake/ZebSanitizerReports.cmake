# cmake -DREPORTS=<folder> -DMODE=clear|check -P ZebSanitizerReports.cmake
# clear: empties the report folder before the tests; check: prints the start of every report and
# fails if there is one.
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE "${REPORTS}")
  file(MAKE_DIRECTORY "${REPORTS}")
  return()
endif()

file(GLOB reports "${REPORTS}/report.*")
if(NOT reports)
  message(STATUS "No sanitizer reports in ${REPORTS}")
  return()
endif()
list(LENGTH reports count)
foreach(report IN LISTS reports)
  # A leak report can run to megabytes; its start names the finding.
  file(READ "${report}" text LIMIT 20000)
  file(SIZE "${report}" size)
  message("==== ${report} (${size} bytes)\n${text}")
endforeach()
message(FATAL_ERROR "${count} sanitizer report(s) in ${REPORTS}")
