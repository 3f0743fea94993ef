# The Windows executables' resources (windres): the icon made from the
# committed PNGs in packaging/icons, the version from this project's one
# version, the copyright holder from packaging/copyright, and the
# application manifest packaging/windows/velto-slice.manifest. Debian's
# mingw-w64 links no default manifest (GCC's specs add default-manifest.o
# only where the toolchain has one), so this is the executable's only
# RT_MANIFEST; tests/windows/check_resources.py checks it from the built file.
#
#   velto_add_windows_resources(<target>)  links the resources into <target>

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VELTO_ICON_SIZES 16 24 32 48 64 128 256)
set(VELTO_ICON_PNGS "")
foreach(size IN LISTS VELTO_ICON_SIZES)
  list(APPEND VELTO_ICON_PNGS ${CMAKE_SOURCE_DIR}/packaging/icons/velto-slice-${size}.png)
endforeach()
set(VELTO_RC_ICON ${VELTO_GENERATED_DIR}/velto-slice.ico)
set(VELTO_RC_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/velto-slice.manifest)
add_custom_command(
  OUTPUT ${VELTO_RC_ICON}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/windows/make_ico.py
          ${VELTO_RC_ICON} ${VELTO_ICON_PNGS}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/make_ico.py ${VELTO_ICON_PNGS}
  COMMENT "Making velto-slice.ico"
  VERBATIM)
# One target makes the icon, so that the two executables never write it at
# the same time.
add_custom_target(velto-icon DEPENDS ${VELTO_RC_ICON})

# "Copyright: 2026 velto Slice developers", the first stanza's (Files: *).
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/copyright copyright_lines REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: *" "" VELTO_RC_COPYRIGHT "${copyright_lines}")
string(REGEX REPLACE "^[0-9, -]+ " "" VELTO_RC_HOLDER "${VELTO_RC_COPYRIGHT}")
if(VELTO_RC_HOLDER STREQUAL "" OR VELTO_RC_HOLDER STREQUAL VELTO_RC_COPYRIGHT)
  message(FATAL_ERROR "packaging/copyright: no \"Copyright: <years> <holder>\" line")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/copyright)

if(VELTO_SLICE_VERSION_LABEL)
  set(VELTO_RC_FILEFLAGS VS_FF_PRERELEASE)
else()
  set(VELTO_RC_FILEFLAGS 0)
endif()
set(VELTO_RC_FILE ${VELTO_GENERATED_DIR}/velto-slice.rc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/velto-slice.rc.in ${VELTO_RC_FILE} @ONLY)
set_source_files_properties(${VELTO_RC_FILE} PROPERTIES
  OBJECT_DEPENDS "${VELTO_RC_ICON};${VELTO_RC_MANIFEST}")

function(velto_add_windows_resources target)
  target_sources(${target} PRIVATE ${VELTO_RC_FILE})
  add_dependencies(${target} velto-icon)
endfunction()
