# The folder a Windows user gets, and its ZIP (target windows_package):
#   <build>/ZEBDeviceInstaller-<version>-win64/      the folder
#   <build>/ZEBDeviceInstaller-<version>-win64.zip   the same folder zipped
# It holds the two programs, the pictures the window reads beside the program, the platform, style and
# icon plugins, and every DLL these need from the Windows dependency folder and the mingw-w64 runtime
# (found by reading their import tables). Windows' own DLLs are not copied.
find_program(ZEB_MINGW_OBJDUMP NAMES ${ZEB_MINGW_TRIPLET}-objdump REQUIRED)
find_program(ZEB_MINGW_STRIP NAMES ${ZEB_MINGW_TRIPLET}-strip REQUIRED)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _zeb_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_zeb_gcc_runtime_dir "${_zeb_libstdcxx}" DIRECTORY)

set(ZEB_PACKAGE_NAME "ZEBDeviceInstaller-${PROJECT_VERSION}-win64")
set(_zeb_package_root "${CMAKE_BINARY_DIR}")
set(ZEB_PACKAGE_ZIP "${_zeb_package_root}/${ZEB_PACKAGE_NAME}.zip")

set(_zeb_art "")
foreach(file IN LISTS ZEB_PROGRAM_ART)
  file(RELATIVE_PATH relative "${ZEB_PROGRAM_DIR}" "${file}")
  list(APPEND _zeb_art "${relative}")
endforeach()
set(_zeb_qt_plugins "${ZEB_WINDOWS_DEPS_DIR}/root/plugins")
set(_zeb_dll_dirs
  "${ZEB_WINDOWS_DEPS_DIR}/root/bin" "${ZEB_WINDOWS_DEPS_DIR}/root/lib"
  "${_zeb_gcc_runtime_dir}" "/usr/${ZEB_MINGW_TRIPLET}/lib" "/usr/${ZEB_MINGW_TRIPLET}/bin")

add_custom_target(windows_package ALL
  COMMAND "${CMAKE_COMMAND}"
    "-DPACKAGE_DIR=${_zeb_package_root}/${ZEB_PACKAGE_NAME}"
    "-DPACKAGE_ZIP=${ZEB_PACKAGE_ZIP}"
    "-DPROGRAMS=$<TARGET_FILE:ZEBDeviceInstaller>;$<TARGET_FILE:Updater>"
    "-DPROGRAM_DIR=${ZEB_PROGRAM_DIR}"
    "-DPROGRAM_FILES=${_zeb_art}"
    "-DPLUGINS=${_zeb_qt_plugins}/platforms/qwindows.dll;${_zeb_qt_plugins}/styles/qwindowsvistastyle.dll;${_zeb_qt_plugins}/imageformats/qico.dll"
    "-DDLL_DIRS=${_zeb_dll_dirs}"
    "-DOBJDUMP=${ZEB_MINGW_OBJDUMP}"
    "-DSTRIP=${ZEB_MINGW_STRIP}"
    -P "${PROJECT_SOURCE_DIR}/cmake/deploy-windows.cmake"
  COMMENT "Windows package ${ZEB_PACKAGE_ZIP}"
  VERBATIM)
add_dependencies(windows_package ZEBDeviceInstaller Updater zeb_ui_art)
