# Tests of the desktop shell (tests/shell/): they open real windows, so each
# runs on a virtual display of its own with a private session bus
# (tests/shell/with-display.sh), and they link the shell itself.

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

function(drawlyne_shell_test target)
  target_link_libraries(${target} PRIVATE PkgConfig::X11)
  target_compile_definitions(${target} PRIVATE
    DRAWLYNE_BINARY="$<TARGET_FILE:drawlyne>"
    DRAWLYNE_BUILD_DIR="${CMAKE_BINARY_DIR}"
    DRAWLYNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${target} drawlyne)
  if(target STREQUAL shell_a11y_test)
    # What a screen reader gets: the accessibility bus up, read over AT-SPI.
    pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
    target_link_libraries(${target} PRIVATE PkgConfig::ATSPI)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/shell/with-display.sh --a11y)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 900)
  else()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/shell/with-display.sh)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
