# The bridge's page scripts are kept as .js sources and embedded at build time
# into a generated header; and the event-name check reads Unicode properties.
velloran_embed_text(TARGET shell HEADER bridge_scripts.hpp NAMESPACE shell::gtk
  ENTRIES bridge_world_script ${CMAKE_CURRENT_LIST_DIR}/bridge_world.js
          bridge_page_script ${CMAKE_CURRENT_LIST_DIR}/bridge_page.js)
target_link_libraries(shell PRIVATE PkgConfig::ICU_UC)
