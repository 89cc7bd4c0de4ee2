# zeb_add_qtest(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [LABELS <l...>] [ENV <K=V...>])
# One Qt Test executable per area; widget tests run on the offscreen platform.
#
# In a ZEB_SANITIZE build every test, and every program it starts, writes its address and leak reports
# to ZEB_SANITIZER_REPORTS (a report of a child process would otherwise be lost in a pipe the test
# never shows, and a leak found at a child's exit changes only its exit code). The check
# sanitizer_reports runs after the tests, prints every report and fails when there is one. GCC's
# undefined-behaviour runtime ignores log_path: its reports go to standard error. Any finding ends the
# process with a failing exit code.
if(ZEB_SANITIZE)
  set(ZEB_SANITIZER_REPORTS "${PROJECT_BINARY_DIR}/sanitizer-reports")
  set(_zeb_report "${ZEB_SANITIZER_REPORTS}/report")
  set(_zeb_lsan_supp "${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
  set(ZEB_SANITIZER_ENV
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=${_zeb_report}:log_exe_name=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${_zeb_lsan_supp}:print_suppressions=0")
endif()

# The report check around every test of a ZEB_SANITIZE build (nothing otherwise).
function(zeb_add_sanitizer_check)
  if(NOT ZEB_SANITIZE)
    return()
  endif()
  set(check "${PROJECT_SOURCE_DIR}/cmake/ZebSanitizerReports.cmake")
  add_test(NAME sanitizer_reports_clear
           COMMAND ${CMAKE_COMMAND} -DREPORTS=${ZEB_SANITIZER_REPORTS} -DMODE=clear -P ${check})
  add_test(NAME sanitizer_reports
           COMMAND ${CMAKE_COMMAND} -DREPORTS=${ZEB_SANITIZER_REPORTS} -DMODE=check -P ${check})
  set_tests_properties(sanitizer_reports_clear PROPERTIES FIXTURES_SETUP zeb_sanitizer)
  set_tests_properties(sanitizer_reports PROPERTIES FIXTURES_CLEANUP zeb_sanitizer)
endfunction()

function(zeb_add_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  foreach(lib IN LISTS ARG_LIBS)
    if(lib IN_LIST ZEB_POSIX_PEER_TARGETS AND NOT TARGET ${lib})
      message(STATUS "${name}: not built for ${CMAKE_SYSTEM_NAME}, it needs the pseudo-terminal peer ${lib}")
      return()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zeb_test_support Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  if(CMAKE_CROSSCOMPILING AND NOT name IN_LIST ZEB_WINE_SUITES)
    return() # built only: not run under wine (cmake/ZebWine.cmake)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ZEB_SANITIZE)
    # The checked build runs the suites two to three times slower; the guard against a hung suite
    # grows with it (the tests' own time limits are unchanged).
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
    if(ARG_TIMEOUT GREATER 600)
      set(ARG_TIMEOUT 600)
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=0;${ARG_ENV}")
  if(ZEB_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${ZEB_SANITIZER_ENV})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED zeb_sanitizer)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # The simulated OVIX device's tests let a pseudo-terminal vanish while the port is still open and
  # locked by Qt Serial Port; the kernel hands its number to the next terminal made, and a suite
  # beside them that got it found the port "in use". These suites run one at a time.
  if("ovixsim" IN_LIST ARG_LIBS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ovix_pseudo_terminals)
  endif()
endfunction()
