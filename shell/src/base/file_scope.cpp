#include "shell/file_scope.hpp"

#include "shell/text.hpp"

namespace shell {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    out.push_back(step.code_point);
    i += step.length;
  }
  return out;
}

using Piece = PathGlob::Piece;

bool piece_matches(const Piece& p, char32_t c) {
  switch (p.kind) {
    case Piece::Kind::Char:
      return p.ch == c;
    case Piece::Kind::Any:
      return true;
    case Piece::Kind::Class: {
      bool in = false;
      for (const auto& [lo, hi] : p.ranges) in = in || (c >= lo && c <= hi);
      return in != p.negated;
    }
    case Piece::Kind::Star:
      return false;
  }
  return false;
}

// One component against its pieces; a wildcard never takes a leading "."
// when `literal_dot` is set.
bool component_matches(const std::vector<Piece>& pieces, const std::vector<char32_t>& text,
                       bool literal_dot) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string::npos, star_t = 0;
  auto wildcard_ok = [&](std::size_t at) {
    return !(literal_dot && at == 0 && !text.empty() && text[0] == U'.');
  };
  while (t < text.size()) {
    if (p < pieces.size() && pieces[p].kind == Piece::Kind::Star && wildcard_ok(t)) {
      star_p = p++;
      star_t = t;
      continue;
    }
    if (p < pieces.size() && pieces[p].kind != Piece::Kind::Star &&
        piece_matches(pieces[p], text[t]) &&
        (pieces[p].kind == Piece::Kind::Char || wildcard_ok(t))) {
      ++p;
      ++t;
      continue;
    }
    if (star_p != std::string::npos) {
      p = star_p + 1;
      t = ++star_t;
      continue;
    }
    return false;
  }
  while (p < pieces.size() && pieces[p].kind == Piece::Kind::Star) ++p;
  return p == pieces.size();
}

// Whether the pattern's components match the path's, as a table filled from
// the ends: `next` says whether pattern[pi + 1..] matches parts[ti..], `row`
// the same for pattern[pi..]. Linear in the path for each component of the
// pattern, without recursion or backtracking.
bool match_components(const std::vector<PathGlob::Component>& pattern,
                      const std::vector<std::vector<char32_t>>& parts, bool literal_dot) {
  const std::size_t n = parts.size();
  std::vector<char> next(n + 1, 0), row(n + 1, 0);
  next[n] = 1;  // an empty pattern matches the empty rest only
  for (std::size_t pi = pattern.size(); pi-- > 0;) {
    const auto& component = pattern[pi];
    if (component.recursive) {
      // Zero or more whole components, none hidden when dots must be literal.
      row[n] = next[n];
      for (std::size_t ti = n; ti-- > 0;) {
        const bool hidden = literal_dot && !parts[ti].empty() && parts[ti][0] == U'.';
        row[ti] = next[ti] || (!hidden && row[ti + 1]);
      }
    } else {
      row[n] = 0;
      for (std::size_t ti = 0; ti < n; ++ti)
        row[ti] = next[ti + 1] && component_matches(component.pieces, parts[ti], literal_dot);
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

Error bad_pattern(std::string_view text, const std::string& reason) {
  return make_error("invalid glob pattern " + debug_quoted(text) + ": " + reason);
}

}  // namespace

Result<PathGlob> PathGlob::compile(std::string_view literal_prefix, std::string_view pattern,
                                   bool literal_leading_dot) {
  PathGlob glob;
  glob.m_text = std::string(literal_prefix) + std::string(pattern);
  glob.m_literal_leading_dot = literal_leading_dot;
  // The folder a variable stands for is taken literally.
  if (!literal_prefix.empty()) {
    for (auto part : split_path(literal_prefix)) {
      Component c;
      for (char32_t ch : code_points(part))
        c.pieces.push_back(Piece{Piece::Kind::Char, ch, false, {}});
      glob.m_components.push_back(std::move(c));
    }
    if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
    if (pattern.empty()) return glob;
  }
  for (auto part : split_path(pattern)) {
    Component c;
    if (part == "**") {
      c.recursive = true;
      glob.m_components.push_back(std::move(c));
      continue;
    }
    const auto cps = code_points(part);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      const char32_t ch = cps[i];
      if (ch == U'*') {
        if (i + 1 < cps.size() && cps[i + 1] == U'*')
          return bad_pattern(glob.m_text, "recursive wildcards must form a single path component");
        c.pieces.push_back(Piece{Piece::Kind::Star, 0, false, {}});
      } else if (ch == U'?') {
        c.pieces.push_back(Piece{Piece::Kind::Any, 0, false, {}});
      } else if (ch == U'[') {
        Piece cls{Piece::Kind::Class, 0, false, {}};
        std::size_t j = i + 1;
        if (j < cps.size() && cps[j] == U'!') {
          cls.negated = true;
          ++j;
        }
        // A "]" right after the opening stands for itself.
        bool first = true;
        bool closed = false;
        for (; j < cps.size(); ++j) {
          if (cps[j] == U']' && !first) {
            closed = true;
            break;
          }
          first = false;
          if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
            if (cps[j] > cps[j + 2]) return bad_pattern(glob.m_text, "invalid range pattern");
            cls.ranges.emplace_back(cps[j], cps[j + 2]);
            j += 2;
          } else {
            cls.ranges.emplace_back(cps[j], cps[j]);
          }
        }
        if (!closed) return bad_pattern(glob.m_text, "invalid range pattern");
        c.pieces.push_back(std::move(cls));
        i = j;
      } else {
        c.pieces.push_back(Piece{Piece::Kind::Char, ch, false, {}});
      }
    }
    glob.m_components.push_back(std::move(c));
  }
  return glob;
}

bool PathGlob::matches(std::string_view path) const {
  std::vector<std::vector<char32_t>> parts;
  for (auto part : split_path(path)) parts.push_back(code_points(part));
  return match_components(m_components, parts, m_literal_leading_dot);
}

Result<FileScope> FileScope::compile(const ScopeSettings& settings, const PathResolver& resolver) {
  const bool literal_dot = settings.require_literal_leading_dot.value_or(true);
  FileScope scope;
  auto add = [&](const std::string& pattern, std::vector<PathGlob>& into) -> Result<void> {
    std::string prefix;
    std::string_view rest = pattern;
    if (rest.starts_with('$')) {
      const auto end = rest.find('/');
      const auto name =
          rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
      const auto dir = base_directory_from_variable(name);
      if (!dir) return success();  // an unknown folder variable: left out
      auto folder = resolver.resolve(*dir);
      if (!folder) return success();  // a folder this desktop lacks: left out
      prefix = folder->string();
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    auto glob = PathGlob::compile(prefix, rest, literal_dot);
    if (!glob) return std::move(glob).take_error();
    into.push_back(std::move(*glob));
    return success();
  };
  for (const auto& p : settings.allow)
    if (auto r = add(p, scope.m_allow); !r) return std::move(r).take_error();
  for (const auto& p : settings.deny)
    if (auto r = add(p, scope.m_deny); !r) return std::move(r).take_error();
  return scope;
}

bool FileScope::allows(std::string_view path) const {
  for (const auto& d : m_deny)
    if (d.matches(path)) return false;
  for (const auto& a : m_allow)
    if (a.matches(path)) return true;
  return false;
}

}  // namespace shell
