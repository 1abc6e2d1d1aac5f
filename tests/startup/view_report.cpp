// Test builds only: when VELLORAN_TEST_VIEW_REPORT names a file, each window's
// web view writes there the hardware-acceleration policy it was given
// ("always", "never" or "on-demand"). The product never links this file.

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>

#include "policy_word.hpp"
#include "window/window_impl.hpp"

namespace {

void report_view(WebKitWebView* view) {
  const char* path = std::getenv("VELLORAN_TEST_VIEW_REPORT");
  if (!path) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  std::ofstream(path) << policy_word(webkit_settings_get_hardware_acceleration_policy(settings));
}

const bool k_installed = (shell::set_web_view_hook(report_view), true);

}  // namespace
