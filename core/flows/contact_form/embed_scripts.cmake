# cmake -DOUT=<header> -DFILES=<a.js;b.js> -P embed_scripts.cmake
# Writes one `inline constexpr std::string_view <stem>` per file in namespace contact_form::js,
# the file's text without its final line break.
set(_text "// Generated from core/flows/contact_form/scripts/*.js; edit those files.\n#pragma once\n#include <string_view>\n\nnamespace contact_form::js {\n")
foreach(f IN LISTS FILES)
  get_filename_component(_stem ${f} NAME_WE)
  file(READ ${f} _js)
  string(REGEX REPLACE "\n$" "" _js "${_js}")
  string(FIND "${_js}" ")cvjs\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${f} holds the raw-string delimiter )cvjs\"")
  endif()
  string(APPEND _text "inline constexpr std::string_view ${_stem} = R\"cvjs(${_js})cvjs\";\n")
endforeach()
string(APPEND _text "}  // namespace contact_form::js\n")
file(WRITE ${OUT}.tmp "${_text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
