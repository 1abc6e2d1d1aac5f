#pragma once
// URL records as the WHATWG URL Standard parses and serialises them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// An origin tuple; an opaque origin serialises as "null".
struct UrlOrigin {
  bool opaque = true;
  std::string scheme;
  std::string host;                   // serialised host
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default

  std::string serialize() const;
  // Same origin: an opaque origin equals no other origin.
  bool operator==(const UrlOrigin& o) const {
    return !opaque && !o.opaque && scheme == o.scheme && host == o.host && port == o.port;
  }
};

class Url {
 public:
  // Accessors return the components as the Standard's API getters do,
  // without their delimiters: scheme() is "https", not "https:".
  const std::string& href() const { return m_href; }
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const;
  std::string_view host() const;              // serialised host; empty when null
  std::optional<std::uint16_t> port() const;  // absent when default or none
  std::optional<std::uint16_t> port_or_default() const;
  std::string_view pathname() const;  // the serialised path
  bool has_opaque_path() const;
  std::optional<std::string_view> query() const;     // without '?'
  std::optional<std::string_view> fragment() const;  // without '#'
  bool is_special() const;
  UrlOrigin origin() const;

 private:
  friend struct UrlParser;
  std::string m_href;
  // Offsets of the components inside m_href; filled by the parser. The query
  // runs from m_path_end + 1 to m_query_end, the fragment from m_query_end + 1.
  std::uint32_t m_scheme_end = 0, m_username_start = 0, m_username_end = 0, m_password_start = 0,
                m_password_end = 0, m_host_start = 0, m_host_end = 0, m_path_start = 0,
                m_path_end = 0, m_query_end = 0;
  std::optional<std::uint16_t> m_port;
  std::uint8_t m_scheme_kind = 0;  // 0 for a non-special scheme
  bool m_has_host = false, m_opaque_path = false, m_has_query = false, m_has_fragment = false;
};

// Any thread. The basic URL parser without state override, against an
// optional base. A failure is the text "invalid URL" (the Standard's failure)
// with the validation error that caused it.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace shell
