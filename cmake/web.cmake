# The web client: bundled with esbuild from web/ and embedded into kesta_core
# as the asset table, regenerated whenever a file under web/ changes.
find_program(NODE_EXECUTABLE node REQUIRED)
file(GLOB_RECURSE KESTA_WEB_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
set(KESTA_WEB_OUT ${CMAKE_BINARY_DIR}/web)
set(KESTA_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
add_custom_command(
  OUTPUT ${KESTA_ASSETS_CPP}
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/build-web.mjs ${KESTA_WEB_OUT} ${KESTA_ASSETS_CPP}
  DEPENDS ${KESTA_WEB_SOURCES} ${PROJECT_SOURCE_DIR}/scripts/build-web.mjs
          ${PROJECT_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Bundling the web client and embedding it"
  VERBATIM)
# Compiled once for every core that embeds it.
add_library(kesta_assets OBJECT ${KESTA_ASSETS_CPP})
target_include_directories(kesta_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_sources(kesta_core PRIVATE $<TARGET_OBJECTS:kesta_assets>)

# The web client's pure modules (money and date entry, api(), history
# descriptions, screen models) under node's test runner: every
# tests/web/*.test.mjs except the browser tests.
file(GLOB KESTA_WEB_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/web/*.test.mjs)
list(FILTER KESTA_WEB_UNIT_TESTS EXCLUDE REGEX "\\.browser\\.test\\.mjs$")
add_test(NAME web_units
         COMMAND ${NODE_EXECUTABLE} --test ${KESTA_WEB_UNIT_TESTS}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
