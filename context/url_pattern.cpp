#include "context/url_pattern.hpp"

#include <string>
#include <utility>

namespace velloran {

namespace {

shell::Error pattern_error(std::size_t pos, const std::string& msg) {
  return shell::make_error("UrlPatternError { pos: " + std::to_string(pos) + ", msg: \"" + msg +
                           "\" }");
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Reads a pathname, search or hash pattern from text[pos, end): literal text
// and "*" wildcards; "\" escapes the next character. Literal bytes that a URL
// would percent-encode are encoded the same way.
shell::Result<ComponentPattern> component(std::string_view text, std::size_t pos, std::size_t end,
                                          bool path) {
  ComponentPattern out = ComponentPattern::literal("");
  std::string literal;
  auto flush = [&] {
    out.append_literal(literal);
    literal.clear();
  };
  for (std::size_t i = pos; i < end; ++i) {
    const char c = text[i];
    if (c == '*') {
      if (i + 1 < end && (text[i + 1] == '*' || text[i + 1] == '+' || text[i + 1] == '?')) {
        return pattern_error(i + 1, "modifiers are not supported");
      }
      flush();
      out.append_wildcard();
      continue;
    }
    if (c == ':') return pattern_error(i, "named groups are not supported");
    if (c == '(' || c == ')')
      return pattern_error(i, "regular expression groups are not supported");
    if (c == '{' || c == '}') return pattern_error(i, "groups are not supported");
    if (c == '+' || c == '?') return pattern_error(i, "modifiers are not supported");
    char lit = c;
    if (c == '\\') {
      if (i + 1 >= end) return pattern_error(i, "trailing escape character");
      lit = text[++i];
    }
    const auto b = static_cast<unsigned char>(lit);
    const bool encode = b <= 0x20 || b >= 0x7f || lit == '"' || lit == '<' || lit == '>' ||
                        (path && (lit == '`' || lit == '#' || lit == '?')) || (!path && lit == '#');
    if (encode) {
      static constexpr char k_hex[] = "0123456789ABCDEF";
      literal += '%';
      literal += k_hex[b >> 4];
      literal += k_hex[b & 0xf];
    } else {
      literal += lit;
    }
  }
  flush();
  if (path) {
    // Dot segments would be resolved away in a URL; refuse rather than mismatch.
    std::size_t seg = pos;
    for (std::size_t i = pos; i <= end; ++i) {
      if (i == end || text[i] == '/') {
        std::string_view s = text.substr(seg, i - seg);
        if (s == "." || s == ".." || s == "%2e" || s == "%2E" || s == ".%2e" || s == "%2e.") {
          return pattern_error(seg, "dot segments are not supported");
        }
        seg = i + 1;
      }
    }
  }
  return out;
}

}  // namespace

ComponentPattern ComponentPattern::wildcard() {
  ComponentPattern p;
  p.append_wildcard();
  return p;
}

ComponentPattern ComponentPattern::literal(std::string text) {
  ComponentPattern p;
  p.append_literal(text);
  return p;
}

void ComponentPattern::append_literal(std::string_view text) {
  if (text.empty()) return;
  if (!m_parts.empty() && !m_parts.back().wildcard) {
    m_parts.back().text += text;
  } else {
    m_parts.push_back(Part{false, std::string(text)});
  }
}

void ComponentPattern::append_wildcard() {
  if (m_parts.empty() || !m_parts.back().wildcard) m_parts.push_back(Part{true, {}});
}

std::optional<std::string> ComponentPattern::fixed_text() const {
  if (m_parts.empty()) return std::string();
  if (m_parts.size() == 1 && !m_parts[0].wildcard) return m_parts[0].text;
  return std::nullopt;
}

bool ComponentPattern::matches(std::string_view value) const {
  // Literal runs anchored at both ends; wildcards take the leftmost fit,
  // which is enough when every wildcard matches any text.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < m_parts.size(); ++i) {
    const Part& part = m_parts[i];
    if (part.wildcard) continue;
    const bool after_wildcard = i > 0 && m_parts[i - 1].wildcard;
    const bool last = i + 1 == m_parts.size();
    if (last) {
      if (value.size() < pos + part.text.size()) return false;
      const std::size_t at = value.size() - part.text.size();
      if (!after_wildcard && at != pos) return false;
      return value.substr(at) == part.text;
    }
    if (after_wildcard) {
      const std::size_t at = value.find(part.text, pos);
      if (at == std::string_view::npos) return false;
      pos = at + part.text.size();
    } else {
      if (value.substr(pos, part.text.size()) != part.text) return false;
      pos += part.text.size();
    }
  }
  return (!m_parts.empty() && m_parts.back().wildcard) || pos == value.size();
}

bool UrlPattern::matches(const shell::Url& url) const {
  const auto port_value = url.port();
  const std::string port_text = port_value ? std::to_string(*port_value) : std::string();
  return protocol.matches(url.scheme()) && hostname.matches(url.host()) &&
         port.matches(port_text) && pathname.matches(url.pathname()) &&
         search.matches(url.query().value_or("")) && hash.matches(url.fragment().value_or(""));
}

shell::Result<UrlPattern> compile_url_pattern(std::string_view text) {
  UrlPattern p;
  std::size_t i = 0;

  // Protocol: "*" or a scheme, then ":".
  std::string scheme;
  if (text.substr(0, 2) == "*:") {
    p.protocol = ComponentPattern::wildcard();
    i = 1;
  } else {
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
      scheme += lower(text[i]);
      ++i;
    }
    if (i >= text.size() || text[i] != ':' || scheme.empty() || !is_alpha(scheme[0])) {
      if (i < text.size() && text[i] != ':' && text[i] != '/' && text[i] != '?' && text[i] != '#' &&
          !scheme.empty()) {
        return pattern_error(i, "unsupported syntax in the protocol");
      }
      return pattern_error(0, "relative patterns need a base URL, which is not supported");
    }
    p.protocol = ComponentPattern::literal(scheme);
  }
  ++i;  // ':'
  if (text.substr(i, 2) != "//") {
    return pattern_error(i, "patterns without an authority (\"//\") are not supported");
  }
  i += 2;

  // Hostname and port.
  const std::size_t auth_end = std::min(text.find_first_of("/?#", i), text.size());
  if (const auto at = text.find('@', i); at < auth_end) {
    return pattern_error(at, "user name and password are not supported");
  }
  ComponentPattern host = ComponentPattern::literal("");
  std::string literal;
  std::size_t j = i;
  for (; j < auth_end && text[j] != ':'; ++j) {
    const char c = text[j];
    if (c == '*') {
      host.append_literal(literal);
      literal.clear();
      host.append_wildcard();
    } else if (c == '[' || c == ']') {
      return pattern_error(j, "IPv6 hostnames are not supported");
    } else if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      literal += lower(c);
    } else {
      return pattern_error(j, "unsupported character in the hostname");
    }
  }
  host.append_literal(literal);
  p.hostname = std::move(host);
  if (j < auth_end) {  // ':' port
    const std::size_t port_start = ++j;
    std::string_view port_text = text.substr(port_start, auth_end - port_start);
    if (port_text == "*") {
      p.port = ComponentPattern::wildcard();
    } else {
      unsigned long value = 0;
      for (std::size_t k = 0; k < port_text.size(); ++k) {
        if (!is_digit(port_text[k])) {
          return pattern_error(port_start + k, "unsupported character in the port");
        }
        value = value * 10 + static_cast<unsigned long>(port_text[k] - '0');
        if (value > 65535) return pattern_error(port_start, "port out of range");
      }
      const auto def = default_port(scheme);
      const bool is_default = !port_text.empty() && def && value == *def;
      p.port = ComponentPattern::literal(port_text.empty() || is_default ? std::string()
                                                                         : std::to_string(value));
    }
  } else {
    p.port = ComponentPattern::literal("");
  }
  i = auth_end;

  // Pathname, search, hash: absent or empty (pathname also "/") match anything.
  const std::size_t path_end = std::min(text.find_first_of("?#", i), text.size());
  if (path_end > i && text[path_end - 1] == '*' && path_end < text.size() &&
      text[path_end] == '?') {
    return pattern_error(path_end, "modifiers are not supported");
  }
  std::string_view path_text = text.substr(i, path_end - i);
  if (path_text.empty() || path_text == "/") {
    p.pathname = ComponentPattern::wildcard();
  } else {
    auto c = component(text, i, path_end, true);
    if (!c) return std::move(c).take_error();
    p.pathname = std::move(*c);
  }
  i = path_end;
  p.search = ComponentPattern::wildcard();
  p.hash = ComponentPattern::wildcard();
  if (i < text.size() && text[i] == '?') {
    const std::size_t end = std::min(text.find('#', i + 1), text.size());
    if (end > i + 1) {
      auto c = component(text, i + 1, end, false);
      if (!c) return std::move(c).take_error();
      p.search = std::move(*c);
    }
    i = end;
  }
  if (i < text.size() && text[i] == '#') {
    if (i + 1 < text.size()) {
      auto c = component(text, i + 1, text.size(), false);
      if (!c) return std::move(c).take_error();
      p.hash = std::move(*c);
    }
  }
  return p;
}

}  // namespace velloran
