# Embeds text files (page scripts kept as .js sources) in a generated header,
# one constant std::string_view per file. Every byte is written as a \x escape,
# so no content can end the literal early and no escaping rules are involved.
#
# Included by the project, it defines
#   velloran_embed_text(TARGET <target> HEADER <file name> [NAMESPACE <ns>]
#                       ENTRIES <name> <file> [<name> <file>...])
# which generates <binary dir>/generated/<file name>, adds it to the target's
# sources and that folder to its private include path.
# Run as `cmake -DOUT=<header> [-DNS=<ns>] -P embed_text.cmake -- <name> <file>...`
# it writes the header.

if(CMAKE_SCRIPT_MODE_FILE)
  set(entries)
  set(after_marker FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(after_marker)
      list(APPEND entries "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(after_marker TRUE)
    endif()
  endforeach()
  list(LENGTH entries count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "embed_text: expected <name> <file> pairs after --")
  endif()

  set(body "// Generated; do not edit.\n#pragma once\n#include <string_view>\n")
  if(NS)
    string(APPEND body "namespace ${NS} {\n")
  endif()
  math(EXPR last_pair "${count} - 1")
  foreach(i RANGE 0 ${last_pair} 2)
    math(EXPR j "${i} + 1")
    list(GET entries ${i} name)
    list(GET entries ${j} file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # 32 bytes a line keeps the header readable in a diff or an editor.
    string(REPEAT "[0-9a-f]" 64 line_pattern)
    string(REGEX REPLACE "(${line_pattern})" "\\1\n" lines "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
    string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
    get_filename_component(file_name "${file}" NAME)
    string(APPEND body "// ${file_name}\n"
      "inline constexpr std::string_view ${name}{\n    \"${escaped}\",\n    ${size}};\n")
  endforeach()
  if(NS)
    string(APPEND body "}  // namespace ${NS}\n")
  endif()
  file(WRITE "${OUT}.tmp" "${body}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(VELLORAN_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(velloran_embed_text)
  cmake_parse_arguments(E "" "TARGET;HEADER;NAMESPACE" "ENTRIES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(out ${dir}/${E_HEADER})
  set(args)
  set(files)
  set(is_name TRUE)
  foreach(item ${E_ENTRIES})
    if(is_name)
      list(APPEND args ${item})
      set(is_name FALSE)
    else()
      get_filename_component(path ${item} ABSOLUTE)
      list(APPEND args ${path})
      list(APPEND files ${path})
      set(is_name TRUE)
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${E_NAMESPACE}
      -P ${VELLORAN_EMBED_TEXT_SCRIPT} -- ${args}
    DEPENDS ${files} ${VELLORAN_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${E_HEADER}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
  target_include_directories(${E_TARGET} PRIVATE ${dir})
endfunction()
