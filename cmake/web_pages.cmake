# The pages' own copy of the string tables.
#
# Included from the top CMakeLists. This build step copies every file of web/
# into <build>/web-staged/ unchanged, except the shared module
# web/assets/theme.js, into which it writes the four tables of app/src/i18n/
# in place of its marker. Whatever packs the pages reads the staged folder
# (DRAWLYNE_WEB_DIR) and depends on its files (DRAWLYNE_WEB_STAGED_FILES), so the
# pages and the back end always carry the same texts. Run as a script
# (cmake -P), it is that step.

set(DRAWLYNE_TABLES_MARKER "/* @drawlyne-string-tables */ {}")

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  # -- the step: SRC (web/), OUT (the staged folder), I18N (the tables' folder),
  # CODES (comma-separated) and FILES (comma-separated paths below SRC) are given.
  string(REPLACE "," ";" codes "${CODES}")
  string(REPLACE "," ";" files "${FILES}")
  set(tables "{")
  set(sep "")
  foreach(code IN LISTS codes)
    file(READ "${I18N}/${code}.json" table)
    string(JSON type ERROR_VARIABLE error TYPE "${table}")
    if(error OR NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "${I18N}/${code}.json is not one JSON object: ${error}")
    endif()
    string(STRIP "${table}" table)
    string(APPEND tables "${sep}\n\"${code}\": ${table}")
    set(sep ",")
  endforeach()
  string(APPEND tables "\n}")

  # Every output is written anew, so its time says the step ran; a file that
  # left web/ leaves the staged folder too.
  file(GLOB_RECURSE staged RELATIVE "${OUT}" "${OUT}/*")
  foreach(rel IN LISTS staged)
    if(NOT rel IN_LIST files)
      file(REMOVE "${OUT}/${rel}")
    endif()
  endforeach()
  foreach(rel IN LISTS files)
    if(rel STREQUAL "assets/theme.js")
      file(READ "${SRC}/${rel}" text)
      string(FIND "${text}" "${DRAWLYNE_TABLES_MARKER}" first)
      string(FIND "${text}" "${DRAWLYNE_TABLES_MARKER}" last REVERSE)
      if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "${SRC}/${rel} must hold the marker ${DRAWLYNE_TABLES_MARKER} exactly once")
      endif()
      string(REPLACE "${DRAWLYNE_TABLES_MARKER}" "${tables}" text "${text}")
      file(WRITE "${OUT}/${rel}" "${text}")
    else()
      get_filename_component(dir "${OUT}/${rel}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(COPY_FILE "${SRC}/${rel}" "${OUT}/${rel}")
      file(TOUCH_NOCREATE "${OUT}/${rel}")
    endif()
  endforeach()
  return()
endif()

# -- the build step ------------------------------------------------------------
set(DRAWLYNE_WEB_DIR ${CMAKE_BINARY_DIR}/web-staged)
# Re-globbed at every build, so a page or script that arrives later is staged.
file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/web ${CMAKE_SOURCE_DIR}/web/*)
set(DRAWLYNE_WEB_STAGED_FILES "")
set(web_inputs "")
foreach(rel IN LISTS web_sources)
  list(APPEND DRAWLYNE_WEB_STAGED_FILES ${DRAWLYNE_WEB_DIR}/${rel})
  list(APPEND web_inputs ${CMAKE_SOURCE_DIR}/web/${rel})
endforeach()
set(web_codes "")
set(web_tables "")
foreach(code en ar es fr)
  if(EXISTS ${CMAKE_SOURCE_DIR}/app/src/i18n/${code}.json)
    list(APPEND web_codes ${code})
    list(APPEND web_tables ${CMAKE_SOURCE_DIR}/app/src/i18n/${code}.json)
  endif()
endforeach()
string(REPLACE ";" "," web_codes_arg "${web_codes}")
string(REPLACE ";" "," web_files_arg "${web_sources}")

add_custom_command(
  OUTPUT ${DRAWLYNE_WEB_STAGED_FILES}
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/web -DOUT=${DRAWLYNE_WEB_DIR}
          -DI18N=${CMAKE_SOURCE_DIR}/app/src/i18n -DCODES=${web_codes_arg} -DFILES=${web_files_arg}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${web_inputs} ${web_tables} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Staging the pages with the string tables (${web_codes})"
  VERBATIM)
add_custom_target(drawlyne_web_pages ALL DEPENDS ${DRAWLYNE_WEB_STAGED_FILES})
