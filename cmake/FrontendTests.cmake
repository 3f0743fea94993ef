# The front end's tests, run by ctest beside the C++ ones:
#   frontend.unit  Vitest (jsdom) over the page's logic modules
#   frontend.e2e   the whole program in Chromium: `velto-slice serve` with
#                  the real back end in a temporary working root, driven by
#                  playwright-core through Debian's chromium; the program is
#                  the test program velto-slice-test, whose test hold the
#                  walk's stop, delete and quit flows use
# Not optional: a machine set up by scripts/install-deps.sh has chromium.
find_program(CHROMIUM_EXECUTABLE NAMES chromium chromium-browser REQUIRED)

add_test(NAME frontend.unit
  COMMAND ${NODE_EXECUTABLE} node_modules/vitest/vitest.mjs run --reporter=dot
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(frontend.unit PROPERTIES TIMEOUT 600
  ENVIRONMENT "VELTO_SLICE_VERSION_TEXT=${VELTO_SLICE_VERSION_TEXT}")

add_test(NAME frontend.e2e
  COMMAND ${NODE_EXECUTABLE} tests/e2e/run.mjs
          --binary $<TARGET_FILE:velto-slice-test>
          --shots ${CMAKE_BINARY_DIR}/e2e-shots
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(frontend.e2e PROPERTIES TIMEOUT 600)
