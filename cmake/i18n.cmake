# The string tables are compiled into the application library.
#
# Included from app_deps.cmake, this file wires a build step that turns every
# table of app/src/i18n/ into one generated C++ source in the build tree, so the
# executable never reads a table from disk. Run as a script (cmake -P), it is
# that step: it writes each table's bytes, unchanged, as a string literal.
#
# Tables are embedded in the fixed order en, ar, es, fr; a language whose file
# is absent is simply not embedded, and lookups in it fall back to English.

if(CMAKE_SCRIPT_MODE_FILE)
  # -- the generator: DIR, CODES (comma-separated) and OUT are given ----------
  string(REPLACE "," ";" codes "${CODES}")
  # 32 bytes per source line keeps the generated file readable in an editor.
  string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line_pattern)
  set(body "")
  set(entries "")
  foreach(code IN LISTS codes)
    file(READ "${DIR}/${code}.json" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" escaped "${escaped}")
    string(APPEND body "constexpr char k_${code}[] =\n    \"${escaped}\";\n\n")
    string(APPEND entries "    {\"${code}\", {k_${code}, sizeof k_${code} - 1}},\n")
  endforeach()
  set(text "// Generated at build time from app/src/i18n/*.json; do not edit.\n")
  string(APPEND text "#include \"app/src/i18n.h\"\n\nnamespace drawlyne::i18n::tables {\n\n")
  if(entries STREQUAL "")
    string(APPEND text "std::span<const Source> embedded() { return {}; }\n")
  else()
    string(APPEND text "namespace {\n\n${body}constexpr Source k_sources[] = {\n${entries}};\n\n}  // namespace\n\n")
    string(APPEND text "std::span<const Source> embedded() { return k_sources; }\n")
  endif()
  string(APPEND text "\n}  // namespace drawlyne::i18n::tables\n")
  file(WRITE "${OUT}" "${text}")
  return()
endif()

# -- the build step ------------------------------------------------------------
set(DRAWLYNE_I18N_DIR ${CMAKE_SOURCE_DIR}/app/src/i18n)
# Re-globbed at every build, so a table that arrives later is picked up.
file(GLOB DRAWLYNE_I18N_FILES CONFIGURE_DEPENDS ${DRAWLYNE_I18N_DIR}/*.json)
set(DRAWLYNE_I18N_CODES "")
set(DRAWLYNE_I18N_INPUTS "")
foreach(code en ar es fr)
  if(EXISTS ${DRAWLYNE_I18N_DIR}/${code}.json)
    list(APPEND DRAWLYNE_I18N_CODES ${code})
    list(APPEND DRAWLYNE_I18N_INPUTS ${DRAWLYNE_I18N_DIR}/${code}.json)
  endif()
endforeach()
foreach(f IN LISTS DRAWLYNE_I18N_FILES)
  if(NOT f IN_LIST DRAWLYNE_I18N_INPUTS)
    message(WARNING "${f} is not one of the interface languages and is not embedded")
  endif()
endforeach()
string(REPLACE ";" "," codes_arg "${DRAWLYNE_I18N_CODES}")

set(DRAWLYNE_I18N_OUT ${CMAKE_BINARY_DIR}/generated/i18n_tables.cpp)
add_custom_command(
  OUTPUT ${DRAWLYNE_I18N_OUT}
  COMMAND ${CMAKE_COMMAND} -DDIR=${DRAWLYNE_I18N_DIR} -DCODES=${codes_arg} -DOUT=${DRAWLYNE_I18N_OUT}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${DRAWLYNE_I18N_INPUTS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the string tables (${DRAWLYNE_I18N_CODES})"
  VERBATIM)
target_sources(drawlyne_lib PRIVATE ${DRAWLYNE_I18N_OUT})
