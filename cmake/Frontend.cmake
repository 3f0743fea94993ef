# The front end (frontend/, Vue + Element Plus, built with Vite), compiled
# into velto_core as the bundle `frontend`:
#   index.html, assets/index.js, assets/index.css,
#   assets/iconfont.{woff2,woff,ttf}, assets/logo.svg
#
# Node packages come from frontend/package-lock.json (npm ci, install
# scripts off), installed into frontend/node_modules when the lockfile
# changed. The icon font is generated from frontend/iconfont/glyphs first.
# The build output goes to ${CMAKE_BINARY_DIR}/frontend-dist. The version
# text (CMakeLists.txt) reaches the page through VELTO_SLICE_VERSION_TEXT,
# which vite.config.js defines for the code; a new version rebuilds the page.

include(${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)

find_program(NODE_EXECUTABLE node REQUIRED)
find_program(NPM_EXECUTABLE npm REQUIRED)

set(VELTO_FRONTEND_SRC ${CMAKE_SOURCE_DIR}/frontend)
set(VELTO_FRONTEND_OUT ${CMAKE_BINARY_DIR}/frontend-dist)
set(VELTO_FRONTEND_FILES
  index.html
  assets/index.js
  assets/index.css
  assets/iconfont.woff2
  assets/iconfont.woff
  assets/iconfont.ttf
  assets/logo.svg)

set(npm_stamp ${CMAKE_BINARY_DIR}/frontend-npm.stamp)
add_custom_command(
  OUTPUT ${npm_stamp}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/frontend-npm-ci.sh ${VELTO_FRONTEND_SRC}
  COMMAND ${CMAKE_COMMAND} -E touch ${npm_stamp}
  DEPENDS ${VELTO_FRONTEND_SRC}/package.json ${VELTO_FRONTEND_SRC}/package-lock.json
  COMMENT "Installing the front end's node packages (npm ci)"
  VERBATIM)

file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
  ${VELTO_FRONTEND_SRC}/src/*
  ${VELTO_FRONTEND_SRC}/iconfont/*
  ${VELTO_FRONTEND_SRC}/scripts/*
  ${VELTO_FRONTEND_SRC}/public/*)
# The generated icon font is an output of the build, not an input.
list(FILTER frontend_inputs EXCLUDE REGEX ".*/src/assets/iconfont/.*")

set(frontend_outputs "")
foreach(f IN LISTS VELTO_FRONTEND_FILES)
  list(APPEND frontend_outputs ${VELTO_FRONTEND_OUT}/${f})
endforeach()

add_custom_command(
  OUTPUT ${frontend_outputs}
  COMMAND ${CMAKE_COMMAND} -E env VELTO_FRONTEND_OUT=${VELTO_FRONTEND_OUT}
          VELTO_SLICE_VERSION_TEXT=${VELTO_SLICE_VERSION_TEXT}
          ${NPM_EXECUTABLE} run --silent build
  COMMAND ${NODE_EXECUTABLE} ${VELTO_FRONTEND_SRC}/scripts/check-dist.mjs
          ${VELTO_FRONTEND_OUT} ${VELTO_FRONTEND_FILES}
  WORKING_DIRECTORY ${VELTO_FRONTEND_SRC}
  DEPENDS ${npm_stamp} ${frontend_inputs}
          ${VELTO_FRONTEND_SRC}/index.html ${VELTO_FRONTEND_SRC}/vite.config.js
          ${VELTO_GENERATED_DIR}/version.txt
  COMMENT "Building the front end (icon font, Vite)"
  VERBATIM)

velto_embed(velto_core frontend ${VELTO_FRONTEND_OUT} ${VELTO_FRONTEND_FILES})
