// Test builds only: the web context trusts the local test site's
// certificate for the site's host and for "localhost" (the tests' other
// origin). The product never links this file.

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "web/web_context.hpp"

namespace {

void trust_test_site(WebKitWebContext* ctx) {
  const char* cert_path = std::getenv("VELLORAN_TEST_SITE_CERT");
  const char* site = std::getenv("VELLORAN_TEST_SITE_HOST");
  if (!cert_path || !site) return;
  std::string host = site;
  host = host.substr(0, host.rfind(':'));
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_path, &error);
  if (!cert) {
    g_clear_error(&error);
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_allow_tls_certificate_for_host(ctx, cert, host.c_str());
  webkit_web_context_allow_tls_certificate_for_host(ctx, cert, "localhost");
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(cert);
}

const bool k_installed = (shell::set_web_context_hook(trust_test_site), true);

}  // namespace
