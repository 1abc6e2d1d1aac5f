// The client's fixed rules that need no network: proxy choice, how URLs
// appear in headers and texts, and the status failure texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "command/http.hpp"

namespace velloran::http {

namespace {

bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// A proxy variable's value as a proxy URL; none when empty or unusable. A
// value without a scheme ("host:3128") means an http proxy.
std::optional<std::string> usable_proxy(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = shell::parse_url(text);
  if (!url || !is_proxy_scheme(url->scheme()) || !url->has_host() || url->host().empty())
    return std::nullopt;
  return url->href();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                      static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(k_alphabet[v >> 18]);
    out.push_back(k_alphabet[(v >> 12) & 63]);
    out.push_back(k_alphabet[(v >> 6) & 63]);
    out.push_back(k_alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(k_alphabet[v >> 18]);
    out.push_back(k_alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? k_alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string_view canonical_reason(long status) {
  struct Entry {
    long status;
    std::string_view reason;
  };
  static constexpr std::array<Entry, 40> k_reasons{{
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  for (const auto& e : k_reasons)
    if (e.status == status) return e.reason;
  return "<unknown status code>";
}

}  // namespace

ProxyConfig proxy_config_from_env(EnvLookup env) {
  auto pick = [env](const char* upper, const char* lower) {
    const char* value = env(upper);
    return value != nullptr ? value : env(lower);
  };
  ProxyConfig config;
  const auto all = usable_proxy(pick("ALL_PROXY", "all_proxy"));
  // Under CGI, HTTP_PROXY can come from a client's "Proxy:" request header.
  if (env("REQUEST_METHOD") == nullptr)
    config.http = usable_proxy(pick("HTTP_PROXY", "http_proxy"));
  if (!config.http) config.http = all;
  config.https = usable_proxy(pick("HTTPS_PROXY", "https_proxy"));
  if (!config.https) config.https = all;
  const char* no_proxy = pick("NO_PROXY", "no_proxy");
  config.no_proxy = no_proxy != nullptr ? no_proxy : "";
  return config;
}

std::string display_url(const shell::Url& url) {
  std::string href = url.href();
  if (!url.username().empty() || !url.password().empty()) {
    // Serialised user info is "user[:password]@" right after "scheme://",
    // with any '@' inside it percent-encoded.
    const std::size_t start = url.scheme().size() + 3;
    const std::size_t at = href.find('@', start);
    if (at != std::string::npos) href.erase(start, at - start + 1);
  }
  return href;
}

std::string display_url_without_fragment(const shell::Url& url) {
  std::string text = display_url(url);
  if (auto fragment = url.fragment()) text.resize(text.size() - fragment->size() - 1);
  return text;
}

std::optional<std::string> referer_for_redirect(const shell::Url& from, const shell::Url& to) {
  if (from.scheme() == "https" && to.scheme() == "http") return std::nullopt;
  return display_url_without_fragment(from);
}

bool redirect_keeps_authorization(const shell::Url& from, const shell::Url& to) {
  return from.scheme() == to.scheme() && from.host() == to.host() &&
         from.port_or_default() == to.port_or_default();
}

std::string basic_authorization(std::string_view username, std::string_view password) {
  return "Basic " + base64(percent_decode(username) + ":" + percent_decode(password));
}

std::optional<std::string> status_error_text(long status, const std::string& url) {
  const char* kind = nullptr;
  if (status >= 400 && status <= 499) kind = "client error";
  if (status >= 500 && status <= 599) kind = "server error";
  if (kind == nullptr) return std::nullopt;
  return "HTTP status " + std::string(kind) + " (" + std::to_string(status) + " " +
         std::string(canonical_reason(status)) + ") for url (" + url + ")";
}

}  // namespace velloran::http
