# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<identifier> -P page_script_embed.cmake
# Writes the file's bytes as a constant array, so no text escaping is involved.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <cstddef>\n\n"
  "inline constexpr unsigned char ${NAME}[] = {\n    ${bytes}0x00};\n"
  "inline constexpr std::size_t ${NAME}_size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
