#pragma once
// The HTTP client of download_file: one GET at a time per client, streamed,
// with the client's fixed settings (HTTP/1.1 only, one `accept` header, no
// decompression, no time limits, redirects followed by our own rules).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace velloran::http {

// The final response head, after redirects.
struct ResponseHead {
  long status = 0;
  std::string url;                              // the URL that answered, without credentials
  std::optional<std::uint64_t> content_length;  // only when the length is exact
};

// Receives one request's outcome. All calls come from task-runtime workers,
// one at a time and in order: on_head once, then on_chunk per chunk, then
// on_done exactly once (also after a failure in on_head or on_chunk, whose
// error it then carries unchanged).
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual shell::Result<void> on_head(const ResponseHead& head) = 0;
  virtual shell::Result<void> on_chunk(std::string_view bytes) = 0;
  virtual void on_done(shell::Result<void> outcome) = 0;
};

// Where requests go, as read from the environment when the client is made.
struct ProxyConfig {
  std::optional<std::string> http;   // proxy URL for http:// requests
  std::optional<std::string> https;  // proxy URL for https:// requests
  std::string no_proxy;              // hosts that go direct (curl's list syntax)
};

// Reads a variable; a null result means unset.
using EnvLookup = const char* (*)(const char* name);

// Proxy choice: HTTP_PROXY (else http_proxy) for http, ignored while
// REQUEST_METHOD is set; HTTPS_PROXY (else https_proxy) for https; ALL_PROXY
// (else all_proxy) when the scheme's variable is unset or unusable.
ProxyConfig proxy_config_from_env(EnvLookup env);

// The URL as texts show it: serialised, user name and password removed.
std::string display_url(const shell::Url& url);

// display_url without the "#fragment": what goes on the wire.
std::string display_url_without_fragment(const shell::Url& url);

// The `referer` of a request that follows a redirect from `from` to `to`,
// or none (https to http).
std::optional<std::string> referer_for_redirect(const shell::Url& from, const shell::Url& to);

// Whether a redirect from `from` to `to` keeps the authorization header:
// only when scheme, host and port stay the same.
bool redirect_keeps_authorization(const shell::Url& from, const shell::Url& to);

// "Basic " and the base64 of user ":" password, both percent-decoded.
std::string basic_authorization(std::string_view username, std::string_view password);

// The failure text for a 4xx/5xx status, or none for any other status.
std::optional<std::string> status_error_text(long status, const std::string& url);

// One client per download: nothing (connections, names, TLS sessions) is
// shared with another.
class Client {
 public:
  const ProxyConfig& proxies() const { return m_proxies; }

 private:
  friend shell::Result<Client> new_http_client();
  friend void http_get(const Client&, std::string_view, std::shared_ptr<ResponseHandler>);
  ProxyConfig m_proxies;
  std::optional<std::string> m_ca_file;  // SSL_CERT_FILE
  std::optional<std::string> m_ca_dir;   // SSL_CERT_DIR
};

// Any thread. Reads the proxy and certificate variables now. Fails with
// "builder error" when the transfer library cannot start.
shell::Result<Client> new_http_client();

// Any thread. Starts a GET of `url` on the task runtime; never blocks on the
// network. `handler` gets every outcome, builder errors included (possibly
// before http_get() returns).
void http_get(const Client& client, std::string_view url, std::shared_ptr<ResponseHandler> handler);

}  // namespace velloran::http
