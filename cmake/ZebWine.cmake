# In a cross build for Windows the test programs run under wine: CMAKE_CROSSCOMPILING_EMULATOR puts
# tests/windows/wine_run.sh in front of each, with one wine prefix for this build folder (made by the
# first test that runs) and the DLL folders of the Windows dependency folder and the mingw-w64
# runtime. Without wine the tests are built and not run. Test peers that run on the build machine
# (the simulated chip on a pseudo-terminal) come from a native build: ZEB_NATIVE_BUILD_DIR.
if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  return()
endif()
find_program(ZEB_WINE NAMES wine)
find_program(ZEB_WINESERVER NAMES wineserver)
if(NOT ZEB_WINE OR NOT ZEB_WINESERVER)
  message(STATUS "Windows tests: wine not found, the test programs are built but not run")
  return()
endif()

execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _zeb_wine_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_zeb_wine_gcc_runtime "${_zeb_wine_libstdcxx}" DIRECTORY)

set(ZEB_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(ZEB_WINE_DLL_DIRS "${ZEB_WINDOWS_DEPS_DIR}/root/bin:${_zeb_wine_gcc_runtime}:/usr/${ZEB_MINGW_TRIPLET}/lib")
set(ZEB_WINE_RUN bash "${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh" --prefix "${ZEB_WINE_PREFIX}"
  --dlls "${ZEB_WINE_DLL_DIRS}" --plugins "${ZEB_WINDOWS_DEPS_DIR}/root/plugins")
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEB_WINE_RUN})

set(ZEB_NATIVE_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/test" CACHE PATH
  "Native build folder of this checkout, for the build-machine test peers")

# Qt Serial Port must come with our patches (scripts/windows-deps-patches); the dependency script
# names that step's stamp after their hash.
include(ZebQtSerialPortStamp)
zeb_qtserialport_stamp(_zeb_wine_serialport_stamp)
if(NOT EXISTS "${ZEB_WINDOWS_DEPS_DIR}/stamps/${_zeb_wine_serialport_stamp}")
  message(WARNING "The Windows dependency folder ${ZEB_WINDOWS_DEPS_DIR} holds no Qt Serial Port built "
    "with scripts/windows-deps-patches (stamp ${_zeb_wine_serialport_stamp}); serial reads fail "
    "under wine until scripts/windows-deps.sh has run again")
endif()

# The test programs that run under wine; every other test program of a cross build is built only
# (README, "What it does not do here", says why for each).
set(ZEB_WINE_SUITES tst_windows_serial
  tst_foundation_app_storage_paths tst_foundation_logger tst_foundation_utils
  tst_ui_form tst_ui_styled_message_box tst_ui_log_view
  tst_ui_window_startup tst_ui_window_account tst_ui_window_access tst_ui_window_shutdown
  tst_ui_self_update tst_ui_self_update_window
  tst_updater_command_line tst_updater_file_operations tst_updater_stages tst_updater_process
  tst_mklittlefs tst_server_device_version_data tst_installer_formats
  tst_server_https_client tst_server_requests tst_server_hostile)
list(APPEND ZEB_WINE_SUITES tst_windows_window_install tst_windows_self_update tst_windows_manifest
  tst_windows_openssl_config)
# The encrypted session against responders the peer broker starts (tests/windows/with_peer_broker.sh).
list(APPEND ZEB_WINE_SUITES tst_devicelink_crypto)
