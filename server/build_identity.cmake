# Writes the build identity source (git hash and UTC build time) into OUT.
# The time stamp is renewed only when the git hash changes, so an unchanged revision rebuilds nothing.
# Inputs: OUT, SOURCE_DIR, optional HASH_OVERRIDE and TIME_OVERRIDE.
set(hash "0000000")
if(HASH_OVERRIDE)
  set(hash "${HASH_OVERRIDE}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE git_out RESULT_VARIABLE git_rc ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(git_rc EQUAL 0 AND git_out MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${git_out}" 0 7 hash)
    endif()
  endif()
endif()

set(time "")
if(TIME_OVERRIDE)
  set(time "${TIME_OVERRIDE}")
elseif(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old MATCHES "BuildGitHash\\[\\] = \"${hash}\"" AND old MATCHES "BuildTime\\[\\] = \"([^\"]*)\"")
    set(time "${CMAKE_MATCH_1}")
  endif()
endif()
if(time STREQUAL "")
  string(TIMESTAMP time "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()

set(content "// Generated at build time.\n#include \"server/device_version_data.h\"\n\nconst char BuildGitHash[] = \"${hash}\";\nconst char BuildTime[] = \"${time}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
