# zeb_updater_program_standin(<target> <output folder> <file name>): the stand-in for the programs the
# updater starts (installer_standin.cpp beside this file).
function(zeb_updater_program_standin target folder name)
  add_executable(${target} "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/installer_standin.cpp")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY "${folder}"
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  if(WIN32)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    target_link_options(${target} PRIVATE -municode -static)
  endif()
endfunction()
