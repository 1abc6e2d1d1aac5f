#pragma once
// Web engine processes: the memory each may keep, which web views share one,
// and what a web view shows once its process has ended.

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// Main thread. A web context whose web processes may keep at most
// k_max_web_process_mib (shell/limits.hpp): the engine ends a process past
// it. `manager` may be null (the engine's own).
WebKitWebContext* new_limited_web_context(WebKitWebsiteDataManager* manager);

// Main thread. A web view on `context` with the content manager `ucm` and
// `settings`. The
// web views pages make all share one web process, apart from the main
// window's: together they stay within one process's limit, and a page that
// passes it does not end the main window's page.
WebKitWebView* new_engine_view(WebKitWebContext* context, WebKitUserContentManager* ucm,
                               WebKitSettings* settings, bool page_made);

// Main thread. When the web process of `view` ends, but for the shell's own
// asking, the view shows a page that says why with a link to load its page
// again, and standard error names the view by `label`.
void show_process_end(WebKitWebView* view, const std::string& label);

}  // namespace shell
