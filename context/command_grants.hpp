#pragma once
// Command grants: one admitted combination of calling page and calling
// window for a shell plug-in command, and the eight-entry grant block.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/glob_pattern.hpp"
#include "context/url_pattern.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace velloran {

// A compiled origin pattern and its text. Copies of a grant share the compiled
// pattern (atomic count); every grant built by append_grant has its own.
struct OriginPattern {
  std::shared_ptr<const UrlPattern> compiled;
  std::string text;
};

struct LocalOrigin {};
struct RemoteOrigin {
  OriginPattern pattern;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;

  // Same origin text and kind, same label patterns, same scope id.
  bool operator==(const CommandGrant& o) const;
};

// The texts a grant block is compiled from.
struct GrantTexts {
  std::string_view window_label;                   // "main"
  std::array<std::string_view, 7> remote_origins;  // entries 2 to 8
};

// The compiled-in texts: "main" and remote_origin_patterns.
const GrantTexts& default_grant_texts();

// Any thread. On failure the message is the URL-pattern error in debug form.
shell::Result<OriginPattern> parse_url_pattern(std::string_view text);

// Appends one block of eight grants (local, then the seven remote origins),
// each with its own compiled patterns. A text that does not compile panics
// (see unwrap.hpp) and leaves `list` as it was before the failed entry.
void append_grant(std::vector<CommandGrant>& list, const GrantTexts& texts = default_grant_texts());

// Page facts of one caller, worked out once per check.
struct CallerPage {
  explicit CallerPage(const shell::Caller& caller);
  const shell::Caller& caller;
  std::optional<shell::Url> url;  // parsed page URL of a remote caller
};

// The access test: does this grant admit this caller? Its origin must fit the
// page (local grants only local content, remote grants only remote pages whose
// URL the pattern matches) and one of its label patterns must match.
bool grant_admits(const CommandGrant& grant, const CallerPage& page);

}  // namespace velloran
