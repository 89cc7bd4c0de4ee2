# zeb_windows_manifest(<target>): embeds the application manifest of the Windows programs,
# cmake/windows-program.manifest, in the program as its resource RT_MANIFEST 1.
set(ZEB_WINDOWS_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows-program.manifest")

function(zeb_windows_manifest target)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/program_manifest.rc")
  file(CONFIGURE OUTPUT "${rc}" CONTENT
"#include <winuser.h>
CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${ZEB_WINDOWS_MANIFEST}\"
")
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${ZEB_WINDOWS_MANIFEST}")
endfunction()
