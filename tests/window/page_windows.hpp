#pragma once
// The real program on the local test site: pages written by the test, reports
// they post back, the X server's view of the windows.

#include "startup/page_calls.hpp"
#include "window_fixture.hpp"

namespace page_windows {

using namespace app_run;
using nlohmann::json;

class PageWindows : public page_calls::PageCalls {
 protected:
  window_testing::XView x;
};

// Calls `cmd` with `args` and posts {page, ok|err}.
inline std::string calling_page(const std::string& page, const std::string& cmd, const json& args) {
  return "<!doctype html><title>calling</title><script>"
         "window.__velloran.invoke(" +
         json(cmd).dump() + ", " + args.dump() +
         ").then(v => ({ok: v === undefined ? null : v}), e => ({err: e}))"
         ".then(r => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({page: " +
         json(page).dump() + "}, r))}));</script>";
}

}  // namespace page_windows
