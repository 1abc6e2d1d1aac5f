// The resource tables: ids, the calling web view's rights, and the order of
// release at exit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groups/resources.hpp"

namespace {

using shell::gtk::Resource;
using shell::gtk::ResourceRegistry;

std::vector<std::string> g_released;

class Recorded final : public Resource {
 public:
  static constexpr std::string_view kind_name = "recorded";
  explicit Recorded(std::string name) : m_name(std::move(name)) {}
  ~Recorded() override { g_released.push_back(m_name); }
  std::string_view kind() const override { return kind_name; }

 private:
  std::string m_name;
};

class Other final : public Resource {
 public:
  static constexpr std::string_view kind_name = "other";
  std::string_view kind() const override { return kind_name; }
};

TEST(Resources, AWebViewSeesItsOwnItsWindowsAndTheApplicationsObjectsAndClosesOnlyItsOwn) {
  g_released.clear();
  ResourceRegistry r;
  const auto app = r.add_to_app(std::make_shared<Recorded>("app"));
  const auto win = r.add_to_window("main", std::make_shared<Recorded>("window"));
  const auto mine = r.add_to_webview(1, std::make_shared<Recorded>("mine"));
  const auto theirs = r.add_to_webview(2, std::make_shared<Recorded>("theirs"));
  EXPECT_EQ(std::vector({app, win, mine, theirs}).size(), 4u);
  EXPECT_TRUE(app != win && win != mine && mine != theirs);

  for (auto id : {app, win, mine}) EXPECT_TRUE(r.get(1, "main", id).ok()) << id;
  const std::pair<shell::gtk::ResourceId, std::string> refused[] = {
      {theirs, "resource id " + std::to_string(theirs) + " not found"},
      {9999, "resource id 9999 not found"},
  };
  for (const auto& [id, text] : refused) {
    auto got = r.get(1, "main", id);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, text);
  }
  // Another window's table is out of reach too.
  EXPECT_FALSE(r.get(1, "second", win).ok());

  auto typed = r.get_as<Other>(1, "main", mine);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message,
            "resource id " + std::to_string(mine) + " is a recorded, expected other");

  auto stolen = r.close(1, theirs);
  ASSERT_FALSE(stolen.ok());
  EXPECT_EQ(stolen.error().message, "resource id " + std::to_string(theirs) +
                                        " belongs to another web view and was not closed");
  EXPECT_EQ(r.count(ResourceRegistry::Owner::Webview, {}, 2), 1u);
  EXPECT_TRUE(g_released.empty());

  ASSERT_TRUE(r.close(1, mine).ok());
  EXPECT_EQ(g_released, std::vector<std::string>{"mine"});
  auto again = r.close(1, mine);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "resource id " + std::to_string(mine) + " not found");
  // Ids are not reused.
  EXPECT_GT(r.add_to_webview(1, std::make_shared<Recorded>("next")), theirs);
}

TEST(Resources, ExitReleasesTheApplicationsThenTheWindowsThenTheWebViewsTables) {
  g_released.clear();
  ResourceRegistry r;
  // Added in the opposite order, so the release order is the tables' own.
  r.add_to_webview(7, std::make_shared<Recorded>("webview"));
  r.add_to_window("main", std::make_shared<Recorded>("window"));
  r.add_to_app(std::make_shared<Recorded>("app"));
  r.release_all();
  EXPECT_EQ(g_released, (std::vector<std::string>{"app", "window", "webview"}));
  EXPECT_EQ(r.count(ResourceRegistry::Owner::App), 0u);

  g_released.clear();
  r.add_to_webview(8, std::make_shared<Recorded>("gone with its view"));
  r.drop_webview(8);
  EXPECT_EQ(g_released, std::vector<std::string>{"gone with its view"});
}

}  // namespace
