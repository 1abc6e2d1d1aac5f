#pragma once
// The asset scheme: local files within the asset scope, addressed as
// "asset://localhost/" followed by the file's absolute path, percent-encoded
// ("asset://localhost/%2Fsrv%2Fa.png" or "asset://localhost/srv/a.png").
//
// The scope is asked of the path with "." and ".." taken away (before the
// file system is touched), of its real path (links followed) and of the file
// actually opened, so neither ".." nor a link leads outside the scope. A file
// inside is served with the content type its name suggests, read no further
// than the size it had when opened; every other request gets a refusal whose
// status and text say why. A missing file is told as missing only where the
// scope reaches: what lies outside, there or not, is refused alike.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string_view>

#include "shell/limits.hpp"

namespace shell {

class AppState;

namespace gtk {

inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_host = "localhost";

// Main thread. Answers one request of the scheme from the application's
// asset scope; without the application (null) every path is refused.
void serve_asset(AppState* app, WebKitURISchemeRequest* request);

}  // namespace gtk
}  // namespace shell
