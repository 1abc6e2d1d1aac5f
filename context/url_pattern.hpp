#pragma once
// URL patterns in the constructor-string syntax of the URL Pattern standard,
// restricted to what origin grants use: literal text and "*" wildcards in the
// protocol, hostname, port, pathname, search and hash. Named groups, regular
// expression groups, modifiers, "{...}", user info, IPv6 literals and
// relative patterns do not compile (never a silent mismatch).
//
// Defaults for what a text leaves out: pathname absent, empty or "/" matches
// every path; search and hash absent or empty match everything; a missing
// port means the scheme's default port; user name and password match anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace velloran {

// One component: literal runs and full wildcards, matched against the whole
// component text.
class ComponentPattern {
 public:
  static ComponentPattern wildcard();
  static ComponentPattern literal(std::string text);
  void append_literal(std::string_view text);
  void append_wildcard();
  bool matches(std::string_view value) const;
  bool is_wildcard() const { return m_parts.size() == 1 && m_parts[0].wildcard; }
  // The one text the component matches, or none when it holds a wildcard.
  std::optional<std::string> fixed_text() const;
  bool operator==(const ComponentPattern&) const = default;

 private:
  struct Part {
    bool wildcard = false;
    std::string text;
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> m_parts;  // empty: matches only the empty text
};

class UrlPattern {
 public:
  bool matches(const shell::Url& url) const;
  bool operator==(const UrlPattern&) const = default;

  ComponentPattern protocol, hostname, port, pathname, search, hash;
};

// Any thread. On failure the message is `UrlPatternError { pos: N, msg: "..." }`.
shell::Result<UrlPattern> compile_url_pattern(std::string_view text);

}  // namespace velloran
