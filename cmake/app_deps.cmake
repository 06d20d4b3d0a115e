# Libraries the application library needs beyond the rule library.
# Each module that brings a system library adds it here.

include(${CMAKE_CURRENT_LIST_DIR}/i18n.cmake)

# Folder grants open their folders through our bookmark layer.
target_link_libraries(drawlyne_lib PUBLIC kelvantor_macos_bookmarks)
