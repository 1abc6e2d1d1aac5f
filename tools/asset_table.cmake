# Build-time generators of the application context: the embedded asset table
# (Brotli + perfect hash over frontend/) and the default window icon.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)

add_executable(asset_table_gen ${CMAKE_CURRENT_LIST_DIR}/asset_table_gen.cpp)
target_include_directories(asset_table_gen PRIVATE ${PROJECT_SOURCE_DIR}/context)
target_link_libraries(asset_table_gen PRIVATE PkgConfig::BROTLI velloran_warnings)

add_executable(window_icon_gen ${CMAKE_CURRENT_LIST_DIR}/window_icon_gen.cpp)
target_link_libraries(window_icon_gen PRIVATE velloran_warnings)

# velloran_embed_frontend(OUT_VAR DIR FILE...): generates the asset table
# source from DIR/FILE... and stores its path in OUT_VAR.
function(velloran_embed_frontend out_var dir)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets_data.cpp)
  set(inputs)
  foreach(f ${ARGN})
    list(APPEND inputs ${dir}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND asset_table_gen ${out} ${dir} ${ARGN}
    DEPENDS asset_table_gen ${inputs}
    COMMENT "Compressing and hashing the built-in page files"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# velloran_window_icon(OUT_VAR PNG_VAR): generates the icon pixel source and
# the same picture as a PNG file (for the desktop entry), and stores their
# paths in OUT_VAR and PNG_VAR.
function(velloran_window_icon out_var png_var)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon_pixels.cpp)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.png)
  add_custom_command(
    OUTPUT ${out} ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND window_icon_gen ${out} ${png}
    DEPENDS window_icon_gen
    COMMENT "Drawing the default window icon"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
  set(${png_var} ${png} PARENT_SCOPE)
endfunction()
