# The pages are compiled into the application library.
#
# Included from app_deps.cmake. One build step (drawlyne-assetgen) reads every
# file of the staged pages (web/ with the string tables written into the shared
# module, cmake/web_pages.cmake), gives the scripts and styles content-hashed
# names, rewrites the pages to name them, compresses each file with brotli and
# writes one generated C++ source; so the pages and the table always come from
# the same build. The packed files are also written to <build>/web/ for a
# person to look at.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_library(drawlyne_assetpack STATIC ${CMAKE_SOURCE_DIR}/tools/assetpack.cpp)
target_include_directories(drawlyne_assetpack PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(drawlyne-assetgen ${CMAKE_SOURCE_DIR}/tools/assetgen.cpp)
target_link_libraries(drawlyne-assetgen PRIVATE drawlyne_assetpack PkgConfig::BROTLI)

set(DRAWLYNE_ASSETS_OUT ${CMAKE_BINARY_DIR}/generated/assets_table.cpp)
add_custom_command(
  OUTPUT ${DRAWLYNE_ASSETS_OUT}
  COMMAND drawlyne-assetgen ${DRAWLYNE_WEB_DIR} ${DRAWLYNE_ASSETS_OUT} ${CMAKE_BINARY_DIR}/web
  DEPENDS drawlyne-assetgen ${DRAWLYNE_WEB_STAGED_FILES}
  COMMENT "Packing the pages of web/"
  VERBATIM)
target_sources(drawlyne_lib PRIVATE ${DRAWLYNE_ASSETS_OUT})
target_link_libraries(drawlyne_lib PRIVATE PkgConfig::BROTLI)
