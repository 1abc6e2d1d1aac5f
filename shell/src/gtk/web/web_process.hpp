#pragma once
// Web engine processes: the memory those of pages' windows and web views may
// keep, which web views share one, and what a web view shows once its process
// has ended.

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// Main thread. A web context on `manager` (null: the engine's own). With
// `page_made`, it is the context of the windows and web views pages make: its
// web views share one web process, which the engine ends past
// k_max_web_process_mib (shell/limits.hpp). The caller owns the result.
WebKitWebContext* new_engine_context(WebKitWebsiteDataManager* manager, bool page_made);

// Main thread. A web view on `context` with the content manager `ucm` and
// `settings`; on a context of pages' views, it joins their web process.
// Floating, as g_object_new makes it.
WebKitWebView* new_engine_view(WebKitWebContext* context, WebKitUserContentManager* ucm,
                               WebKitSettings* settings);

// Main thread. When the web process of `view` ends, but for the shell's own
// asking, the view shows a page that says why with a link to load its page
// again, and standard error names the view by `label`.
void show_process_end(WebKitWebView* view, const std::string& label);

}  // namespace shell
