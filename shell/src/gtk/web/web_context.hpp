#pragma once
// Web contexts: one per data folder for the program's web views, one beside
// it for the views pages make.

#include <webkit2/webkit2.h>

#include "app/app_state.hpp"
#include "shell/result.hpp"

namespace shell {

// Main thread. The persistent context for the application's data folder
// (created with mode 0700 when missing, cookies in its "cookies" text file),
// or a fresh ephemeral one for `incognito`. The shell keeps the context.
Result<WebKitWebContext*> web_context_for(AppState& app, bool incognito);

// Main thread. The context of the windows and web views pages make: on the
// persistent context's site data, given all it is given, but its web views
// share one web process of bounded memory (web_process.hpp). The shell keeps
// the context.
Result<WebKitWebContext*> page_web_context(AppState& app);

// Called with each web context the shell makes, before any web view uses it.
// Unset in the program; a test build sets it.
using WebContextHook = void (*)(WebKitWebContext*);
void set_web_context_hook(WebContextHook hook);

}  // namespace shell
