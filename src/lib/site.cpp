#include "lib/site.hpp"

#include <cstdlib>

#ifndef VELLORAN_SITE_HOST
#error "VELLORAN_SITE_HOST must name the configured site's host"
#endif

namespace velloran {

const std::string& configured_site_host() {
  static const std::string host = [] {
    std::string h = VELLORAN_SITE_HOST;
#ifdef VELLORAN_TEST_BUILD
    // Test builds only: the local test site's host and port, known at run time.
    if (const char* test_host = std::getenv("VELLORAN_TEST_SITE_HOST")) h = test_host;
#endif
    return h;
  }();
  return host;
}

}  // namespace velloran
