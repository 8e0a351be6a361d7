# The desktop window and browser mode: GTK 3 and WebKitGTK 4.1, with libsoup 3
# for the header type WebKit's custom scheme answers take in the window.
# Browser mode's server is our own (src/main/http_server_gtk.cpp) on GLib.
pkg_check_modules(KESTA_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-unix-2.0)
target_link_libraries(kesta PRIVATE PkgConfig::KESTA_GTK)

# A screen capture tool for the desktop smoke test (and for looking at the window).
add_executable(kesta_screenshot ${PROJECT_SOURCE_DIR}/tests/desktop/screenshot.cpp)
target_link_libraries(kesta_screenshot PRIVATE PkgConfig::KESTA_GTK)

# Browser mode over real HTTP on 127.0.0.1, against the real program.
find_program(KESTA_NODE node REQUIRED)
add_test(NAME serve_http
         COMMAND ${KESTA_NODE} --test ${PROJECT_SOURCE_DIR}/tests/serve/serve.test.mjs
                 ${PROJECT_SOURCE_DIR}/tests/serve/token.test.mjs
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(serve_http PROPERTIES ENVIRONMENT "KESTA_BIN=$<TARGET_FILE:kesta>" TIMEOUT 120)
# Browser mode's own HTTP server on the wire: limits, stalls, framing, pipelining.
add_test(NAME serve_wire
         COMMAND ${KESTA_NODE} --test ${PROJECT_SOURCE_DIR}/tests/serve/wire.test.mjs
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(serve_wire PROPERTIES ENVIRONMENT "KESTA_BIN=$<TARGET_FILE:kesta>" TIMEOUT 120)
# Crash safety: browser mode killed at random moments while two clients write;
# every answered write must be in the file and the file sound (sqlite3 checks it).
add_test(NAME serve_crash
         COMMAND ${KESTA_NODE} --test ${PROJECT_SOURCE_DIR}/tests/serve/crash.test.mjs
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(serve_crash PROPERTIES ENVIRONMENT "KESTA_BIN=$<TARGET_FILE:kesta>" TIMEOUT 300)
# Creating and switching companies in browser mode, over real HTTP.
add_test(NAME serve_switch
         COMMAND ${KESTA_NODE} --test ${PROJECT_SOURCE_DIR}/tests/serve/switch.test.mjs
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(serve_switch PROPERTIES ENVIRONMENT "KESTA_BIN=$<TARGET_FILE:kesta>" TIMEOUT 120)
# The page's side of browser mode's open dialog, in Chromium (scripts/deps.sh installs it).
find_program(KESTA_CHROMIUM chromium)
if(KESTA_CHROMIUM)
  add_test(NAME serve_browser_dialogs
           COMMAND ${KESTA_NODE} --test ${PROJECT_SOURCE_DIR}/tests/serve/dialogs.browser.test.mjs
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(serve_browser_dialogs PROPERTIES
                       ENVIRONMENT "KESTA_BIN=$<TARGET_FILE:kesta>;KESTA_CHROMIUM=${KESTA_CHROMIUM}" TIMEOUT 120
                       RESOURCE_LOCK browser)
endif()

# The web client driven as a user drives it: Debian's chromium (through
# playwright-core) against browser mode, one test per screen file
# (tests/web/<name>.browser.test.mjs → web_browser_<name>); screenshots go
# to test-output/web. One browser (or the desktop window) at a time, each
# taking most of the machine; unit tests share the rest of it meanwhile. They
# are started first (a high cost), so that their one long chain overlaps the
# unit tests instead of following them.
file(GLOB KESTA_WEB_BROWSER_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/web/*.browser.test.mjs)
foreach(test_file ${KESTA_WEB_BROWSER_TESTS})
  get_filename_component(test_name ${test_file} NAME)
  string(REPLACE ".browser.test.mjs" "" test_name ${test_name})
  add_test(NAME web_browser_${test_name}
           COMMAND ${KESTA_NODE} --test ${test_file}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(web_browser_${test_name} PROPERTIES
                       ENVIRONMENT "KESTA_BIN=$<TARGET_FILE:kesta>;KESTA_TEST_OUTPUT=${PROJECT_SOURCE_DIR}/test-output/web"
                       TIMEOUT 300 RESOURCE_LOCK browser COST 1000)
endforeach()

# The desktop smoke test: the real window under Xvfb (xvfb-run from scripts/deps.sh).
find_program(KESTA_XVFB_RUN xvfb-run)
if(KESTA_XVFB_RUN)
  add_test(NAME desktop_smoke
           COMMAND ${KESTA_XVFB_RUN} -a -s "-screen 0 1600x1000x24"
                   ${PROJECT_SOURCE_DIR}/tests/desktop/smoke.sh $<TARGET_FILE:kesta>
                   $<TARGET_FILE:kesta_screenshot> ${CMAKE_BINARY_DIR}/test-output/desktop)
  set_tests_properties(desktop_smoke PROPERTIES TIMEOUT 300 RESOURCE_LOCK browser COST 1000)
endif()

# make install: the program, a desktop entry, the icon in the icon theme and
# the MIME type of company files, where desktops look for them.
include(GNUInstallDirs)
install(TARGETS kesta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/kesta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/kesta-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME kesta.xml)
install(FILES ${PROJECT_SOURCE_DIR}/data/kesta.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kesta.png)
endforeach()

add_test(NAME install_layout
         COMMAND ${PROJECT_SOURCE_DIR}/tests/desktop/install.sh ${CMAKE_BINARY_DIR})
