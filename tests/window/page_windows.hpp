#pragma once
// The real program on the local test site: pages written by the test, reports
// they post back, the X server's view of the windows, and a page that the
// test drives step by step, so that a test sees and changes the window
// through the program on Wayland as well, where nothing outside the program
// can look at it.

#include "startup/page_calls.hpp"
#include "window_fixture.hpp"
// After the test framework: Xlib's macros would clash with its names.
#include "desktop.hpp"

namespace page_windows {

using namespace app_run;
using desktop_testing::Backend;
using nlohmann::json;

// Runs the steps the test writes as /p<PAGE>-<N>.json, one after another:
// each is a list of [command, arguments] calls to the program, each made
// once the one before is answered, or {"together": [calls]}, all made at
// once. The answers go back as the report "p<PAGE>-<N>": "results" in the
// order of the calls, "settled" the calls' indices in the order they were
// answered, with the page's own view of its size and how many clicks it has
// had.
inline constexpr const char* k_driver_script = R"(
(async () => {
  const sleep = ms => new Promise(r => setTimeout(r, ms));
  let clicks = 0;
  document.addEventListener('click', () => ++clicks);
  for (let n = 0; ; n++) {
    const name = 'p' + PAGE + '-' + n;
    let calls = null;
    while (!calls) {
      const r = await fetch('/' + name + '.json', {cache: 'no-store'});
      if (r.ok) calls = await r.json(); else await sleep(50);
    }
    const together = !Array.isArray(calls);
    const list = together ? calls.together : calls;
    const results = [], settled = [];
    const one = async (i, [cmd, args]) => {
      try {
        const v = await window.__velloran.invoke(cmd, args || {});
        results[i] = {ok: v === undefined ? null : v};
      } catch (e) {
        results[i] = {err: String(e)};
      }
      settled.push(i);
    };
    if (together) await Promise.all(list.map((call, i) => one(i, call)));
    else for (let i = 0; i < list.length; i++) await one(i, list[i]);
    await fetch('/report', {method: 'POST', body: JSON.stringify({
      page: name, results, settled, inner: [innerWidth, innerHeight],
      ratio: devicePixelRatio, clicks})});
  }
})();
)";

// One call of a step, and the answer a call gives when it succeeds.
inline json cmd(const std::string& name, const json& args = json::object()) {
  return json::array({name, args});
}
inline json ok(const json& v) {
  return {{"ok", v}};
}

class PageWindows : public page_calls::PageCalls {
 protected:
  // The program on the session's desktop, or on `desktop`, its page the
  // driven one of run `run`. Each start's page has steps of its own.
  std::unique_ptr<Child> start_driven(int run, const desktop_testing::OwnDesktop* desktop = nullptr,
                                      std::map<std::string, std::string> env = {}) {
    const int page = m_pages++;
    write_page("driver.js", k_driver_script);
    write_page("index.html",
               "<!doctype html><title>driven</title><script>const PAGE = " + std::to_string(page) +
                   ";</script><script src=driver.js></script>");
    m_page_of[run] = page;
    m_steps[run] = 0;
    for (const auto& [k, v] : desktop ? desktop->env() : desktop_testing::session_env())
      env.emplace(k, v);
    return start_app(std::move(env), run);
  }

  // Runs `calls` in the page of run `run`: the report, or none when the page
  // did not answer.
  std::optional<json> step(int run, const json& calls) { return report(post_step(run, calls)); }

  // Asks `calls` again until `done` holds for the report (its "results" hold
  // each command's {ok} or {err}); the last report.
  json ask_until(int run, const json& calls, const std::function<bool(const json&)>& done,
                 std::chrono::seconds limit = 60s) {
    json last;
    eventually(
        [&] {
          auto r = step(run, calls);
          if (!r) return false;
          last = *r;
          return done(last);
        },
        limit, 100ms);
    return last;
  }

  // Once the restored window is shown: its inner size, physical pixels.
  std::optional<json> shown_inner_size(int run) {
    const json calls = json::array(
        {json::array({"plugin:window|is_visible"}), json::array({"plugin:window|inner_size"})});
    const json r = ask_until(run, calls, [](const json& report) {
      return report["results"][0] == json{{"ok", true}};
    });
    if (!r.is_object() || r["results"][0] != json{{"ok", true}}) return std::nullopt;
    return r["results"][1]["ok"];
  }

  // The page closes its window, as the close button does; the program ends
  // with status 0.
  void close_by_page(Child& app, int run) {
    post_step(run, json::array({json::array({"plugin:window|close"})}));
    auto status = app.wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running after the close";
    EXPECT_EQ(*status, 0) << app_err(run);
  }

  // The store file's content; an empty object when there is none to read.
  nlohmann::json stored() const {
    json s = json::parse(read_file(data_dir() / "app_data.json"), nullptr, false);
    return s.is_object() ? s : json::object();
  }
  // The store file holds `value`, written compactly: the program writes it
  // indented, so a change of the text shows that it has written it.
  void seed(const json& value) {
    fs::create_directories(data_dir());
    m_seeded = value.dump();
    std::ofstream(data_dir() / "app_data.json") << m_seeded;
  }
  bool rewritten() {
    return eventually(
        [&] {
          const std::string text = read_file(data_dir() / "app_data.json");
          return text != m_seeded && json::parse(text, nullptr, false).is_object();
        },
        60s);
  }

  window_testing::XView x;

 private:
  // Writes the next step of run `run` whole, under its final name only
  // then; gives the step's name.
  std::string post_step(int run, const json& calls) {
    const std::string name =
        "p" + std::to_string(m_page_of[run]) + "-" + std::to_string(m_steps[run]++);
    write_page(name + ".part", calls.dump());
    fs::rename(pages() / (name + ".part"), pages() / (name + ".json"));
    return name;
  }

  int m_pages = 0;
  std::map<int, int> m_page_of;  // run -> its page
  std::map<int, int> m_steps;    // run -> the next step of its page
  std::string m_seeded;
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
