// The application library as the product links it (without the test build's
// flag): prints the address its main window opens and the site origin whose
// pages may run native commands, one a line.
#include <cstdio>

#include "lib/dispatch.hpp"
#include "utils/window_settings.hpp"

int main() {
  auto settings = velloran::parse_window_settings(velloran::builtin_window_settings());
  if (!settings) return 1;
  std::printf("%s\n%s\n", settings->url.c_str(),
              velloran::configured_site_origin().serialize().c_str());
  return 0;
}
