# The documents of the built-in content server, built into
# ${CMAKE_BINARY_DIR}/content (the same tree can be hosted on any web server)
# and compiled into velto_core as the bundle `content`:
#   slice/welcome_v1.0.html   copied from content/
#   slice/demo/demo.tpl       content/slice/demo/demo.tpl with Leaflet and
#                             the PMTiles reader inlined
#
# Leaflet and pmtiles come from npm at the versions content/package-lock.json
# pins, installed into the build folder. When content/node_modules already
# holds both (someone ran `npm ci` there), that copy is used and npm is not
# run.

include(${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)

find_program(NODE_EXECUTABLE node REQUIRED)

set(VELTO_CONTENT_SRC ${CMAKE_SOURCE_DIR}/content)
set(VELTO_CONTENT_OUT ${CMAKE_BINARY_DIR}/content)

if(EXISTS ${VELTO_CONTENT_SRC}/node_modules/leaflet/package.json AND
   EXISTS ${VELTO_CONTENT_SRC}/node_modules/pmtiles/package.json)
  set(content_modules ${VELTO_CONTENT_SRC}/node_modules)
  set(leaflet_stamp ${content_modules}/leaflet/package.json ${content_modules}/pmtiles/package.json)
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(npm_dir ${CMAKE_BINARY_DIR}/content-npm)
  set(content_modules ${npm_dir}/node_modules)
  set(leaflet_stamp ${npm_dir}/installed.stamp)
  add_custom_command(
    OUTPUT ${leaflet_stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${VELTO_CONTENT_SRC}/package.json ${VELTO_CONTENT_SRC}/package-lock.json ${npm_dir}
    COMMAND ${CMAKE_COMMAND} -E chdir ${npm_dir}
            ${NPM_EXECUTABLE} ci --ignore-scripts --prefer-offline --no-audit --no-fund
            --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${leaflet_stamp}
    DEPENDS ${VELTO_CONTENT_SRC}/package.json ${VELTO_CONTENT_SRC}/package-lock.json
    COMMENT "Installing Leaflet and pmtiles for the preview template (npm ci)"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${VELTO_CONTENT_OUT}/slice/demo/demo.tpl
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/build-demo-template.mjs
          ${VELTO_CONTENT_SRC}/slice/demo/demo.tpl ${content_modules}
          ${VELTO_CONTENT_OUT}/slice/demo/demo.tpl
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/build-demo-template.mjs
          ${VELTO_CONTENT_SRC}/slice/demo/demo.tpl ${leaflet_stamp}
  COMMENT "Building the preview template with Leaflet and pmtiles inlined"
  VERBATIM)

add_custom_command(
  OUTPUT ${VELTO_CONTENT_OUT}/slice/welcome_v1.0.html
  COMMAND ${CMAKE_COMMAND} -E copy
          ${VELTO_CONTENT_SRC}/slice/welcome_v1.0.html ${VELTO_CONTENT_OUT}/slice/welcome_v1.0.html
  DEPENDS ${VELTO_CONTENT_SRC}/slice/welcome_v1.0.html
  VERBATIM)

velto_embed(velto_core content ${VELTO_CONTENT_OUT}
  slice/welcome_v1.0.html
  slice/demo/demo.tpl)
