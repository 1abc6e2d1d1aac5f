#include "context/command_grants.hpp"

#include "context/unwrap.hpp"

#ifndef VELLORAN_GRANT_HOST_1
#error "VELLORAN_GRANT_HOST_1..3 come from the build settings"
#endif

namespace velloran {

namespace {

bool same_origin(const GrantOrigin& a, const GrantOrigin& b) {
  if (a.index() != b.index()) return false;
  if (std::holds_alternative<LocalOrigin>(a)) return true;
  return std::get<RemoteOrigin>(a).pattern.text == std::get<RemoteOrigin>(b).pattern.text;
}

}  // namespace

bool CommandGrant::operator==(const CommandGrant& o) const {
  return same_origin(origin, o.origin) && window_patterns == o.window_patterns &&
         webview_patterns == o.webview_patterns && scope_id == o.scope_id;
}

const GrantTexts& default_grant_texts() {
  static const GrantTexts texts{
      "main",
      {"https://*", "file://*", "http://*", "asset://localhost/*",
       "https://" VELLORAN_GRANT_HOST_1 "/*", "https://" VELLORAN_GRANT_HOST_2 "/*",
       "https://" VELLORAN_GRANT_HOST_3 "/*"}};
  return texts;
}

shell::Result<OriginPattern> parse_url_pattern(std::string_view text) {
  auto compiled = compile_url_pattern(text);
  if (!compiled) return std::move(compiled).take_error();
  return OriginPattern{std::make_shared<const UrlPattern>(std::move(*compiled)), std::string(text)};
}

void append_grant(std::vector<CommandGrant>& list, const GrantTexts& texts) {
  for (std::size_t entry = 0; entry < 8; ++entry) {
    GrantOrigin origin = LocalOrigin{};
    if (entry > 0)
      origin = RemoteOrigin{unwrap(parse_url_pattern(texts.remote_origins[entry - 1]))};
    std::vector<GlobPattern> window_patterns;
    window_patterns.reserve(1);
    window_patterns.push_back(unwrap(parse_glob_pattern(texts.window_label)));
    list.push_back(CommandGrant{std::move(origin), std::move(window_patterns), {}, std::nullopt});
  }
}

CallerPage::CallerPage(const shell::Caller& c) : caller(c) {
  if (c.origin == shell::CallOrigin::Remote) {
    auto parsed = shell::parse_url(c.url);
    if (parsed) url = std::move(*parsed);
  }
}

bool grant_admits(const CommandGrant& grant, const CallerPage& page) {
  const bool local_page = page.caller.origin == shell::CallOrigin::Local;
  if (std::holds_alternative<LocalOrigin>(grant.origin)) {
    if (!local_page) return false;
  } else {
    // A page URL that does not parse matches no pattern.
    if (local_page || !page.url) return false;
    if (!std::get<RemoteOrigin>(grant.origin).pattern.compiled->matches(*page.url)) return false;
  }
  for (const auto& p : grant.webview_patterns) {
    if (p.matches(page.caller.webview_label)) return true;
  }
  for (const auto& p : grant.window_patterns) {
    if (p.matches(page.caller.window_label)) return true;
  }
  return false;
}

}  // namespace velloran
