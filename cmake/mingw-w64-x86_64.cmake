# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, as Qt needs).
#
# Libraries and headers come only from the mingw-w64 sysroot and from the Windows dependency folder
# (ZEB_WINDOWS_DEPS_DIR, default /var/cache/zeb-windows-deps/v1, filled by scripts/windows-deps.sh);
# programs (moc, rcc, uic, python) come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEB_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEB_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ZEB_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEB_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT ZEB_WINDOWS_DEPS_DIR)
  if(DEFINED ENV{ZEB_WINDOWS_DEPS_DIR})
    set(ZEB_WINDOWS_DEPS_DIR "$ENV{ZEB_WINDOWS_DEPS_DIR}")
  else()
    set(ZEB_WINDOWS_DEPS_DIR /var/cache/zeb-windows-deps/v1)
  endif()
endif()
set(ZEB_WINDOWS_DEPS_DIR "${ZEB_WINDOWS_DEPS_DIR}" CACHE PATH "Windows dependency folder")
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEB_WINDOWS_DEPS_DIR)

set(CMAKE_FIND_ROOT_PATH "${ZEB_WINDOWS_DEPS_DIR}/root" /usr/${ZEB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross-built Qt takes its build tools from the build machine's Qt.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
