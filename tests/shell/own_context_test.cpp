// The shell with a context of its own making: this test links the shell
// alone, without the application's generated context, and the groups answer
// from what the context record says.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"
#include "support/temp_home.hpp"

namespace {

class Recorder final : public shell::ReplySink {
 public:
  void settle(std::uint64_t, bool ok, std::string json) override {
    answers.push_back((ok ? "ok " : "err ") + json);
  }
  std::vector<std::string> answers;
};

const std::array<std::uint8_t, 8> k_icon = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(OwnContext, GroupsAnswerFromTheContextTheyAreGiven) {
  gtk_init_check(nullptr, nullptr);
  auto state = std::make_shared<shell::AppState>();
  auto context = std::make_unique<shell::ShellContext>();
  context->identifier = "org.example.other";
  context->product_name = "Other";
  context->version = "2.3.4-beta.1";
  context->window_icon = shell::ContextIcon{k_icon, 1, 2};
  state->identifier = context->identifier;
  state->context = std::move(context);
  ASSERT_TRUE(shell::gtk::register_builtin_groups(*state).ok());

  auto sink = std::make_shared<Recorder>();
  std::uint64_t next = 1;
  auto call = [&](const std::string& key, nlohmann::json args) {
    shell::CommandCall c;
    c.name = key;
    c.args = std::move(args);
    c.reply = shell::Reply(sink, next++);
    shell::gtk::GroupCall g{*state, {}, c, "main", nullptr, {}, 7, {}};
    shell::gtk::route_group_call(g);
    return sink->answers.back();
  };
  const std::string data = testing_support::test_home().string() + "/.local/share";
  EXPECT_EQ(call("plugin:app|name", nlohmann::json::object()), "ok \"Other\"");
  EXPECT_EQ(call("plugin:app|version", nlohmann::json::object()), "ok \"2.3.4-beta.1\"");
  EXPECT_EQ(call("plugin:app|identifier", nlohmann::json::object()), "ok \"org.example.other\"");
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 14}}),
            "ok \"" + data + "/org.example.other\"");
  const std::string rid = call("plugin:app|default_window_icon", nlohmann::json::object());
  ASSERT_TRUE(rid.starts_with("ok ")) << rid;
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", std::stoul(rid.substr(3))}}),
            "ok [1,2,3,4,5,6,7,8]");
  EXPECT_EQ(call("plugin:image|size", {{"rid", std::stoul(rid.substr(3))}}),
            "ok {\"height\":2,\"width\":1}");
}

}  // namespace
