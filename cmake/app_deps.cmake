# Libraries the application library needs beyond the rule library.
# Each module that brings a system library adds it here.

include(${CMAKE_CURRENT_LIST_DIR}/i18n.cmake)

find_package(PkgConfig REQUIRED)

# PDF text: the helper program holds the parser; the library runs it.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/app/pdfhelper ${CMAKE_CURRENT_BINARY_DIR}/app/pdfhelper)
add_dependencies(drawlyne_lib drawlyne-pdftext)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/app/src/pdftext.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             DRAWLYNE_PDFTEXT_HELPER_PATH="$<TARGET_FILE:drawlyne-pdftext>")

# Folder grants open their folders through our bookmark layer.
target_link_libraries(drawlyne_lib PUBLIC kelvantor_macos_bookmarks)

# The pages, packed and compressed at build time.
include(${CMAKE_CURRENT_LIST_DIR}/assets.cmake)

# Identity, icons, update options and the .desktop file.
include(${CMAKE_CURRENT_LIST_DIR}/context.cmake)

# Update checks and installs: HTTPS through libcurl, signatures through
# libsodium. The release channel is fixed when the program is built; with
# either value empty the build has none.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(drawlyne_lib PUBLIC PkgConfig::LIBCURL PkgConfig::LIBSODIUM)
set(DRAWLYNE_UPDATE_ENDPOINT "" CACHE STRING
    "HTTPS address template of the release manifest, with {{target}} and {{arch}}")
set(DRAWLYNE_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the two-line public-key text that releases are verified against")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/app/src/updater.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             DRAWLYNE_UPDATE_ENDPOINT="${DRAWLYNE_UPDATE_ENDPOINT}" DRAWLYNE_UPDATE_PUBKEY="${DRAWLYNE_UPDATE_PUBKEY}")

# Showing a file in the file manager: GIO's D-Bus client and default handlers
# (GIO needs no display).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(drawlyne_lib PUBLIC PkgConfig::GIO)
