# Page tests: every tests/web/*.test.mjs runs under node's test runner as one
# ctest test. They import the shipped modules of web/ directly, and the
# browser tests drive Debian's chromium through playwright-core (installed into
# tests/web/node_modules by scripts/install-deps.sh).

find_program(DRAWLYNE_NODE node)
if(NOT DRAWLYNE_NODE)
  message(WARNING "node not found: the page tests are not registered")
  return()
endif()

file(GLOB DRAWLYNE_WEB_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/web/*.test.mjs)
foreach(src ${DRAWLYNE_WEB_TESTS})
  get_filename_component(stem ${src} NAME_WE)
  add_test(NAME web_${stem} COMMAND ${DRAWLYNE_NODE} --test --test-reporter=spec ${src}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/web)
  set_tests_properties(web_${stem} PROPERTIES
    ENVIRONMENT "DRAWLYNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};DRAWLYNE_BUILD_DIR=${CMAKE_BINARY_DIR};DRAWLYNE_CHROMIUM=/usr/bin/chromium"
    TIMEOUT 600)
endforeach()
