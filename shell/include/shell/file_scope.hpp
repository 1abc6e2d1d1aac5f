#pragma once
// The file scope of the asset scheme: which local paths it may serve, as
// allowed and forbidden path patterns. Display-free; any thread once built.
//
// Patterns: "*" any run of characters within one path component, "?" one
// character, "[...]" a class ("[!...]" negated, "a-z" ranges), and "**" as a
// whole component for any number of components. A pattern may begin with a
// folder variable such as "$APPDATA" or "$HOME" (the names of
// base_directory_variable), which stands for that folder taken literally.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/user_dirs.hpp"

namespace shell {

class PathGlob {
 public:
  // Fails with "invalid glob pattern \"<text>\": <reason>".
  static Result<PathGlob> compile(std::string_view literal_prefix, std::string_view pattern,
                                  bool literal_leading_dot);
  bool matches(std::string_view path) const;
  const std::string& text() const { return m_text; }

  struct Piece {
    enum class Kind : unsigned char { Char, Any, Star, Class } kind = Kind::Char;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  struct Component {
    bool recursive = false;  // "**"
    std::vector<Piece> pieces;
  };

 private:
  std::string m_text;
  bool m_literal_leading_dot = true;
  std::vector<Component> m_components;
};

struct ScopeSettings {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Absent means on: a wildcard never matches a leading "." of a component.
  std::optional<bool> require_literal_leading_dot;
};

class FileScope {
 public:
  // Compiles both lists. A pattern whose folder variable cannot be resolved
  // is left out; a pattern that does not compile fails the whole scope.
  static Result<FileScope> compile(const ScopeSettings& settings, const PathResolver& resolver);
  // A path is allowed when some allowed pattern matches and no forbidden one.
  bool allows(std::string_view path) const;
  const std::vector<PathGlob>& allowed() const { return m_allow; }
  const std::vector<PathGlob>& forbidden() const { return m_deny; }

 private:
  std::vector<PathGlob> m_allow;
  std::vector<PathGlob> m_deny;
};

}  // namespace shell
