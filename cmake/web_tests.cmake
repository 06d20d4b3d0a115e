# Page tests: every tests/web/*.test.mjs runs under node's test runner as one
# ctest test. They import the shipped modules as the build staged them, and the
# browser tests drive Debian's chromium through playwright-core (installed into
# tests/web/node_modules by scripts/install-deps.sh test).

find_program(DRAWLYNE_NODE node)
if(NOT DRAWLYNE_NODE)
  message(WARNING "node not found: the page tests are not registered")
  return()
endif()

# The browser tests need the page host: the asset table and the dispatcher of
# the application library behind a small HTTP server (tests/web/host/host.cpp
# says how). Without the asset table's build step there are no pages to serve,
# and only the tests of the modules themselves run.
set(DRAWLYNE_WEB_BROWSER_TESTS main_page pill_page screenshots a11y_axe_page a11y_keyboard_page a11y_looks_page line_starts_page)
list(APPEND DRAWLYNE_WEB_BROWSER_TESTS recipes_page editor_page recipes_screenshots)
list(APPEND DRAWLYNE_WEB_BROWSER_TESTS logbook_page tabs_page tabs_screenshots linux_words place_page direction_page view_state_page)
if(TARGET drawlyne-assetgen)
  add_executable(drawlyne-web-host ${CMAKE_SOURCE_DIR}/tests/web/host/host.cpp ${CMAKE_SOURCE_DIR}/tests/web/host/http.cpp)
  target_include_directories(drawlyne-web-host PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(drawlyne-web-host PRIVATE drawlyne_lib)
  set(web_host_env ";DRAWLYNE_WEB_HOST=$<TARGET_FILE:drawlyne-web-host>")
else()
  message(STATUS "No asset table is built: the browser page tests (${DRAWLYNE_WEB_BROWSER_TESTS}) are not registered")
  set(web_host_env "")
endif()

file(GLOB DRAWLYNE_WEB_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/web/*.test.mjs)
foreach(src ${DRAWLYNE_WEB_TESTS})
  get_filename_component(stem ${src} NAME_WE)
  if(stem IN_LIST DRAWLYNE_WEB_BROWSER_TESTS AND NOT TARGET drawlyne-web-host)
    continue()
  endif()
  add_test(NAME web_${stem} COMMAND ${DRAWLYNE_NODE} --test --test-reporter=spec ${src}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/web)
  set_tests_properties(web_${stem} PROPERTIES
    ENVIRONMENT "DRAWLYNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};DRAWLYNE_BUILD_DIR=${CMAKE_BINARY_DIR};DRAWLYNE_CHROMIUM=/usr/bin/chromium${web_host_env}"
    TIMEOUT 600)
endforeach()
