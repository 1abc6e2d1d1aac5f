# The bridge's page scripts are kept as .js sources and embedded at build time
# into a generated header; and the event-name check reads Unicode properties.
set(BRIDGE_SCRIPT_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/bridge_scripts.hpp)
add_custom_command(
  OUTPUT ${BRIDGE_SCRIPT_HEADER}
  COMMAND ${CMAKE_COMMAND}
    -DOUT=${BRIDGE_SCRIPT_HEADER}
    -DWORLD_JS=${CMAKE_CURRENT_LIST_DIR}/bridge_world.js
    -DPAGE_JS=${CMAKE_CURRENT_LIST_DIR}/bridge_page.js
    -P ${CMAKE_CURRENT_LIST_DIR}/bridge_embed.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bridge_world.js ${CMAKE_CURRENT_LIST_DIR}/bridge_page.js
    ${CMAKE_CURRENT_LIST_DIR}/bridge_embed.cmake
  COMMENT "Embedding the bridge's page scripts"
  VERBATIM)
target_sources(shell PRIVATE ${BRIDGE_SCRIPT_HEADER})
target_include_directories(shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(shell PRIVATE PkgConfig::ICU_UC)
