#include "context/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shell/app.hpp"

namespace velloran {
namespace {

std::vector<std::uint8_t> read_frontend(const std::string& name) {
  std::ifstream in(std::string(VELLORAN_FRONTEND_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SipHash, PublishedVectors) {
  // Key 00 01 .. 0f; messages 00 01 .. (n-1).
  std::uint64_t k0 = 0, k1 = 0;
  for (int i = 0; i < 8; ++i) {
    k0 |= std::uint64_t(i) << (8 * i);
    k1 |= std::uint64_t(i + 8) << (8 * i);
  }
  std::string m15;
  for (int i = 0; i < 15; ++i) m15 += static_cast<char>(i);
  EXPECT_EQ((siphash64<2, 4>(k0, k1, m15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ((siphash64<2, 4>(k0, k1, "")), 0x726fdb47dd0e0e31ULL);
  // 128-bit output, empty message: a3 81 7f 04 ba 25 a8 e6 6d f6 72 14 c7 55 02 93.
  EXPECT_EQ((siphash128<2, 4>(k0, k1, "")),
            (Hash128{0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}));
  // SipHash-1-3 with a zero key, as a widely deployed string hash computes it.
  EXPECT_EQ((siphash64<1, 3>(0, 0, "abc")), static_cast<std::uint64_t>(-4594863902769663758LL));
  EXPECT_EQ((siphash64<1, 3>(0, 0, "hello world!!")),
            static_cast<std::uint64_t>(-8602798515680944651LL));
}

TEST(SipHash, SlotsOfThePageKeysUnderTheReferenceKey) {
  const DisplacementPair pair{1, 0};
  const std::pair<const char*, std::size_t> cases[] = {
      {"/styles.css", 0}, {"/main.js", 1}, {"/index.html", 2}};
  for (const auto& [key, slot] : cases) {
    EXPECT_EQ(phf_slot(key, 0xb33780d1db3dcb27ULL, &pair, 1, 3), slot) << key;
  }
}

class Assets : public ::testing::Test {
 protected:
  std::unique_ptr<AssetProvider> table = make_embedded_asset_table();
};

TEST_F(Assets, DecodeToTheFrontendFiles) {
  const std::pair<const char*, std::size_t> files[] = {
      {"index.html", 1203}, {"main.js", 3438}, {"styles.css", 2003}};
  for (const auto& [name, size] : files) {
    auto asset = table->get_asset(asset_key(name));
    ASSERT_TRUE(asset.has_value()) << name;
    EXPECT_EQ(asset->bytes.size(), size) << name;
    EXPECT_EQ(asset->bytes, read_frontend(name)) << name;
  }
  EXPECT_EQ(table->get_asset("/index.html")->mime_type, "text/html");
  EXPECT_EQ(table->get_asset("/main.js")->mime_type, "text/javascript");
  EXPECT_EQ(table->get_asset("/styles.css")->mime_type, "text/css");
  // Every call decodes afresh into a buffer of its own.
  auto a = table->get_asset("/main.js"), b = table->get_asset("/main.js");
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_NE(a->bytes.data(), b->bytes.data());
}

TEST_F(Assets, ListsTheStoredStreamsInSlotOrder) {
  const auto list = table->list_assets();
  ASSERT_EQ(list.size(), 3u);
  const auto map = embedded_file_map();
  EXPECT_EQ(map.displacements.size(), 1u);
  for (std::size_t slot = 0; slot < list.size(); ++slot) {
    const auto& [key, stored] = list[slot];
    EXPECT_EQ(phf_slot(key, map.hash_key, map.displacements.data(), map.displacements.size(), 3),
              slot)
        << key;
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0], 0x1b) << key;  // 22-bit window
    EXPECT_LT(stored.size(), table->get_asset(key)->bytes.size()) << key;
  }
  if (map.hash_key == 0xb33780d1db3dcb27ULL) {
    EXPECT_EQ(list[0].first, "/styles.css");
    EXPECT_EQ(list[1].first, "/main.js");
    EXPECT_EQ(list[2].first, "/index.html");
  }
}

TEST_F(Assets, NearMissKeysFindNothing) {
  for (const char* key :
       {"index.html", "/Index.html", "/INDEX.HTML", "/index.html/", "/", "", "/index.htm",
        "/main.js ", "//index.html", "/./index.html", "/styles.cs", "/nothing"}) {
    EXPECT_FALSE(table->get_asset(key).has_value()) << '"' << key << '"';
  }
  EXPECT_EQ(asset_key("index.html"), "/index.html");
  EXPECT_EQ(asset_key("/a//b"), "/a//b");
}

TEST_F(Assets, NoContentSecurityHashes) {
  for (const char* key : {"/index.html", "/main.js", "", "/x"}) {
    EXPECT_TRUE(table->asset_csp_hashes(key).empty()) << key;
  }
}

TEST_F(Assets, PrepareChangesNothing) {
  const auto before = table->list_assets();
  const shell::ShellHandle app{std::shared_ptr<shell::AppState>()};
  for (int i = 0; i < 3; ++i) table->prepare_assets(app);
  const auto after = table->list_assets();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].second.data(), before[i].second.data());
  }
  EXPECT_EQ(table->get_asset("/index.html")->bytes.size(), 1203u);
}

TEST(AssetTable, DamagedStreamGivesNoneAndLeavesOthersAlone) {
  const auto real = embedded_file_map();
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries(
      real.entries.begin(), real.entries.end());
  entries[1].second = entries[1].second.first(entries[1].second.size() - 1);  // cut one byte
  const PhfMap<std::span<const std::uint8_t>> damaged{real.displacements, entries, real.hash_key};
  EmbeddedAssetTable table(damaged, {}, {{}, {}, real.hash_key});
  EXPECT_FALSE(table.get_asset(entries[1].first).has_value());
  EXPECT_TRUE(table.get_asset(entries[0].first).has_value());
  EXPECT_TRUE(table.get_asset(entries[2].first).has_value());
  EXPECT_FALSE(brotli_decode(entries[1].second).has_value());
  // Trailing bytes after a complete stream are damage too.
  std::vector<std::uint8_t> extra(real.entries[0].second.begin(), real.entries[0].second.end());
  extra.push_back(0);
  EXPECT_FALSE(brotli_decode(extra).has_value());
  EXPECT_FALSE(brotli_decode({}).has_value());
}

TEST(AssetTable, EmptyMapAnswersNoneWithoutHashing) {
  const PhfMap<std::span<const std::uint8_t>> empty{{}, {}, 0};
  EXPECT_EQ(empty.find("/index.html"), nullptr);
}

}  // namespace
}  // namespace velloran
