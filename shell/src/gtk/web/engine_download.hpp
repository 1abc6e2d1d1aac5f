#pragma once
// Downloads the web engine starts by itself (an attachment response, a link
// with a download attribute), in any frame of any web view.

#include <webkit2/webkit2.h>

#include <cstdint>

#include "shell/limits.hpp"

namespace shell {

// Main thread, once per web context. Every download of the context is saved
// in the user's download folder under a free name, never replacing a file
// there. It is refused when the desktop names no download folder or
// k_max_engine_downloads others are under way, and stopped, leaving
// nothing, when the folder's file system falls below its free-space floor.
// Each download that ends without a file is logged with the reason.
void handle_engine_downloads(WebKitWebContext* ctx);

}  // namespace shell
