# The desktop's words for the program, taken from the string tables.
#
# Included from context.cmake, this file wires a build step that writes the
# .desktop file from main/drawlyne.desktop.in and a header with the same texts
# for the autostart entry (bridge/autostart.cpp), so the menus, the startup list
# and the window speak the same words in every language. Run as a script
# (cmake -P), it is that step.
#
# Each key of DRAWLYNE_DESKTOP_KEYS becomes a desktop-entry key: its English
# text untranslated, then one "[code]" line for each other table that has it.

set(DRAWLYNE_DESKTOP_KEYS "GenericName=desktop.generic_name" "Comment=desktop.comment")

if(CMAKE_SCRIPT_MODE_FILE)
  # -- the generator: DIR, CODES (comma-separated), TEMPLATE, BUNDLE_ID, DESKTOP and HEADER are given
  string(REPLACE "," ";" codes "${CODES}")
  foreach(code IN LISTS codes)
    file(READ "${DIR}/${code}.json" json_${code})
  endforeach()

  set(header "// Generated at build time from app/src/i18n/*.json; do not edit.\n#pragma once\n\n")
  string(APPEND header "#include <string_view>\n\nnamespace drawlyne::desktop_entry {\n\n")
  string(APPEND header "/// One text of a desktop-entry key; an empty locale is the untranslated line.\n")
  string(APPEND header "struct Localized {\n  std::string_view locale;\n  std::string_view text;\n};\n")
  foreach(pair IN LISTS DRAWLYNE_DESKTOP_KEYS)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 entry_key)
    list(GET pair 1 table_key)
    set(lines "")
    set(rows "")
    foreach(code IN LISTS codes)
      string(JSON text ERROR_VARIABLE missing GET "${json_${code}}" "${table_key}")
      if(missing)
        if(code STREQUAL "en")
          message(FATAL_ERROR "app/src/i18n/en.json has no \"${table_key}\" for the .desktop file")
        endif()
        continue()
      endif()
      # Desktop-entry values escape these; the tables' texts for the desktop never need them.
      string(FIND "${text}" "\\" backslash)
      string(REGEX MATCH "[\n\r\t]" control "${text}")
      if(NOT backslash EQUAL -1 OR NOT control STREQUAL "")
        message(FATAL_ERROR "\"${table_key}\" of ${code}.json holds a backslash or a control character")
      endif()
      if(code STREQUAL "en")
        set(locale "")
        string(APPEND lines "${entry_key}=${text}\n")
      else()
        set(locale "${code}")
        string(APPEND lines "${entry_key}[${code}]=${text}\n")
      endif()
      string(HEX "${text}" hex)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
      string(APPEND rows "    {\"${locale}\", \"${escaped}\"},\n")
    endforeach()
    string(STRIP "${lines}" DESKTOP_${entry_key})
    string(APPEND header "\ninline constexpr Localized k${entry_key}[] = {\n${rows}};\n")
  endforeach()
  string(APPEND header "\n}  // namespace drawlyne::desktop_entry\n")

  set(DRAWLYNE_BUNDLE_ID "${BUNDLE_ID}")
  configure_file("${TEMPLATE}" "${DESKTOP}" @ONLY)
  # Written only when it changes, so the bridge is not rebuilt for nothing.
  file(CONFIGURE OUTPUT "${HEADER}" CONTENT "${header}" @ONLY)
  return()
endif()

# -- the build step ------------------------------------------------------------
set(DRAWLYNE_DESKTOP_FILE ${CMAKE_BINARY_DIR}/${DRAWLYNE_BUNDLE_ID}.desktop)
set(DRAWLYNE_DESKTOP_HEADER ${CMAKE_BINARY_DIR}/generated/desktop_entry_texts.h)
add_custom_command(
  OUTPUT ${DRAWLYNE_DESKTOP_FILE} ${DRAWLYNE_DESKTOP_HEADER}
  COMMAND ${CMAKE_COMMAND} -DDIR=${DRAWLYNE_I18N_DIR} -DCODES=${codes_arg}
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/main/drawlyne.desktop.in -DBUNDLE_ID=${DRAWLYNE_BUNDLE_ID}
          -DDESKTOP=${DRAWLYNE_DESKTOP_FILE} -DHEADER=${DRAWLYNE_DESKTOP_HEADER} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${DRAWLYNE_I18N_INPUTS} ${CMAKE_SOURCE_DIR}/main/drawlyne.desktop.in ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Writing the .desktop file and the autostart entry's texts from the string tables"
  VERBATIM)
# The bridge (its own directory) waits for the header through this target.
add_custom_target(drawlyne_desktop_entry ALL DEPENDS ${DRAWLYNE_DESKTOP_FILE} ${DRAWLYNE_DESKTOP_HEADER})
