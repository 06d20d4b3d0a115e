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
