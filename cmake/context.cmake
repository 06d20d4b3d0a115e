# The application's fixed configuration made at build time: the identity, the
# default icon and the bundle icons drawn by drawlyne-icongen, and the .desktop
# file. (The update channel is the updater's own build option.)
#
# Included from app_deps.cmake.

# The reverse-domain identity: bus name, .desktop file, data folder, autostart entry.
set(DRAWLYNE_BUNDLE_ID "app.drawlyne.Drawlyne")
target_compile_definitions(drawlyne_lib PUBLIC DRAWLYNE_BUNDLE_ID="${DRAWLYNE_BUNDLE_ID}")
# The login item lives in the native bridge module.
target_link_libraries(drawlyne_lib PUBLIC drawlyne_bridge)

add_executable(drawlyne-icongen ${CMAKE_SOURCE_DIR}/tools/icongen.cpp)
set(DRAWLYNE_ICON_OUT ${CMAKE_BINARY_DIR}/generated/default_icon.cpp)
set(DRAWLYNE_ICONS_DIR ${CMAKE_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${DRAWLYNE_ICON_OUT} ${DRAWLYNE_ICONS_DIR}/32x32.png ${DRAWLYNE_ICONS_DIR}/128x128.png
         ${DRAWLYNE_ICONS_DIR}/128x128@2x.png
  COMMAND drawlyne-icongen ${DRAWLYNE_ICON_OUT} ${DRAWLYNE_ICONS_DIR}
  DEPENDS drawlyne-icongen
  COMMENT "Drawing the application icon"
  VERBATIM)
target_sources(drawlyne_lib PRIVATE ${DRAWLYNE_ICON_OUT})

include(${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake)

include(GNUInstallDirs)
install(FILES ${DRAWLYNE_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${DRAWLYNE_ICONS_DIR}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${DRAWLYNE_BUNDLE_ID}.png)
endforeach()
