# The page-bridge harness: a real WebKit web view wired to the bridge. Built
# whenever the tests or the benchmarks are, since both use it.
pkg_check_modules(HARNESS_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_library(bridge_web_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/web_harness.cpp)
target_include_directories(bridge_web_harness PUBLIC
  ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/shell/src/gtk
  ${PROJECT_BINARY_DIR}/shell/generated)
# The tests' shared support headers (header-only here).
target_include_directories(bridge_web_harness PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(bridge_web_harness PUBLIC velloran_app shell PkgConfig::HARNESS_GTK
  PRIVATE velloran_warnings)
