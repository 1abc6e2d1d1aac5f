#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "shell/command.hpp"

namespace {

struct Recorder : shell::ReplySink {
  struct Entry {
    std::uint64_t id;
    bool ok;
    std::string json;
  };
  std::vector<Entry> entries;
  void settle(std::uint64_t id, bool ok, std::string json) override {
    entries.push_back({id, ok, std::move(json)});
  }
};

TEST(Reply, AnswersExactlyOnce) {
  auto sink = std::make_shared<Recorder>();
  {
    shell::Reply r(sink, 7);
    r.resolve(nlohmann::json(42));
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(sink->entries.size(), 1u);
  EXPECT_EQ(sink->entries[0].id, 7u);
  EXPECT_TRUE(sink->entries[0].ok);
  EXPECT_EQ(sink->entries[0].json, "42");
}

TEST(Reply, DroppedReplyRejects) {
  auto sink = std::make_shared<Recorder>();
  {
    shell::Reply r(sink, 1);
    shell::Reply moved = std::move(r);
  }
  ASSERT_EQ(sink->entries.size(), 1u);
  EXPECT_FALSE(sink->entries[0].ok);
}

TEST(Reply, RejectionIsAJsonString) {
  auto sink = std::make_shared<Recorder>();
  shell::Reply(sink, 2).reject("a \"quoted\"\nline");
  ASSERT_EQ(sink->entries.size(), 1u);
  EXPECT_EQ(sink->entries[0].json, R"("a \"quoted\"\nline")");
}

// Text that is not UTF-8 still answers its call: each bad sequence becomes
// U+FFFD, in strings and object keys alike.
TEST(Reply, TextThatIsNotUtf8StillAnswers) {
  const std::string bad = "a\xff\xc3(b\xe2\x82";
  const std::string fffd = "\xef\xbf\xbd";
  const std::string replaced = "a" + fffd + fffd + "(b" + fffd;
  struct Case {
    const char* what;
    bool resolve;
    nlohmann::json value;
    std::string json;
  };
  const Case cases[] = {
      {"string", true, bad, "\"" + replaced + "\""},
      {"nested", true, nlohmann::json{{bad, {1, bad}}},
       "{\"" + replaced + "\":[1,\"" + replaced + "\"]}"},
      {"rejection", false, bad, "\"" + replaced + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sink = std::make_shared<Recorder>();
    shell::Reply r(sink, 9);
    if (c.resolve) {
      r.resolve(c.value);
    } else {
      r.reject(c.value.get<std::string>());
    }
    EXPECT_TRUE(r.answered());
    ASSERT_EQ(sink->entries.size(), 1u);
    EXPECT_EQ(sink->entries[0].ok, c.resolve);
    EXPECT_EQ(sink->entries[0].json, c.json);
  }
}

TEST(Reply, AByteListIsTheJsonListOfTheBytes) {
  auto sink = std::make_shared<Recorder>();
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  shell::Reply(sink, 3).resolve_byte_list(all);
  shell::Reply(sink, 4).resolve_byte_list({});
  ASSERT_EQ(sink->entries.size(), 2u);
  EXPECT_TRUE(sink->entries[0].ok);
  EXPECT_EQ(sink->entries[0].json, nlohmann::json(all).dump());
  EXPECT_EQ(sink->entries[1].json, "[]");
}

}  // namespace
