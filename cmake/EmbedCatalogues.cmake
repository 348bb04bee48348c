# Script (cmake -P): writes a C++ source that holds translation catalogues as constant byte arrays
# and defines embeddedCatalogues() over them, in the order given.
#   -DOUTPUT=<file.cpp> -DHEADER=<header name to include> -DCATALOGUES=<name>=<file.qm>|...
if(NOT OUTPUT OR NOT HEADER OR NOT CATALOGUES)
  message(FATAL_ERROR "EmbedCatalogues: OUTPUT, HEADER and CATALOGUES are required")
endif()
string(REPLACE "|" ";" catalogues "${CATALOGUES}")

set(arrays "")
set(rows "")
set(index 0)
foreach(entry IN LISTS catalogues)
  if(NOT entry MATCHES "^([A-Za-z0-9_.-]+)=(.+)$")
    message(FATAL_ERROR "EmbedCatalogues: bad entry ${entry}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  file(SIZE "${file}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "EmbedCatalogues: ${file} is empty")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}: ${size} bytes\nconst unsigned char catalogue${index}[] = {\n    ${bytes}\n};\n\n")
  string(APPEND rows "    {\"${name}\", catalogue${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the translation catalogues at build time; do not edit.
#include \"${HEADER}\"

namespace {

${arrays}const EmbeddedCatalogue catalogues[] = {
${rows}};

} // namespace

std::span<const EmbeddedCatalogue> embeddedCatalogues()
{
    return catalogues;
}
")
# Written only when the text changes, so that an unchanged catalogue does not relink its users.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
