#pragma once
// The real program on a site served on 127.0.0.1:443, its default port:
// pages written by the test, reports they post back, the X server's view of
// the windows.

#include "startup/app_run.hpp"
#include "window_fixture.hpp"

namespace page_windows {

using namespace app_run;
using nlohmann::json;

class PageWindows : public AppRun {
 protected:
  void SetUp() override {
    AppRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The site on its default port, as a configured site usually is.
    m_site.emplace(std::vector<std::string>{"python3", VELLORAN_SITE_443_SCRIPT,
                                            (dir / "cert.pem").string(), (dir / "key.pem").string(),
                                            pages().string(), reports_file().string()},
                   std::map<std::string, std::string>{}, dir / "site443.out", dir / "site443.err");
    ASSERT_TRUE(eventually([&] { return !read_file(dir / "site443.out").empty(); }, 60s))
        << read_file(dir / "site443.err");
    if (read_file(dir / "site443.out").rfind("ready", 0) != 0)
      GTEST_SKIP() << "no right to listen on port 443: " << read_file(dir / "site443.out");
    port = 443;
  }

  fs::path reports_file() const { return dir / "reports"; }
  void write_page(const std::string& name, const std::string& text) {
    std::ofstream(pages() / name) << text;
  }
  // The reports posted so far, by page.
  std::map<std::string, json> reports() const {
    std::map<std::string, json> out;
    std::istringstream in(read_file(reports_file()));
    for (std::string l; std::getline(in, l);) {
      auto r = json::parse(l, nullptr, false);
      if (r.is_object() && r.contains("page")) out[r["page"]] = r;
    }
    return out;
  }
  std::optional<json> report(const std::string& page) {
    std::optional<json> found;
    eventually(
        [&] {
          auto all = reports();
          if (all.contains(page)) found = all[page];
          return found.has_value();
        },
        60s);
    return found;
  }

  std::optional<Child> m_site;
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
