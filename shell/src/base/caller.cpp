#include "shell/command.hpp"
#include "shell/url.hpp"

namespace shell {
namespace {

// Scheme, host and port: what the access rules look at. A blob: or data:
// document names its own scheme here, never its creator's.
bool same_page_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.has_host() == b.has_host() && a.host() == b.host() &&
         a.port() == b.port();
}

}  // namespace

std::optional<Caller> identify_caller(std::string_view document_url, std::string_view view_uri,
                                      std::string window_label, std::string webview_label) {
  auto document = parse_url(document_url);
  auto view = parse_url(view_uri);
  if (!document || !view || !same_page_origin(*document, *view)) return std::nullopt;
  Caller caller;
  caller.window_label = std::move(window_label);
  caller.webview_label = std::move(webview_label);
  caller.origin = document->scheme() == content_scheme && document->host() == content_host
                      ? CallOrigin::Local
                      : CallOrigin::Remote;
  caller.url = document->href();
  return caller;
}

}  // namespace shell
