# Libraries the application library needs beyond the rule library.
# Each module that brings a system library adds it here.

include(${CMAKE_CURRENT_LIST_DIR}/i18n.cmake)
