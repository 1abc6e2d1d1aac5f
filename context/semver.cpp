#include "context/semver.hpp"

#include <limits>
#include <utility>

namespace velloran {

namespace {

shell::Error version_error(std::string what) {
  return shell::make_error("Error(\"" + what + "\")");
}

class VersionParser {
 public:
  explicit VersionParser(std::string_view text) : m_text(text) {}

  shell::Result<SemVer> parse() {
    if (m_text.empty()) return version_error("empty string, expected a semver version");
    SemVer v;
    auto major = number("major version number");
    if (!major) return std::move(major).take_error();
    v.major = *major;
    if (auto dot = expect_dot("major version number"); !dot) return std::move(dot).take_error();
    auto minor = number("minor version number");
    if (!minor) return std::move(minor).take_error();
    v.minor = *minor;
    if (auto dot = expect_dot("minor version number"); !dot) return std::move(dot).take_error();
    auto patch = number("patch version number");
    if (!patch) return std::move(patch).take_error();
    v.patch = *patch;
    if (peek() == '-') {
      ++m_pos;
      auto pre = identifiers("pre-release identifier", true);
      if (!pre) return std::move(pre).take_error();
      v.pre_release = std::move(*pre);
    }
    if (peek() == '+') {
      ++m_pos;
      auto build = identifiers("build metadata", false);
      if (!build) return std::move(build).take_error();
      v.build = std::move(*build);
    }
    if (m_pos != m_text.size()) {
      return version_error(unexpected(m_text[m_pos]) + " after " +
                           (v.build.empty() ? v.pre_release.empty() ? "patch version number"
                                                                    : "pre-release identifier"
                                            : "build metadata"));
    }
    return v;
  }

 private:
  char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool ident_char(char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  }
  static std::string unexpected(char c) {
    if (c == ' ') return "unexpected whitespace";
    return std::string("unexpected character '") + c + "'";
  }

  shell::Result<std::uint64_t> number(const char* what) {
    if (m_pos >= m_text.size()) {
      return version_error(std::string("unexpected end of input while parsing ") + what);
    }
    if (!digit(m_text[m_pos])) {
      return version_error(unexpected(m_text[m_pos]) + " while parsing " + what);
    }
    const std::size_t start = m_pos;
    std::uint64_t value = 0;
    while (m_pos < m_text.size() && digit(m_text[m_pos])) {
      const auto d = static_cast<std::uint64_t>(m_text[m_pos] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        return version_error(std::string("value of ") + what + " exceeds the 64-bit range");
      }
      value = value * 10 + d;
      ++m_pos;
    }
    if (m_text[start] == '0' && m_pos - start > 1) {
      return version_error(std::string("invalid leading zero in ") + what);
    }
    return value;
  }

  shell::Result<void> expect_dot(const char* after) {
    if (m_pos >= m_text.size()) {
      return version_error(std::string("unexpected end of input after ") + after);
    }
    if (m_text[m_pos] != '.') {
      return version_error(unexpected(m_text[m_pos]) + " after " + after);
    }
    ++m_pos;
    return shell::success();
  }

  // Dot-separated identifiers up to "+" or the end. Pre-release numbers carry
  // no leading zero; build metadata may.
  shell::Result<std::vector<std::string>> identifiers(const char* what, bool numeric_rules) {
    std::vector<std::string> out;
    while (true) {
      const std::size_t start = m_pos;
      while (m_pos < m_text.size() && ident_char(m_text[m_pos])) ++m_pos;
      if (m_pos == start) {
        if (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != '+') {
          return version_error(unexpected(m_text[m_pos]) + " while parsing " + what);
        }
        return version_error(std::string("empty identifier segment in ") + what);
      }
      std::string_view id = m_text.substr(start, m_pos - start);
      bool all_digits = true;
      for (char c : id) all_digits = all_digits && digit(c);
      if (numeric_rules && all_digits && id.size() > 1 && id[0] == '0') {
        return version_error(std::string("invalid leading zero in ") + what);
      }
      out.emplace_back(id);
      if (peek() != '.') break;
      ++m_pos;
    }
    if (numeric_rules && m_pos < m_text.size() && m_text[m_pos] != '+') {
      return version_error(unexpected(m_text[m_pos]) + " while parsing " + what);
    }
    return out;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

shell::Result<SemVer> parse_version(std::string_view text) {
  return VersionParser(text).parse();
}

}  // namespace velloran
