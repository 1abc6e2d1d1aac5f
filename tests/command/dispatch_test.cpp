#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "lib/dispatch.hpp"
#include "shell/command.hpp"
#include "shell/url.hpp"
#include "support/patience.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

// Collects answers from any thread; every call must be settled exactly once.
class Recorder : public shell::ReplySink {
 public:
  struct Answer {
    bool ok;
    nlohmann::json value;
  };
  void settle(std::uint64_t id, bool ok, std::string json) override {
    std::lock_guard lock(m_mutex);
    m_answers[id].push_back({ok, nlohmann::json::parse(json)});
    m_changed.notify_all();
  }
  // The one answer to `id`, waiting for it when a task gives it later.
  Answer await(std::uint64_t id) {
    std::unique_lock lock(m_mutex);
    const bool arrived = m_changed.wait_for(lock, testing_support::patient(10s),
                                            [&] { return m_answers.count(id) != 0; });
    if (!arrived) throw std::runtime_error("no answer for call " + std::to_string(id));
    return m_answers.at(id).front();
  }
  std::size_t count(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_answers.find(id);
    return it == m_answers.end() ? 0 : it->second.size();
  }
  bool answered(std::uint64_t id) { return count(id) != 0; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::uint64_t, std::vector<Answer>> m_answers;
};

std::string site() {
  return velloran::configured_site_origin().serialize();
}

class Dispatch : public ::testing::Test {
 protected:
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  std::uint64_t next_id = 1;

  // A call from the site's page in the main window.
  shell::CommandCall make_call(std::string name,
                               shell::CallArguments args = nlohmann::json::object(),
                               std::string url = site() + "/app/page?x=1#top",
                               shell::CallOrigin origin = shell::CallOrigin::Remote,
                               std::string window = "main") {
    shell::CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.caller.window_label = window;
    call.caller.webview_label = window;
    call.caller.origin = origin;
    call.caller.url = std::move(url);
    call.reply = shell::Reply(sink, next_id++);
    return call;
  }

  // Dispatches and, when handled, gives the call's id.
  std::uint64_t dispatch(shell::CommandCall call, bool expect_handled = true) {
    const std::uint64_t id = next_id - 1;
    EXPECT_EQ(velloran::dispatch_command(call), expect_handled) << call.name;
    return id;
  }
};

TEST_F(Dispatch, OnlyExactNamesAreRecognised) {
  const std::string names[] = {"Open_url",
                               "open_url ",
                               " open_url",
                               "openurl",
                               "",
                               "FIND_PORT",
                               "find_port\n",
                               "get_env_var2",
                               "find",
                               "plugin:find_port",
                               std::string("find_port\0", 10)};
  for (const auto& name : names) {
    auto call = make_call(name, nlohmann::json{{"name", "HOME"}});
    const auto id = next_id - 1;
    EXPECT_FALSE(velloran::dispatch_command(call)) << name;
    // Untouched: the bridge answers it with its own text.
    EXPECT_EQ(call.name, name);
    EXPECT_FALSE(call.reply.answered());
    EXPECT_EQ(std::get<nlohmann::json>(call.args), (nlohmann::json{{"name", "HOME"}}));
    EXPECT_FALSE(sink->answered(id));
  }
}

TEST_F(Dispatch, InPlaceCommandsAnswerBeforeReturningWithTheirJsonType) {
  const auto exe = dispatch(make_call("get_exe_dir", nlohmann::json{{"ignored", true}}));
  ASSERT_TRUE(sink->answered(exe));
  EXPECT_TRUE(sink->await(exe).ok);
  EXPECT_EQ(sink->await(exe).value, testing_support::test_binary_dir().string());

  const auto port = dispatch(make_call("find_port", std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(sink->answered(port));
  EXPECT_TRUE(sink->await(port).value.is_number_unsigned());

  const auto env = dispatch(make_call("get_env_var", nlohmann::json{{"name", "HOME"}, {"x", 1}}));
  ASSERT_TRUE(sink->answered(env));
  EXPECT_EQ(sink->await(env).value, testing_support::test_home().string());

  const auto missing = dispatch(make_call("get_env_var", nlohmann::json{{"name", ""}}));
  ASSERT_TRUE(sink->answered(missing));
  EXPECT_FALSE(sink->await(missing).ok);
  EXPECT_EQ(sink->await(missing).value, "environment variable not found");
}

TEST_F(Dispatch, ArgumentErrorsAreTheAnswer) {
  struct Case {
    shell::CallArguments args;
    std::string reason;
  };
  const std::string prefix = "invalid args `name` for command `get_env_var`: ";
  const Case cases[] = {
      {nlohmann::json::object(), "command get_env_var missing required key name"},
      {nlohmann::json{{"Name", "HOME"}}, "command get_env_var missing required key name"},
      {nlohmann::json::array({"HOME"}), "command get_env_var missing required key name"},
      {nlohmann::json::parse(R"({"name":5})"), "invalid type: integer `5`, expected a string"},
      {nlohmann::json::parse(R"({"name":1.5})"),
       "invalid type: floating point `1.5`, expected a string"},
      {nlohmann::json::parse(R"({"name":true})"),
       "invalid type: boolean `true`, expected a string"},
      {nlohmann::json::parse(R"({"name":null})"), "invalid type: null, expected a string"},
      {nlohmann::json::parse(R"({"name":[]})"), "invalid type: sequence, expected a string"},
      {nlohmann::json::parse(R"({"name":{}})"), "invalid type: map, expected a string"},
      {std::vector<std::uint8_t>{'H', 'O', 'M', 'E'},
       "command get_env_var expected a value for key name but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& c : cases) {
    const auto id = dispatch(make_call("get_env_var", c.args));
    ASSERT_TRUE(sink->answered(id)) << c.reason;
    EXPECT_FALSE(sink->await(id).ok);
    EXPECT_EQ(sink->await(id).value, prefix + c.reason);
  }
}

TEST_F(Dispatch, TaskCommandsAnswerLaterFromTheirTask) {
  // A real task: the command line runs through sh.
  const auto echo = dispatch(make_call("run_command", nlohmann::json{{"command", "printf hi"}}));
  const auto answer = sink->await(echo);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "hi");

  // Missing arguments: handled at once, rejected by the task, first key first.
  const std::pair<const char*, const char*> missing[] = {
      {"open_url", "url"}, {"run_command", "command"}, {"download_file", "url"}};
  for (const auto& [name, key] : missing) {
    const auto id = dispatch(make_call(name, nlohmann::json{{"unrelated", 1}}));
    const auto a = sink->await(id);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, std::string("invalid args `") + key + "` for command `" + name +
                           "`: command " + name + " missing required key " + key);
  }
  const auto bytes = dispatch(make_call("download_file", std::vector<std::uint8_t>{}));
  EXPECT_EQ(sink->await(bytes).value,
            "invalid args `url` for command `download_file`: command download_file expected a "
            "value for key url but the IPC call used a bytes payload");
}

TEST_F(Dispatch, OnlyOwnContentAndTheSiteRunCommands) {
  const auto& origin = velloran::configured_site_origin();
  const std::string other_port =
      "https://" + origin.host + ":" + std::to_string(origin.port ? *origin.port + 1 : 8443) + "/";
  struct Case {
    const char* what;
    std::string url;
    shell::CallOrigin origin;
    std::string window;
    bool runs;
  };
  const auto local = shell::CallOrigin::Local;
  const auto remote = shell::CallOrigin::Remote;
  const Case cases[] = {
      {"own content", "velloran://localhost/index.html", local, "main", true},
      {"the site, another path and query", site() + "/deep/path?q=1", remote, "main", true},
      {"the site, another port", other_port, remote, "main", false},
      {"the site over http", "http://" + origin.host + "/", remote, "main", false},
      {"a subdomain of the site", "https://sub." + origin.host + "/", remote, "main", false},
      {"a foreign https page", "https://foreign.example.net/", remote, "main", false},
      {"a file page", "file:///home/user/page.html", remote, "main", false},
      {"the asset scheme", "asset://localhost/%2Fetc%2Fpasswd", remote, "main", false},
      {"fixed host 1", "https://" VELLORAN_GRANT_HOST_1 "/", remote, "main", false},
      {"fixed host 2", "https://" VELLORAN_GRANT_HOST_2 "/", remote, "main", false},
      {"fixed host 3", "https://" VELLORAN_GRANT_HOST_3 "/", remote, "main", false},
      {"the site in another window", site() + "/", remote, "other", false},
      {"own content in another window", "velloran://localhost/", local, "second", false},
      {"no page address", "", remote, "main", false},
  };
  testing_support::TempDir tmp;
  int n = 0;
  for (const auto& c : cases) {
    const auto port =
        dispatch(make_call("find_port", nlohmann::json::object(), c.url, c.origin, c.window));
    ASSERT_TRUE(sink->answered(port)) << c.what;
    EXPECT_EQ(sink->await(port).ok, c.runs) << c.what;
    if (!c.runs) {
      EXPECT_EQ(sink->await(port).value, "Command find_port not allowed by ACL");
    }

    // A refused task command answers at once and starts nothing.
    const auto marker = tmp.path() / ("ran-" + std::to_string(n++));
    const auto run = dispatch(
        make_call("run_command", nlohmann::json{{"command", "touch '" + marker.string() + "'"}},
                  c.url, c.origin, c.window));
    const auto a = sink->await(run);
    EXPECT_EQ(a.ok, c.runs) << c.what;
    EXPECT_EQ(std::filesystem::exists(marker), c.runs) << c.what;
    if (!c.runs) {
      EXPECT_EQ(a.value, "Command run_command not allowed by ACL");
    }
  }
}

shell::UrlOrigin origin_of(const std::string& url) {
  auto parsed = shell::parse_url(url);
  return parsed ? parsed->origin() : shell::UrlOrigin{};
}

// Who may run native commands, from what the bridge knows of a call: the
// sending document's URL, the URL the web view shows and the window's label.
TEST(NativeAdmission, DocumentViewAndWindowDecideTogether) {
  struct Case {
    const char* site;
    std::string document;
    std::string origin;  // as the engine gives it for such a document
    std::string view;
    std::string window;
    bool admitted;
  };
  const char* plain = "https://app.example.com/";
  const char* ported = "https://127.0.0.1:8443/";
  const std::string own = "velloran://localhost/index.html";
  const Case cases[] = {
      // Own content, in the main window only.
      {plain, own, "velloran://localhost", own, "main", true},
      {plain, "velloran://localhost/a/b.html?q#f", "velloran://localhost", "velloran://localhost/",
       "main", true},
      {plain, own, "velloran://localhost", own, "other", false},
      {plain, own, "velloran://localhost", own, "Main", false},
      {plain, own, "velloran://localhost", own, "main2", false},
      {plain, "velloran://elsewhere/index.html", "velloran://elsewhere",
       "velloran://elsewhere/index.html", "main", false},
      // The configured site, by its exact origin.
      {plain, "https://app.example.com/deep/page?x=1#top", "https://app.example.com",
       "https://app.example.com/", "main", true},
      {plain, "https://app.example.com:443/", "https://app.example.com", "https://app.example.com/",
       "main", true},
      {plain, "https://APP.Example.COM/", "https://app.example.com", "https://app.example.com/",
       "main", true},
      {plain, "https://app.example.com:8443/", "https://app.example.com:8443",
       "https://app.example.com:8443/", "main", false},
      {plain, "http://app.example.com/", "http://app.example.com", "http://app.example.com/",
       "main", false},
      {plain, "https://sub.app.example.com/", "https://sub.app.example.com",
       "https://sub.app.example.com/", "main", false},
      {plain, "https://app.example.com.evil.test/", "https://app.example.com.evil.test",
       "https://app.example.com.evil.test/", "main", false},
      {plain, "https://app.example.com@evil.test/", "https://evil.test",
       "https://app.example.com@evil.test/", "main", false},
      {plain, "https://evil.test/app.example.com", "https://evil.test",
       "https://evil.test/app.example.com", "main", false},
      {plain, "https://\xD0\xB0pp.example.com/", "https://xn--pp-6kc.example.com",
       "https://\xD0\xB0pp.example.com/", "main", false},
      {plain, "https://app.example.com/", "https://app.example.com", "https://app.example.com/",
       "other", false},
      // A site with a port: that port only.
      {ported, "https://127.0.0.1:8443/", "https://127.0.0.1:8443", "https://127.0.0.1:8443/",
       "main", true},
      {ported, "https://127.0.0.1/", "https://127.0.0.1", "https://127.0.0.1/", "main", false},
      {ported, "https://127.0.0.1:8444/", "https://127.0.0.1:8444", "https://127.0.0.1:8444/",
       "main", false},
      {ported, "http://127.0.0.1:8443/", "http://127.0.0.1:8443", "http://127.0.0.1:8443/", "main",
       false},
      {ported, "https://localhost:8443/", "https://localhost:8443", "https://localhost:8443/",
       "main", false},
      // Other schemes, the site's own blob: pages among them.
      {plain, "blob:https://app.example.com/0b7e", "https://app.example.com",
       "blob:https://app.example.com/0b7e", "main", false},
      {plain, "data:text/html,hi", "null", "data:text/html,hi", "main", false},
      {plain, "about:blank", "null", "about:blank", "main", false},
      {plain, "file:///home/user/page.html", "null", "file:///home/user/page.html", "main", false},
      {plain, "asset://localhost/index.html", "asset://localhost", "asset://localhost/index.html",
       "main", false},
      // The document and the view disagree: a navigation is in flight.
      {plain, "https://evil.test/", "https://evil.test", own, "main", false},
      {plain, own, "velloran://localhost", "https://evil.test/", "main", false},
      {plain, "https://evil.test/", "https://evil.test", "https://app.example.com/", "main", false},
      {plain, "https://app.example.com/", "https://app.example.com", "https://evil.test/", "main",
       false},
      {plain, own, "velloran://localhost", "https://app.example.com/", "main", false},
      {plain, "https://app.example.com/", "https://app.example.com", own, "main", false},
      {plain, "https://app.example.com/", "https://app.example.com",
       "blob:https://app.example.com/0b7e", "main", false},
      {plain, "blob:https://app.example.com/0b7e", "https://app.example.com",
       "https://app.example.com/", "main", false},
      {plain, "https://app.example.com/", "https://app.example.com", "http://app.example.com/",
       "main", false},
      {plain, "about:blank", "null", own, "main", false},
      {plain, own, "velloran://localhost", "about:blank", "main", false},
      {ported, "https://127.0.0.1:8443/", "https://127.0.0.1:8443", "https://127.0.0.1:8444/",
       "main", false},
      {plain, "", "null", "https://app.example.com/", "main", false},
      {plain, "https://app.example.com/", "https://app.example.com", "", "main", false},
      {plain, "not a url", "null", "not a url", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " shown as " + c.view + " in " + c.window + ", site " + c.site);
    const auto caller = shell::identify_caller(c.document, c.origin, c.view, c.window, c.window);
    const bool admitted = caller && velloran::native_caller_admitted(*caller, origin_of(c.site));
    EXPECT_EQ(admitted, c.admitted);
  }
}

TEST(NativeAdmission, TheCallerIsTheSendingDocument) {
  const auto caller =
      shell::identify_caller("https://app.example.com/a?b#c", "https://app.example.com",
                             "https://app.example.com/other", "main", "main");
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->url, "https://app.example.com/a?b#c");
  EXPECT_EQ(caller->origin, shell::CallOrigin::Remote);
  EXPECT_EQ(caller->window_label, "main");
  const auto own = shell::identify_caller("velloran://localhost/x", "velloran://localhost",
                                          "velloran://localhost/", "main", "main");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->origin, shell::CallOrigin::Local);
  // Only the content host counts as own content.
  const auto other = shell::identify_caller("velloran://other/x", "velloran://other",
                                            "velloran://other/x", "main", "main");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->origin, shell::CallOrigin::Remote);
  // A document whose origin is opaque is nobody's, whatever its address.
  for (const char* url : {"about:blank", "data:text/html,x"}) {
    EXPECT_FALSE(shell::identify_caller(url, "null", url, "main", "main")) << url;
  }
}

// The sending document's security origin must be its address's: a page
// served in a sandbox ("null"), or one whose origin is another's, is nobody,
// for the application's commands and the shell's alike.
TEST(NativeAdmission, TheDocumentsOriginMustBeItsAddresss) {
  const std::string site = "https://app.example.com/page";
  const std::string own = "velloran://localhost/index.html";
  struct Case {
    std::string document;
    std::string origin;
    bool caller;
  };
  const Case cases[] = {
      {site, "https://app.example.com", true},
      {site, "null", false},
      {site, "", false},
      {site, "https://evil.test", false},
      {site, "https://app.example.com:443", false},
      {site, "https://app.example.com/", false},
      {site, "HTTPS://APP.EXAMPLE.COM", false},
      {site, "http://app.example.com", false},
      {site, "https://app.example.com\nhttps://app.example.com", false},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443", true},
      {"https://127.0.0.1:8443/", "https://127.0.0.1", false},
      {own, "velloran://localhost", true},
      {own, "null", false},
      {own, "velloran://localhost:1", false},
      {"velloran://localhost:8080/x", "velloran://localhost:8080", true},
      // The site's own blob: page has the site's origin.
      {"blob:https://app.example.com/0b7e", "https://app.example.com", true},
      {"blob:https://app.example.com/0b7e", "null", false},
      {"about:blank", "https://app.example.com", false},
      {"data:text/html,hi", "https://app.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " of origin " + c.origin);
    const auto caller = shell::identify_caller(c.document, c.origin, c.document, "main", "main");
    EXPECT_EQ(caller.has_value(), c.caller);
    if (caller) {
      EXPECT_EQ(caller->url, shell::parse_url(c.document)->href());
    }
  }
}

// Commands that fail abnormally still answer their call once.
void throwing_in_place(shell::CommandCall&) {
  throw std::runtime_error("in-place failure");
}
void throwing_task(shell::CommandCall) {
  throw std::runtime_error("task failure");
}
void silent_task(shell::CommandCall) {}

TEST_F(Dispatch, EveryPathAnswersExactlyOnce) {
  const velloran::NativeCommand table[] = {
      {"boom", throwing_in_place, nullptr},
      {"boom_task", nullptr, throwing_task},
      {"silent_task", nullptr, silent_task},
  };
  const auto& site_origin = velloran::configured_site_origin();
  std::vector<std::uint64_t> ids;
  for (const char* name : {"boom", "boom_task", "silent_task"}) {
    auto call = make_call(name);
    ids.push_back(next_id - 1);
    EXPECT_TRUE(velloran::dispatch_native_call(call, table, site_origin));
  }
  EXPECT_EQ(sink->await(ids[0]).value, "in-place failure");
  EXPECT_FALSE(sink->await(ids[1]).ok);
  EXPECT_FALSE(sink->await(ids[2]).ok);

  // And the real commands: a mix of in-place, task, refused and bad calls.
  for (int i = 0; i < 20; ++i) {
    for (const char* name : {"get_exe_dir", "find_port", "get_env_var", "run_command"}) {
      ids.push_back(dispatch(make_call(name, nlohmann::json{{"command", "true"}})));
    }
    ids.push_back(dispatch(make_call("find_port", nlohmann::json::object(), "https://x.test/")));
  }
  for (auto id : ids) sink->await(id);
  // A stray second answer would come from a reply still held somewhere.
  EXPECT_TRUE(testing_support::eventually([&] { return sink.use_count() == 1; }))
      << "a reply outlived its answer";
  for (auto id : ids) EXPECT_EQ(sink->count(id), 1u) << "call " << id;
}

}  // namespace
