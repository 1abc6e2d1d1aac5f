#include <algorithm>
#include <string>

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

// Compared field by field: the origin of a page of a scheme the URL standard
// does not know (the asset scheme's) is opaque, yet its host names it.
bool on_origin(const Url& url, const UrlOrigin& origin) {
  return !origin.opaque && url.has_host() && url.scheme() == origin.scheme &&
         url.host() == origin.host && url.port() == origin.port;
}

// The same page on its scheme's default port.
std::optional<Url> on_default_port(const Url& url) {
  std::string text = std::string(url.scheme()) + "://" + std::string(url.host());
  text += url.pathname();
  if (const auto query = url.query()) text += "?" + std::string(*query);
  if (const auto fragment = url.fragment()) text += "#" + std::string(*fragment);
  auto parsed = parse_url(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The origin a document at `url` has unless something made it opaque: the
// URL's own, and for a scheme of the application's with a host (which the
// engine gives a tuple origin) its scheme, host and port. None when the
// address alone makes it opaque.
std::optional<std::string> address_origin(const Url& url) {
  if (url.is_special() || url.scheme() == "blob") {
    const UrlOrigin origin = url.origin();
    if (origin.opaque) return std::nullopt;
    return origin.serialize();
  }
  if (!url.has_host() || url.host().empty()) return std::nullopt;
  std::string out = std::string(url.scheme()) + "://" + std::string(url.host());
  if (const auto port = url.port()) out += ":" + std::to_string(*port);
  return out;
}

}  // namespace

std::optional<Caller> identify_caller(std::string_view document_url,
                                      std::string_view document_origin, std::string_view view_uri,
                                      std::string window_label, std::string webview_label) {
  auto document = parse_url(document_url);
  auto view = parse_url(view_uri);
  if (!document || !view || !same_page_origin(*document, *view)) return std::nullopt;
  // A document served in a sandbox sits at its address with an opaque
  // origin: it is not that address's page, and neither is one whose origin
  // is another's.
  const auto expected = address_origin(*document);
  if (!expected || document_origin != *expected) return std::nullopt;
  Caller caller;
  caller.window_label = std::move(window_label);
  caller.webview_label = std::move(webview_label);
  caller.origin = document->scheme() == content_scheme && document->host() == content_host
                      ? CallOrigin::Local
                      : CallOrigin::Remote;
  caller.url = document->href();
  return caller;
}

bool admits_shell_command(const AccessCheck& table, std::string_view command_key,
                          const Caller& caller, std::span<const UrlOrigin> served) {
  if (caller.origin == CallOrigin::Local) return table.admits_key(command_key, caller);
  const auto url = parse_url(caller.url);
  if (!url || std::none_of(served.begin(), served.end(),
                           [&](const UrlOrigin& o) { return on_origin(*url, o); })) {
    return false;
  }
  if (!url->port()) return table.admits_key(command_key, caller);
  const auto plain = on_default_port(*url);
  if (!plain) return false;
  Caller as_table_sees = caller;
  as_table_sees.url = plain->href();
  return table.admits_key(command_key, as_table_sees);
}

}  // namespace shell
