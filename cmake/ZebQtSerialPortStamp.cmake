# zeb_qtserialport_stamp(<var>): the name scripts/windows-deps.sh gives the stamp of its Qt Serial
# Port step, which carries the hash of the patches in scripts/windows-deps-patches/qtserialport.
function(zeb_qtserialport_stamp out)
  file(GLOB patches "${PROJECT_SOURCE_DIR}/scripts/windows-deps-patches/qtserialport/*.patch")
  list(SORT patches)
  set(text "")
  foreach(patch IN LISTS patches)
    file(READ "${patch}" one)
    string(APPEND text "${one}")
  endforeach()
  string(SHA256 hash "${text}")
  string(SUBSTRING "${hash}" 0 12 hash)
  set(${out} "qtserialport-${hash}" PARENT_SCOPE)
endfunction()
