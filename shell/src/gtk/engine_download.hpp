#pragma once
// Downloads the web engine starts by itself (an attachment response, a link
// with a download attribute), in any frame of any web view.

#include <webkit2/webkit2.h>

namespace shell {

// Main thread, once per web context. Every download of the context is saved
// in the user's download folder under a free name, never replacing a file
// there, or refused when the desktop names no download folder.
void handle_engine_downloads(WebKitWebContext* ctx);

}  // namespace shell
